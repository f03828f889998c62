/*
 * Tests the host's service table: the file calls, then the log. Each HostFiles test runs once on a
 * scratch folder and once on files in memory, with the same contents and the same expected
 * results, so the two backends must behave alike. SetUp resets the services before it installs a
 * backend, and TearDown resets them again. The log tests need no files; they reset the services
 * themselves and read the captured entries back with TakeLog.
 */
#include "host/host_services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using velt_host::LogEntry;
using Bytes = std::vector<std::uint8_t>;

enum class Backend { Disk, Memory };

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw value.
void PrintTo(Backend b, std::ostream* os) { *os << (b == Backend::Disk ? "disk" : "memory"); }

// Ten bytes that include 0x00, 0x80 and 0xFF, so a read that sign-extends, or takes 0xFF for the
// end of the file, gives a wrong value. The seek test counts on these offsets.
const Bytes kA = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF, 'h', 'a', 'l', 'd'};

const std::map<std::string, Bytes>& files() {
  static const std::map<std::string, Bytes> f = {
      {"a.bin", kA}, {"empty.bin", {}}, {"sub/b.txt", {'x', 'y', 'z'}}};
  return f;
}

class HostFiles : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    velt_host::ResetServices();
    if (GetParam() == Backend::Memory) {
      velt_host::UseMemoryFiles();
      for (const auto& [name, bytes] : files()) velt_host::AddMemoryFile(name, bytes);
      return;
    }
    std::string leaf = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterised test's name holds a slash, as in "MissingFileOpensAsNull/Disk"; replacing it
    // keeps the scratch folder a single level.
    for (char& c : leaf) {
      if (c == '/') c = '_';
    }
    dir_ = std::filesystem::path(VELT_TEST_SCRATCH_DIR) / leaf;
    // Clears what an interrupted earlier run may have left.
    std::filesystem::remove_all(dir_);
    for (const auto& [name, bytes] : files()) {
      std::filesystem::path path = dir_ / name;
      std::filesystem::create_directories(path.parent_path());
      std::FILE* f = std::fopen(path.string().c_str(), "wb");
      ASSERT_NE(f, nullptr) << path;
      if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
      }
      std::fclose(f);
    }
    velt_host::UseDiskFiles(dir_.string());
  }

  void TearDown() override {
    velt_host::ResetServices();
    // dir_ is set only by the disk backend, so a memory run removes nothing.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void* open(const char* name, std::int32_t* size = nullptr) {
    std::int32_t ignored = 0;
    return svc->FileOpen(name, "rb", size != nullptr ? size : &ignored);
  }

  // Fetched when the fixture is constructed, before SetUp resets the services and picks a backend,
  // so the table must stay valid through both.
  HostServices* svc = velt_host::Services();
  std::filesystem::path dir_;
};

INSTANTIATE_TEST_SUITE_P(Backends, HostFiles, ::testing::Values(Backend::Disk, Backend::Memory),
                         [](const auto& info) { return info.param == Backend::Disk ? "Disk" : "Memory"; });

TEST_P(HostFiles, MissingFileOpensAsNull) {
  // Names must match exactly: another letter case, a trailing space, a folder and an empty name
  // all fail to open.
  for (const char* name : {"missing.bin", "A.BIN", "a.bin ", "sub", ""}) {
    std::int32_t size = 1234;
    EXPECT_EQ(svc->FileOpen(name, "rb", &size), nullptr) << "'" << name << "'";
  }
  EXPECT_EQ(velt_host::OpenHandleCount(), 0);
}

TEST_P(HostFiles, OpenReportsTheFileLength) {
  for (const auto& [name, bytes] : files()) {
    std::int32_t size = -1;
    void* h = open(name.c_str(), &size);
    ASSERT_NE(h, nullptr) << name;
    EXPECT_EQ(size, static_cast<std::int32_t>(bytes.size())) << name;
    svc->FileClose(h);
  }
  // The size pointer may be null.
  void* h = svc->FileOpen("a.bin", "rb", nullptr);
  ASSERT_NE(h, nullptr);
  svc->FileClose(h);
}

TEST_P(HostFiles, ReadAcrossTheEndReadsWhatThereIs) {
  struct Step {
    std::int32_t request;
    std::int32_t expected;
  };
  // Of ten bytes, the first 6 leave 4, so the next request for 6 returns 4 and later ones return
  // 0. A request for 0 moves nothing.
  const Step steps[] = {{0, 0}, {6, 6}, {6, 4}, {6, 0}, {1, 0}};
  void* h = open("a.bin");
  ASSERT_NE(h, nullptr);
  Bytes got;
  for (const Step& step : steps) {
    std::uint8_t buffer[16] = {};
    std::int32_t n = svc->FileRead(buffer, step.request, h);
    EXPECT_EQ(n, step.expected) << "request " << step.request;
    // The clamp keeps a negative result from forming a reversed range.
    got.insert(got.end(), buffer, buffer + std::max<std::int32_t>(n, 0));
  }
  EXPECT_EQ(got, kA);
  svc->FileClose(h);
}

TEST_P(HostFiles, GetCharReturnsEachByteThenMinusOne) {
  void* h = open("a.bin");
  ASSERT_NE(h, nullptr);
  std::vector<std::int32_t> got;
  // Reads two past the end, as -1 must come back again and not just once.
  for (std::size_t i = 0; i < kA.size() + 2; ++i) got.push_back(svc->FileGetChar(h));
  // Widening from unsigned bytes makes 0xFF expect 255, distinct from the -1 at the end.
  std::vector<std::int32_t> expected(kA.begin(), kA.end());
  expected.push_back(-1);
  expected.push_back(-1);
  EXPECT_EQ(got, expected);
  svc->FileClose(h);

  h = open("empty.bin");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(svc->FileGetChar(h), -1);
  svc->FileClose(h);
}

TEST_P(HostFiles, SeekFromEachOriginThenTell) {
  struct Step {
    std::int32_t origin;
    std::int32_t position;
    std::int32_t seekResult;
    std::int32_t tell;      // after the seek
    std::int32_t nextChar;  // read after the tell
  };
  // Origins are 0 for the start, 1 for the current position and 2 for the end. Steps build on each
  // other, since reading a character advances by one: after the first, position 4 plus 2 gives 6.
  // A seek to 20, past the end, succeeds and the read there gives -1. A seek before the start or
  // with an unknown origin returns -1 and leaves the position alone, as 1 - 5 does at position 1.
  const Step steps[] = {
      {0, 3, 0, 3, 0x80},  {1, 2, 0, 6, 'h'},   {1, -7, 0, 0, 0x00}, {2, -1, 0, 9, 'd'},
      {2, 0, 0, 10, -1},   {0, 20, 0, 20, -1},  {0, 0, 0, 0, 0x00},  {1, -5, -1, 1, 0x01},
      {3, 0, -1, 2, 0x7F}, {-1, 0, -1, 3, 0x80},
  };
  void* h = open("a.bin");
  ASSERT_NE(h, nullptr);
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index++);
    EXPECT_EQ(svc->FileSeek(h, step.position, step.origin), step.seekResult);
    EXPECT_EQ(svc->FileTell(h), step.tell);
    EXPECT_EQ(svc->FileGetChar(h), step.nextChar);
  }
  svc->FileClose(h);
}

TEST_P(HostFiles, CountsOpensPerNameAndOpenHandles) {
  void* a1 = open("a.bin");
  void* a2 = open("a.bin");
  void* b = open("sub/b.txt");
  // A failed open still counts for its name, but adds no open handle.
  EXPECT_EQ(open("missing.bin"), nullptr);
  ASSERT_TRUE(a1 != nullptr && a2 != nullptr && b != nullptr);
  EXPECT_NE(a1, a2);

  const std::pair<const char*, std::int32_t> counts[] = {
      {"a.bin", 2}, {"sub/b.txt", 1}, {"missing.bin", 1}, {"empty.bin", 0}, {"A.BIN", 0}};
  for (const auto& [name, count] : counts) EXPECT_EQ(velt_host::OpenCount(name), count) << name;
  EXPECT_EQ(velt_host::OpenHandleCount(), 3);

  // Two handles on one file keep their own positions.
  EXPECT_EQ(svc->FileSeek(a1, 6, 0), 0);
  EXPECT_EQ(svc->FileGetChar(a1), 'h');
  EXPECT_EQ(svc->FileGetChar(a2), 0x00);

  svc->FileClose(a1);
  // Closing a handle again, or closing null, must do nothing: the count falls from 3 to 2 only
  // once, and a read through the closed handle gives -1.
  svc->FileClose(a1);
  svc->FileClose(nullptr);
  EXPECT_EQ(velt_host::OpenHandleCount(), 2);
  EXPECT_EQ(svc->FileGetChar(a1), -1);
  svc->FileClose(a2);
  svc->FileClose(b);
  EXPECT_EQ(velt_host::OpenHandleCount(), 0);
}

TEST(HostLog, CapturesEachCallWithItsLevel) {
  velt_host::ResetServices();
  HostServices* svc = velt_host::Services();
  const std::string longText(2000, 'q');
  svc->Log("plain %d\n", 7);
  svc->LogLevel(3, "%s=%.2f", "volume", 0.5);
  // The long text must arrive uncut, and the empty one below must still make an entry.
  svc->LogLevel(0, "%s|", longText.c_str());
  svc->LogLevel(2, "%s", "");

  const std::vector<std::pair<std::int32_t, std::string>> expected = {
      {velt_host::kPlainLogLevel, "plain 7\n"}, {3, "volume=0.50"}, {0, longText + "|"}, {2, ""}};
  std::vector<LogEntry> log = velt_host::TakeLog();
  ASSERT_EQ(log.size(), expected.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].level, expected[i].first) << i;
    EXPECT_EQ(log[i].text, expected[i].second) << i;
  }
  // TakeLog also empties the log, so a second call finds nothing.
  EXPECT_TRUE(velt_host::TakeLog().empty());
  EXPECT_TRUE(velt_host::CapturedLog().empty());
}

TEST(HostLog, KeepsEveryEntryFromConcurrentWriters) {
  velt_host::ResetServices();
  HostServices* svc = velt_host::Services();
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([svc, t] {
      // The level carries the writer's number, so each entry can be traced to its thread.
      for (int i = 0; i < kEach; ++i) svc->LogLevel(t, "writer %d entry %d", t, i);
    });
  }
  // All writers must finish before the log is taken, or entries would be missing from the count.
  for (std::thread& w : writers) w.join();
  std::vector<LogEntry> log = velt_host::TakeLog();
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const LogEntry& e : log) {
    // Fatal, because the level indexes next below.
    ASSERT_TRUE(e.level >= 0 && e.level < kThreads);
    // Writers may interleave freely, but each one's entries must keep their own order: next holds
    // the entry number due from each writer.
    EXPECT_EQ(e.text, "writer " + std::to_string(e.level) + " entry " + std::to_string(next[e.level]++));
  }
}

}  // namespace
