// velt-play check: every problem code on a fixture with exactly that fault, a clean folder, the
// program's exit status and its JSON.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "player/content/check.h"
#include "player/content/wav_info.h"
#include "tests/player/content_fixtures.h"
#include "tests/player/program_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace velt_play;
using namespace velt_test;

std::string TestDir() { return EmptyScratchDir("check").string(); }

using Outcome = ProgramRun;

// Some runs read what could block for ever (a FIFO): those end as killed after a minute.
Outcome RunPlayer(std::vector<std::string> args) {
  ProgramSetup setup;
  setup.alarmSeconds = 60;
  return RunProgram(std::move(args), setup);
}

std::vector<std::uint8_t> Mono(double seconds = 0.3) { return PcmWav(Periods(static_cast<int>(seconds * 100), 1, 0.4), 1, 44100); }
std::vector<std::uint8_t> Stereo(int periods = 30, double amplitude = 0.4) {
  return PcmWav(Periods(periods, 2, amplitude), 2, 44100);
}

// 3 s of 44100 Hz stereo chained to 1 s of 22050 Hz mono: long enough to stream, and the plug-in
// stops at the second link.
std::vector<std::uint8_t> StereoThenMonoChain() {
  return ChainOggVorbis({EncodeOggVorbis(Sine(44100 * 3, 2, 44100, 440.0, 0.4), 2, 44100, 0.4f, 1),
                         EncodeOggVorbis(Sine(22050, 1, 22050, 440.0, 0.4), 1, 22050, 0.4f, 2)});
}

std::vector<std::uint8_t> WithHeader(WavHeader h, std::vector<std::uint8_t> data) { return MakeWavBytes(h, data); }

// Writes a fixture into the folder and gives the path to check (relative to the folder, the root).
using Fixture = std::function<std::string(const fs::path& dir)>;

struct Case {
  const char* name;
  Fixture make;
  std::set<std::string> codes;  // every code the check must give, and no other
  Level level;                  // of the first code
};

std::vector<Case> Cases() {
  auto wav = [](WavHeader h, std::vector<std::uint8_t> data) {
    return [h, data](const fs::path& dir) {
      WriteBytes(dir / "x.wav", MakeWavBytes(h, data));
      return std::string("x.wav");
    };
  };
  std::vector<std::uint8_t> pcm16 = ToBytes(Periods(20, 1, 0.4));
  std::vector<std::uint8_t> bytes24(pcm16.size() / 2 * 3, 0x10);
  std::vector<std::uint8_t> bytes8(pcm16.size() / 2, 0x80);
  std::vector<std::uint8_t> float32(pcm16.size() * 2, 0);
  WavHeader fmt18; fmt18.formatChunkBytes = 18;
  WavHeader bits24; bits24.bits = 24;
  WavHeader bits8; bits8.bits = 8;
  WavHeader floats; floats.formatTag = 3; floats.bits = 32;
  WavHeader rifx; rifx.riff = "RIFX";
  WavHeader list; list.chunksBeforeData.push_back({"LIST", std::vector<std::uint8_t>(26, 'i')});
  WavHeader cut; cut.dataChunkBytes = static_cast<std::int64_t>(pcm16.size()) * 3;
  WavHeader zero; zero.dataChunkBytes = 0;
  WavHeader endless; endless.dataChunkBytes = 0xFFFFFFFF;
  std::vector<std::uint8_t> withTrailer = pcm16;
  for (const char* c = "LIST\x04\0\0\0abcd"; c < "LIST\x04\0\0\0abcd" + 12; ++c) withTrailer.push_back(static_cast<std::uint8_t>(*c));
  WavHeader crowded;
  for (int i = 0; i < 65; ++i) crowded.chunksBeforeData.push_back({"junk", std::vector<std::uint8_t>(2, 0)});
  WavHeader odd; odd.channels = 2;
  WavHeader rate; rate.channels = 2; rate.bytesPerSecond = 88200;
  WavHeader quad; quad.channels = 4;
  std::vector<std::uint8_t> oddData = ToBytes(Periods(20, 2, 0.4));
  oddData.resize(oddData.size() + 2, 0);

  auto list2 = [](const std::string& text, std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files) {
    return [text, files](const fs::path& dir) {
      for (const auto& file : files) WriteBytes(dir / file.first, file.second);
      WriteText(dir / "music" / "l.mpl", text);
      return std::string("music/l.mpl");
    };
  };
  std::vector<std::uint8_t> a = Stereo();
  std::vector<std::uint8_t> b = Stereo(40);
  std::string many;
  for (int i = 0; i < 65; ++i) many += "music/a.wav\n";

  // Joins: a member cut at its crest (a quarter period past whole ones) before one starting at 0.
  std::vector<std::int16_t> crest = Sine(30 * kPeriodFrames + 110, 2, 44100, 100.0, 0.5);
  // The level drops for the last 0.1 s of the first member only.
  std::vector<std::int16_t> dropAtEnd = Joined(Periods(90, 2, 0.5), Periods(10, 2, 0.1));
  // One member quieter in its middle than the others, its ends as loud as theirs.
  std::vector<std::int16_t> quietMiddle = Joined(Joined(Periods(10, 2, 0.5), Periods(180, 2, 0.2)), Periods(10, 2, 0.5));

  std::vector<std::int16_t> tone = Sine(44100 * 6 / 5, 2, 44100, 440.0, 0.4);  // 207 KiB of PCM
  std::vector<std::uint8_t> shortOgg = EncodeOggVorbis(Sine(44100 / 2, 2, 44100, 440.0, 0.4), 2, 44100);
  // Pages of 8 packets: moved-back granules then cut nothing from the decode, only from the claim.
  std::vector<std::uint8_t> pagedOgg = EncodeOggVorbis(Sine(44100 / 2, 2, 44100, 440.0, 0.4), 2, 44100, 0.4f, 1, 8);
  // A later granule position uncovers what the last block holds past the end, and no more.
  int channels = 0;
  const std::int64_t mostFrames = static_cast<std::int64_t>(DecodeOggVorbis(ClaimLonger(shortOgg, 4410), &channels, nullptr).size()) / 2;
  const std::int64_t past = mostFrames - OvPcmTotal(shortOgg);
  std::vector<std::uint8_t> chained = StereoThenMonoChain();
  auto ogg = [](std::vector<std::uint8_t> bytes) {
    return [bytes](const fs::path& dir) {
      WriteBytes(dir / "x.ogg", bytes);
      return std::string("x.ogg");
    };
  };

  return {
      {"format chunk of 18 bytes", wav(fmt18, pcm16), {"wav-format-chunk"}, Level::Error},
      {"24-bit", wav(bits24, bytes24), {"wav-bits"}, Level::Error},
      {"8-bit", wav(bits8, bytes8), {"wav-bits"}, Level::Error},
      {"float", wav(floats, float32), {"wav-not-pcm"}, Level::Error},
      {"big-endian RIFX", wav(rifx, pcm16), {"wav-rifx"}, Level::Error},
      {"shorter than a header",
       [](const fs::path& dir) {
         WriteBytes(dir / "x.wav", std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
         return std::string("x.wav");
       },
       {"wav-truncated"}, Level::Error},
      {"not a WAV at all",
       [](const fs::path& dir) {
         WriteText(dir / "x.wav", std::string(100, 'x'));
         return std::string("x.wav");
       },
       {"wav-not-wav"}, Level::Error},
      {"65 chunks before the data", wav(crowded, pcm16), {"wav-refused"}, Level::Error},
      {"data after a LIST chunk", wav(list, pcm16), {"wav-data-offset"}, Level::Note},
      {"data size beyond the file", wav(cut, pcm16), {"wav-data-size"}, Level::Warning},
      {"data size 0", wav(zero, pcm16), {"wav-data-size"}, Level::Error},
      {"data size 'unknown' over a trailing chunk", wav(endless, withTrailer), {"wav-data-size"}, Level::Warning},
      {"half a frame at the end", wav(odd, oddData), {"wav-partial-frame"}, Level::Note},
      {"bytes per second of another rate", wav(rate, ToBytes(Periods(20, 2, 0.4))), {"wav-rate"}, Level::Error},
      {"four channels", wav(quad, ToBytes(Periods(20, 4, 0.4))), {"wav-channels"}, Level::Error},
      {"a WAV named .ogg", [](const fs::path& dir) {
         WriteBytes(dir / "x.ogg", Mono());
         return std::string("x.ogg");
       }, {"ogg-not-vorbis"}, Level::Error},
      {"Ogg decoded into 207 KiB", ogg(EncodeOggVorbis(tone, 2, 44100)), {"ogg-decoded-memory"}, Level::Note},
      {"chained Ogg changing format", ogg(chained), {"ogg-chain-format"}, Level::Error},
      {"three-channel Ogg", ogg(EncodeOggVorbis(Sine(4410, 3, 44100, 440.0, 0.4), 3, 44100)), {"ogg-channels"}, Level::Error},
      {"Ogg claiming a second more", ogg(ClaimLonger(shortOgg, 44100)), {"ogg-short"}, Level::Warning},
      {"Ogg claiming 0.1 s less than it holds", ogg(GranulesBehind(pagedOgg, 4410)), {"ogg-end-cut"}, Level::Warning},
      {"member missing", list2("music/a.wav\nmusic/gone.wav\n", {{"music/a.wav", a}}), {"list-member-missing"}, Level::Error},
      {"member refused", list2("music/a.wav\nmusic/b8.wav\n", {{"music/a.wav", a}, {"music/b8.wav", MakeWavBytes(bits8, bytes8)}}),
       {"list-member-refused", "wav-bits"}, Level::Error},
      {"member of another rate",
       list2("music/a.wav\nmusic/m.wav\n", {{"music/a.wav", a}, {"music/m.wav", PcmWav(Sine(4410, 2, 22050, 100.0, 0.4), 2, 22050)}}),
       {"list-member-format"}, Level::Error},
      {"65 members", list2(many, {{"music/a.wav", a}}), {"list-too-many"}, Level::Error},
      {"trailing space", list2("music/a.wav\nmusic/b.wav \n", {{"music/a.wav", a}, {"music/b.wav", b}}),
       {"list-name-whitespace"}, Level::Error},
      {"tab in the name", list2("music/a.wav\nmusic/b.wav\t\n", {{"music/a.wav", a}, {"music/b.wav", b}}),
       {"list-name-whitespace"}, Level::Error},
      {"name relative to the list", list2("music/a.wav\nb.wav\n", {{"music/a.wav", a}, {"music/b.wav", b}}),
       {"list-relative-name"}, Level::Error},
      {"name in another case", list2("music/a.wav\nMUSIC/B.WAV\n", {{"music/a.wav", a}, {"music/b.wav", b}}),
       {"list-name-case"}, Level::Warning},
      {"empty list", list2("\r\n\r\n  only a comment\r\n", {}), {"list-empty"}, Level::Error},
      {"indented name (and a line of blanks only)", list2("music/a.wav\n\t \n  music/b.wav\n", {{"music/a.wav", a}, {"music/b.wav", b}}),
       {"list-line-ignored"}, Level::Warning},
      {"unread tail", list2("music/a.wav\nb.w", {{"music/a.wav", a}}), {"list-tail-ignored"}, Level::Warning},
      {"line over 511 characters", list2("music/a.wav\n" + std::string(600, 'n') + ".wav\n", {{"music/a.wav", a}}),
       {"list-line-too-long"}, Level::Error},
      {"join at a crest", list2("music/c.wav\nmusic/a.wav\n", {{"music/a.wav", Stereo(30, 0.5)}, {"music/c.wav", PcmWav(crest, 2, 44100)}}),
       {"join-click"}, Level::Warning},
      {"level drop into a join",
       list2("music/d.wav\nmusic/a.wav\n", {{"music/a.wav", Stereo(100, 0.5)}, {"music/d.wav", PcmWav(dropAtEnd, 2, 44100)}}),
       {"join-level"}, Level::Warning},
      {"a list naming itself", list2("music/l.mpl\nmusic/a.wav\n", {{"music/a.wav", a}}), {"list-member-list"}, Level::Error},
      {"a list whose first member is a list",
       [a](const fs::path& dir) {
         WriteBytes(dir / "music" / "a.wav", a);
         WriteText(dir / "music" / "inner.mpl", "music/a.wav\n");
         WriteText(dir / "music" / "l.mpl", "music/inner.mpl\nmusic/a.wav\n");
         return std::string("music/l.mpl");
       },
       {"list-member-list"}, Level::Error},
      {"a play list named in upper case",
       [a](const fs::path& dir) {
         WriteBytes(dir / "music" / "a.wav", a);
         WriteText(dir / "music" / "L.MPL", "music/a.wav\n");
         return std::string("music/L.MPL");
       },
       {"list-refused"}, Level::Error},
      {"Ogg Vorbis named .oga", [](const fs::path& dir) {
         WriteBytes(dir / "x.oga", EncodeOggVorbis(Sine(4410, 1, 44100, 440.0, 0.4), 1, 44100));
         return std::string("x.oga");
       }, {"file-extension"}, Level::Error},
      {"one member quieter",
       list2("music/a.wav\nmusic/q.wav\nmusic/b.wav\n",
             {{"music/a.wav", Stereo(200, 0.5)}, {"music/b.wav", Stereo(200, 0.5)}, {"music/q.wav", PcmWav(quietMiddle, 2, 44100)}}),
       {"list-loudness"}, Level::Warning},
  };
}

std::set<std::string> Codes(const std::vector<FileReport>& reports) {
  std::set<std::string> codes;
  for (const FileReport& r : reports) {
    for (const Problem& p : r.problems) codes.insert(p.code);
  }
  return codes;
}

std::string Describe(const std::vector<FileReport>& reports) { return FormatTable(reports); }

TEST(Check, EveryCodeOnAFixtureWithExactlyThatFault) {
  std::string root = TestDir();
  int index = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    fs::path dir = fs::path(root) / std::to_string(index++);
    fs::create_directories(dir);
    std::string name = c.make(dir);
    CheckOptions options;
    options.root = dir.string();
    std::vector<std::string> missing;
    std::vector<FileReport> reports = CheckPaths({(dir / name).string()}, options, &missing);
    ASSERT_TRUE(missing.empty());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(Codes(reports), c.codes) << Describe(reports);
    const FileReport& first = reports.front();
    ASSERT_FALSE(first.problems.empty()) << Describe(reports);
    EXPECT_EQ(first.problems.front().level, c.level) << Describe(reports);
    EXPECT_STREQ(first.Verdict(), LevelName(c.level));
    for (const Problem& p : first.problems) EXPECT_NE(p.message.find("Fix:"), std::string::npos) << p.message;
  }
}

TEST(Check, WhatThePluginKeepsAndWhatARefusedFileReallyIs) {
  fs::path dir = TestDir();
  WriteBytes(dir / "m.wav", Mono(0.5));
  WavHeader bits24;
  bits24.bits = 24;
  bits24.channels = 2;
  bits24.rate = 48000;
  WriteBytes(dir / "deep.wav", MakeWavBytes(bits24, std::vector<std::uint8_t>(48000 * 6, 0)));
  WriteBytes(dir / "long.ogg", EncodeOggVorbis(Sine(44100 * 3, 2, 44100, 997.0, 0.4), 2, 44100));
  WriteBytes(dir / "short.ogg", EncodeOggVorbis(Sine(22050, 1, 22050, 440.0, 0.4), 1, 22050));
  CheckOptions options;
  options.root = dir.string();
  std::vector<std::string> missing;
  std::vector<FileReport> reports = CheckPaths({dir.string()}, options, &missing);
  ASSERT_EQ(reports.size(), 4u) << Describe(reports);
  std::map<std::string, const FileReport*> byName;
  for (const FileReport& r : reports) byName[r.file] = &r;
  ASSERT_EQ(byName.count("m.wav"), 1u) << Describe(reports);
  EXPECT_EQ(byName["m.wav"]->kept, "PCM");
  EXPECT_EQ(byName["m.wav"]->memoryBytes, 50 * kPeriodFrames * 2);
  EXPECT_NEAR(byName["m.wav"]->seconds, 0.5, 0.001);
  EXPECT_EQ(byName["long.ogg"]->kept, "streamed");
  EXPECT_EQ(byName["short.ogg"]->kept, "decoded at load");
  EXPECT_EQ(byName["short.ogg"]->memoryBytes, 22050 * 2);
  EXPECT_EQ(byName["short.ogg"]->rate, 22050);
  // A 997 Hz sine at 0.4 of full scale on both channels: 20 log10(0.4) LUFS (full scale on both is 0).
  EXPECT_NEAR(byName["long.ogg"]->loudnessLufs, 20 * std::log10(0.4), 0.3);
  const FileReport& deep = *byName["deep.wav"];
  EXPECT_EQ(deep.kept, "refused");
  ASSERT_EQ(deep.problems.size(), 1u);
  EXPECT_NE(deep.problems[0].message.find("Signed 24 bit PCM, 48000 Hz stereo, 1.00 s"), std::string::npos)
      << deep.problems[0].message;
  EXPECT_NE(deep.problems[0].message.find("velt-play fix"), std::string::npos);
}

TEST(Check, JoinsAreMeasuredInPlayOrderIncludingTheLastBackToTheFirst) {
  fs::path dir = TestDir();
  std::vector<std::int16_t> crest = Sine(30 * kPeriodFrames + 110, 2, 44100, 100.0, 0.5);
  WriteBytes(dir / "a.wav", Stereo(30, 0.5));
  WriteBytes(dir / "c.wav", PcmWav(crest, 2, 44100));
  WriteText(dir / "l.mpl", "a.wav\na.wav\nc.wav\n");
  CheckOptions options;
  options.root = dir.string();
  std::vector<std::string> missing;
  std::vector<FileReport> reports = CheckPaths({(dir / "l.mpl").string()}, options, &missing);
  ASSERT_FALSE(reports.empty());
  const FileReport& list = reports.front();
  ASSERT_EQ(list.joins.size(), 3u);
  EXPECT_FALSE(list.joins[0].click);
  EXPECT_FALSE(list.joins[1].click);
  // c ends at its crest and the list starts again with a at 0.
  EXPECT_EQ(list.joins[2].from, 2);
  EXPECT_EQ(list.joins[2].to, 0);
  EXPECT_TRUE(list.joins[2].click);
  EXPECT_NEAR(list.joins[2].jump, 0.5, 0.01);
  EXPECT_EQ(list.kept, "list of 3");
  EXPECT_NEAR(list.seconds, 0.3 + 0.3 + crest.size() / 2 / 44100.0, 0.001);
}

// A NUL inside a line ends the name the plug-in reads there, so the list's members and the lines
// the report lists can differ in number; every join is still named (the fuzzer found it read past).
TEST(Check, ANulInsideALineStillNamesEveryJoin) {
  fs::path dir = TestDir();
  WriteBytes(dir / "a.wav", Stereo(30, 0.5));
  WriteText(dir / "l.mpl", std::string("a.wav\0junk.WAV\na.wav\n", 22));
  CheckOptions options;
  options.root = dir.string();
  std::vector<std::string> missing;
  std::vector<FileReport> reports = CheckPaths({(dir / "l.mpl").string()}, options, &missing);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().joins.size(), 2u) << FormatTable(reports);
  EXPECT_FALSE(FormatJson(reports).empty());
}

// A folder with nothing wrong, a folder with a warning only, and one with an error.
TEST(Check, TheJsonIndexesJoinsIntoMembersAndSaysNullWhereThereIsNoValue) {
  fs::path dir = TestDir();
  WriteBytes(dir / "music" / "a.wav", Stereo(30, 0.5));
  WriteBytes(dir / "music" / "b.wav", Stereo(40, 0.5));
  WriteText(dir / "music" / "junk.wav", "no RIFF at all, and nothing libsndfile reads\n");
  WriteText(dir / "notes.txt", "not a sound\n");
  WavHeader listed;  // a LIST chunk before the data: the game plays it right, a note
  listed.chunksBeforeData.push_back({"LIST", std::vector<std::uint8_t>(26, 'i')});
  WriteBytes(dir / "sfx" / "tagged.wav", MakeWavBytes(listed, ToBytes(Periods(20, 1, 0.4))));
  // Line 2 is ignored by the plug-in and line 3 names no file: b is the list's second member but members[2].
  WriteText(dir / "music" / "l.mpl", "music/a.wav\n music/a.wav\nmusic/none.wav\nmusic/b.wav\n");
  CheckOptions options;
  options.root = dir.string();
  std::vector<std::string> missing;
  std::vector<std::string> skipped;
  std::vector<FileReport> reports = CheckPaths({dir.string()}, options, &missing, &skipped);
  const nlohmann::json report = nlohmann::json::parse(FormatJson(reports, skipped), nullptr, false);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_EQ(report["skipped"], 1);
  ASSERT_EQ(report["skipped_files"].size(), 1u);
  EXPECT_NE(report["skipped_files"][0].get<std::string>().find("notes.txt"), std::string::npos);
  EXPECT_EQ(report["checked"], report["files"].size());

  const nlohmann::json* list = nullptr;
  const nlohmann::json* junk = nullptr;
  for (const auto& file : report["files"]) {
    if (file["file"] == "music/l.mpl") list = &file;
    if (file["file"] == "music/junk.wav") junk = &file;
  }
  ASSERT_NE(list, nullptr);
  ASSERT_NE(junk, nullptr);
  // Nothing reads a format from the junk, and the plug-in holds nothing for it: null, not 0.
  for (const char* key : {"rate", "channels", "bits", "seconds", "memory_bytes"}) EXPECT_TRUE((*junk)[key].is_null()) << key;
  EXPECT_EQ((*list)["rate"], 44100) << "a list gives its members' format";
  EXPECT_TRUE((*list)["memory_bytes"].is_null()) << "the members are counted on their own";

  const nlohmann::json& members = (*list)["members"];
  ASSERT_EQ(members.size(), 3u) << members.dump();
  for (std::size_t i = 0; i < members.size(); ++i) EXPECT_EQ(members[i]["index"], i);
  EXPECT_FALSE(members[1]["in_list"].get<bool>());
  EXPECT_TRUE(members[1]["format"].is_null()) << "the missing member has no format";
  EXPECT_TRUE(members[1]["seconds"].is_null());
  const nlohmann::json& joins = (*list)["joins"];
  ASSERT_EQ(joins.size(), 2u) << joins.dump();
  EXPECT_EQ(joins[0]["from_member"], 0);
  EXPECT_EQ(joins[0]["to_member"], 2);
  EXPECT_EQ(joins[1]["from_member"], 2);
  EXPECT_EQ(joins[1]["to_member"], 0);
  for (const auto& join : joins) {
    EXPECT_TRUE(members[join["from_member"].get<std::size_t>()]["in_list"].get<bool>());
    EXPECT_TRUE(members[join["to_member"].get<std::size_t>()]["in_list"].get<bool>());
  }
  // The missing member's problem: its line and its fix as fields of their own.
  bool missingMember = false;
  for (const auto& problem : (*list)["problems"]) {
    if (problem["code"] != "list-member-missing") continue;
    missingMember = true;
    EXPECT_EQ(problem["line"], 3);
    ASSERT_TRUE(problem["fix"].is_string());
    EXPECT_EQ(problem["message"].get<std::string>().find("Fix:"), std::string::npos) << problem.dump();
    EXPECT_EQ(problem["text"], problem["message"].get<std::string>() + " Fix: " + problem["fix"].get<std::string>());
  }
  EXPECT_TRUE(missingMember) << (*list)["problems"].dump();
  bool note = false;
  for (const auto& file : report["files"]) {
    if (file["file"] != "sfx/tagged.wav") continue;
    EXPECT_EQ(file["verdict"], "note");
    for (const auto& problem : file["problems"]) note |= problem["code"] == "wav-data-offset" && problem["level"] == "note";
  }
  EXPECT_TRUE(note) << "the level of a note is kept";
  EXPECT_EQ(report["notes"], 1);
  ASSERT_FALSE((*junk)["problems"].empty());
  for (const auto& problem : (*junk)["problems"]) EXPECT_TRUE(problem["line"].is_null()) << "no line of a list";
}

void WriteClean(const fs::path& dir) {
  std::vector<std::uint8_t> padded = Mono();
  padded.insert(padded.end(), 2, 0);  // padding some writers leave after the data
  WriteBytes(dir / "sfx" / "hit.wav", padded);
  WriteBytes(dir / "music" / "one.wav", Stereo(100, 0.4));
  WriteBytes(dir / "music" / "two.wav", Stereo(100, 0.4));
  WriteBytes(dir / "music" / "long.ogg", EncodeOggVorbis(Sine(44100 * 2, 2, 44100, 441.0, 0.4), 2, 44100));
  WriteText(dir / "music" / "set.mpl", "music/one.wav\r\nmusic/two.wav\r\n");
}

// What a page shows while the check runs: each file as it is done, in the order of the report, with
// its entry of the JSON and how many files there are in all (a list's member outside the folder
// adds one; one inside it is no second file).
TEST(Check, EachFileIsToldAsSoonAsItIsCheckedWithHowManyThereAreInAll) {
  fs::path dir = TestDir();
  WriteBytes(dir / "game" / "a.wav", Stereo(30, 0.5));
  WriteBytes(dir / "game" / "b.wav", Stereo(40, 0.5));
  WriteBytes(dir / "extra" / "c.wav", Stereo(20, 0.5));
  WriteText(dir / "game" / "l.mpl", "game/a.wav\nextra/c.wav\n");
  CheckOptions options;
  options.root = dir.string();
  std::vector<std::pair<std::string, std::size_t>> told;  // file, files found by then
  std::vector<std::string> entries;
  options.onChecked = [&](const FileReport& report, std::size_t filesFound) {
    told.emplace_back(report.file, filesFound);
    entries.push_back(FormatFileJson(report));
  };
  std::vector<std::string> missing;
  std::vector<FileReport> reports = CheckPaths({(dir / "game").string()}, options, &missing);
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"game/a.wav", 3}, {"game/b.wav", 3}, {"game/l.mpl", 4}, {"extra/c.wav", 4}};
  EXPECT_EQ(told, expected);
  const nlohmann::json report = nlohmann::json::parse(FormatJson(reports));
  ASSERT_EQ(entries.size(), report["files"].size());
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(nlohmann::json::parse(entries[i]), report["files"][i]) << i;
  nlohmann::json summary = report;
  summary.erase("files");
  EXPECT_EQ(nlohmann::json::parse(FormatJsonSummary(reports)), summary);
}

TEST(Check, ProgramExitStatusTableAndJson) {
  fs::path dir = TestDir();
  fs::path clean = dir / "clean";
  WriteClean(clean);
  Outcome ok = RunPlayer({"check", "--root", clean.string(), clean.string()});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_NE(ok.out.find("5 files checked: 0 errors, 0 warnings"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("music/set.mpl"), std::string::npos) << ok.out;
  // The table's columns line up: every row puts its verdict where the header has VERDICT.
  std::size_t verdictColumn = ok.out.find("VERDICT");
  std::size_t rowStart = ok.out.find('\n') + 1;
  EXPECT_EQ(ok.out.compare(rowStart + verdictColumn, 2, "ok"), 0) << ok.out;

  fs::path warned = dir / "warned";
  WriteClean(warned);
  WriteText(warned / "music" / "set.mpl", "music/one.wav\nMUSIC/two.wav\n");
  Outcome warning = RunPlayer({"check", "--root", warned.string(), warned.string()});
  EXPECT_EQ(warning.status, 0) << warning.out;
  EXPECT_NE(warning.out.find("warning list-name-case"), std::string::npos) << warning.out;
  Outcome strict = RunPlayer({"check", "--strict", "--root", warned.string(), warned.string()});
  EXPECT_EQ(strict.status, 1) << strict.out;

  // A note (data after a LIST chunk plays right in the game) is said, and fails nothing, --strict or not.
  fs::path noted = dir / "noted";
  WriteClean(noted);
  WavHeader listed;
  listed.chunksBeforeData.push_back({"LIST", std::vector<std::uint8_t>(26, 'i')});
  WriteBytes(noted / "sfx" / "tagged.wav", MakeWavBytes(listed, ToBytes(Periods(20, 1, 0.4))));
  for (const char* option : {"--root", "--strict"}) {
    std::vector<std::string> args = {"check", "--root", noted.string(), noted.string()};
    if (std::string(option) == "--strict") args.insert(args.begin() + 1, "--strict");
    Outcome run = RunPlayer(args);
    EXPECT_EQ(run.status, 0) << option << run.out;
    EXPECT_NE(run.out.find("sfx/tagged.wav: note wav-data-offset"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("6 files checked: 0 errors, 0 warnings, 1 note"), std::string::npos) << run.out;
  }

  fs::path broken = dir / "broken";
  WriteClean(broken);
  WavHeader bits8;
  bits8.bits = 8;
  WriteBytes(broken / "sfx" / "old.wav", MakeWavBytes(bits8, std::vector<std::uint8_t>(4410, 0x80)));
  Outcome error = RunPlayer({"check", "--root", broken.string(), broken.string()});
  EXPECT_EQ(error.status, 1) << error.out;
  EXPECT_NE(error.out.find("sfx/old.wav: error wav-bits"), std::string::npos) << error.out;

  Outcome json = RunPlayer({"check", "--json", "--root", broken.string(), broken.string()});
  EXPECT_EQ(json.status, 1);
  std::string jsonPath = (dir / "report.json").string();
  WriteText(jsonPath, json.out);
  EXPECT_EQ(std::system(("python3 -m json.tool " + jsonPath + " >/dev/null").c_str()), 0) << json.out;
  const nlohmann::json report = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << json.out;
  bool bitsError = false;
  bool joinOfFirstTwo = false;
  for (const auto& file : report["files"]) {
    for (const auto& problem : file["problems"]) bitsError |= problem["code"] == "wav-bits" && problem["level"] == "error";
    if (file.contains("joins") && !file["joins"].empty()) {
      joinOfFirstTwo |= file["joins"][0]["from_member"] == 0 && file["joins"][0]["to_member"] == 1;
    }
  }
  EXPECT_TRUE(bitsError) << json.out;
  EXPECT_TRUE(joinOfFirstTwo) << json.out;

  for (const std::vector<std::string>& usage :
       std::vector<std::vector<std::string>>{{"check"}, {"check", "--bogus", clean.string()},
                                             {"check", "--max-decoded-kib", "x", clean.string()}}) {
    Outcome run = RunPlayer(usage);
    EXPECT_EQ(run.status, 2) << usage.back() << run.err;
    EXPECT_NE(run.err.find("velt-play check: "), std::string::npos) << run.err;
  }
}

}  // namespace

namespace {

std::vector<FileReport> CheckOne(const fs::path& dir, const std::string& name, CheckOptions options = CheckOptions()) {
  options.root = dir.string();
  std::vector<std::string> missing;
  return CheckPaths({(dir / name).string()}, options, &missing);
}

const Problem* Find(const FileReport& report, const std::string& code) {
  for (const Problem& p : report.problems) {
    if (p.code == code) return &p;
  }
  return nullptr;
}

// A stereo signal alternating between +level and -level every frame: every neighbouring step is 2 * level.
std::vector<std::int16_t> Alternating(int frames, double level) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * 2);
  for (int f = 0; f < frames; ++f) {
    auto v = static_cast<std::int16_t>(std::lround((f % 2 == 0 ? level : -level) * 32767.0));
    out[static_cast<std::size_t>(f) * 2] = out[static_cast<std::size_t>(f) * 2 + 1] = v;
  }
  return out;
}

}  // namespace

// Each join rule on its edge: a rule that takes one condition for both, or the quieter side for
// the louder, turns one of these rows round.
TEST(Check, JoinRulesOnTheirEdges) {
  struct Row {
    const char* name;
    std::vector<std::int16_t> first;
    std::vector<std::int16_t> second;
    bool click;
    bool level;
  };
  const Row rows[] = {
      {"a jump as large as the steps beside it is the signal, not a click",
       Alternating(4410, 0.4), Joined(std::vector<std::int16_t>(2, 13107), Alternating(4409, 0.4)), false, false},
      {"a jump under 5% of full scale is no click, however smooth the sides",
       std::vector<std::int16_t>(8820, 0), std::vector<std::int16_t>(8820, 1000), false, true},
      {"a jump of 40% beside steps near 0 clicks", Sine(30 * kPeriodFrames + 110, 2, 44100, 100.0, 0.4),
       Periods(30, 2, 0.4), true, false},
      {"silence into a loud member is a level jump", std::vector<std::int16_t>(8820, 0), Periods(30, 2, 0.5), false, true},
      {"a loud member into silence is a level jump", Periods(30, 2, 0.5), std::vector<std::int16_t>(8820, 0), false, true},
      {"silence into near-silence is none", std::vector<std::int16_t>(8820, 0), Periods(30, 2, 0.0005), false, false},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path dir = fs::path(TestDir()) / std::to_string(index++);
    WriteBytes(dir / "a.wav", PcmWav(row.first, 2, 44100));
    WriteBytes(dir / "b.wav", PcmWav(row.second, 2, 44100));
    WriteText(dir / "l.mpl", "a.wav\nb.wav\n");
    std::vector<FileReport> reports = CheckOne(dir, "l.mpl");
    ASSERT_FALSE(reports.empty());
    ASSERT_EQ(reports.front().joins.size(), 2u) << FormatTable(reports);
    const JoinReport& join = reports.front().joins[0];
    EXPECT_EQ(join.click, row.click) << "jump " << join.jump << ", neighbours " << join.neighbourStep;
    EXPECT_EQ(join.levelJump, row.level) << "step " << join.levelStepDb << " dB";
  }
}

// Where each count starts to matter, one frame, one byte, one chunk or one KiB either side.
TEST(Check, ThresholdsOnTheirEdges) {
  fs::path root = TestDir();
  std::vector<std::uint8_t> shortOgg = EncodeOggVorbis(Sine(44100 / 2, 2, 44100, 440.0, 0.4), 2, 44100);
  // Pages of 8 packets: moved-back granules then cut nothing from the decode, only from the claim.
  std::vector<std::uint8_t> pagedOgg = EncodeOggVorbis(Sine(44100 / 2, 2, 44100, 440.0, 0.4), 2, 44100, 0.4f, 1, 8);
  // A later granule position uncovers what the last block holds past the end, and no more.
  int channels = 0;
  const std::int64_t mostFrames = static_cast<std::int64_t>(DecodeOggVorbis(ClaimLonger(shortOgg, 4410), &channels, nullptr).size()) / 2;
  const std::int64_t past = mostFrames - OvPcmTotal(shortOgg);
  struct Row {
    const char* name;
    std::function<std::vector<std::uint8_t>()> make;
    const char* file;
    std::int32_t maxDecodedKib;
    const char* code;     // expected, or nullptr for none of the codes watched
    const char* says;     // in its message
  };
  auto chunks = [](int count) {
    WavHeader h;
    for (int i = 0; i < count; ++i) h.chunksBeforeData.push_back({"junk", std::vector<std::uint8_t>(2, 0)});
    return MakeWavBytes(h, ToBytes(Periods(20, 1, 0.4)));
  };
  auto oddBytes = [](int channels, int extra) {
    WavHeader h;
    h.channels = static_cast<std::uint16_t>(channels);
    std::vector<std::uint8_t> data = ToBytes(Periods(20, channels, 0.4));
    data.resize(data.size() + static_cast<std::size_t>(extra), 0);
    return MakeWavBytes(h, data);
  };
  // 22050 mono frames decode into 44100 bytes: 43.07 KiB, over 43 KiB and under 44 (but over 44000 bytes).
  std::vector<std::uint8_t> second = EncodeOggVorbis(Sine(22050, 1, 22050, 440.0, 0.4), 1, 22050);
  const Row rows[] = {
      {"an Ogg claiming 1 ms more is not short", [&] { return ClaimLonger(shortOgg, past + 44); }, "x.ogg", 128, nullptr, ""},
      {"an Ogg claiming 45 frames more is short", [&] { return ClaimLonger(shortOgg, past + 45); }, "x.ogg", 128, "ogg-short", "but decodes to 0.50 s"},
      {"an Ogg claiming 44 frames less than it holds is not cut", [&] { return GranulesBehind(pagedOgg, 44); }, "x.ogg", 128, nullptr, ""},
      {"45 frames less is", [&] { return GranulesBehind(pagedOgg, 45); }, "x.ogg", 128, "ogg-end-cut", "but claims 0.50 s"},
      {"4410 frames less: the end is lost, fix keeps it", [&] { return GranulesBehind(pagedOgg, 4410); }, "x.ogg", 128, "ogg-end-cut",
       "it holds 0.50 s but claims 0.40 s: the plug-in plays the first 0.40 s and the last 0.10 s is never heard (a loop of it "
       "skips it too). Fix: `velt-play fix` writes all 0.50 s of it as a WAV"},
      {"64 chunks before the data are followed", [&] { return chunks(64); }, "x.wav", 128, "wav-data-offset", "not 44"},
      {"65 are not", [&] { return chunks(65); }, "x.wav", 128, "wav-refused", "it has 65 chunks before its data"},
      {"one byte past the last whole frame", [&] { return oddBytes(1, 1); }, "x.wav", 128, "wav-partial-frame",
       "the last 1 byte,"},
      {"three bytes past the last whole stereo frame", [&] { return oddBytes(2, 3); }, "x.wav", 128, "wav-partial-frame",
       "the last 3 bytes,"},
      {"44100 bytes of PCM are within 44 KiB", [&] { return second; }, "x.ogg", 44, nullptr, ""},
      {"and over 43 KiB", [&] { return second; }, "x.ogg", 43, "ogg-decoded-memory", "it holds 43.1 KiB of PCM"},
  };
  const std::set<std::string> watched = {"ogg-short", "ogg-end-cut", "wav-data-offset", "wav-refused", "wav-partial-frame", "ogg-decoded-memory"};
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path dir = root / std::to_string(index++);
    WriteBytes(dir / row.file, row.make());
    CheckOptions options;
    options.maxDecodedKib = row.maxDecodedKib;
    std::vector<FileReport> reports = CheckOne(dir, row.file, options);
    ASSERT_EQ(reports.size(), 1u);
    std::set<std::string> codes;
    for (const Problem& p : reports[0].problems) {
      if (watched.count(p.code) != 0) codes.insert(p.code);
    }
    EXPECT_EQ(codes, row.code == nullptr ? std::set<std::string>() : std::set<std::string>{row.code}) << FormatTable(reports);
    if (row.code != nullptr) {
      const Problem* p = Find(reports[0], row.code);
      ASSERT_NE(p, nullptr);
      EXPECT_NE(p->message.find(row.says), std::string::npos) << p->message;
    }
  }
}

// With two members the median lies between them: both stand out from it, each by half the gap.
TEST(Check, LoudnessOfTwoMembersIsComparedToo) {
  fs::path dir = TestDir();
  WriteBytes(dir / "loud.wav", Stereo(200, 0.5));
  WriteBytes(dir / "quiet.wav", Stereo(200, 0.1));
  WriteText(dir / "l.mpl", "loud.wav\nquiet.wav\n");
  std::vector<FileReport> reports = CheckOne(dir, "l.mpl");
  ASSERT_FALSE(reports.empty());
  int flagged = 0;
  for (const Problem& p : reports.front().problems) flagged += p.code == "list-loudness" ? 1 : 0;
  EXPECT_EQ(flagged, 2) << FormatTable(reports);
  EXPECT_NEAR(reports.front().loudnessLufs, (reports.front().members[0].loudnessLufs + reports.front().members[1].loudnessLufs) / 2,
              0.01);
}

// The same two members joined again and again make one problem with its count, not one each time.
TEST(Check, RepeatedIdenticalJoinsAreOneProblemWithTheirCount) {
  fs::path dir = TestDir();
  WriteBytes(dir / "c.wav", PcmWav(Sine(30 * kPeriodFrames + 110, 2, 44100, 100.0, 0.5), 2, 44100));
  WriteBytes(dir / "a.wav", Stereo(30, 0.5));
  std::string text = "a.wav\n";
  for (int i = 0; i < 69; ++i) text += "c.wav\n";
  WriteText(dir / "l.mpl", text);
  std::vector<FileReport> reports = CheckOne(dir, "l.mpl");
  ASSERT_FALSE(reports.empty());
  const FileReport& list = reports.front();
  EXPECT_EQ(list.joins.size(), 64u);
  std::vector<std::string> clicks;
  for (const Problem& p : list.problems) {
    if (p.code == "join-click") clicks.push_back(p.message);
  }
  // a to c is clean; c ends at its crest into c 62 times, and into a once as the list repeats.
  ASSERT_EQ(clicks.size(), 2u) << FormatTable(reports);
  EXPECT_EQ(clicks[0].find("the join from 'c.wav' to 'c.wav' (× 62)"), 0u) << clicks[0];
  EXPECT_EQ(clicks[1].find("the join from 'c.wav' to 'a.wav' (the list repeating)"), 0u) << clicks[1];
}

namespace {

// The WAV bytes with a chunk put between the RIFF header and the format chunk.
std::vector<std::uint8_t> ChunkFirst(std::vector<std::uint8_t> file, const char* tag, std::size_t bytes) {
  std::vector<std::uint8_t> chunk(tag, tag + 4);
  Put32(chunk, static_cast<std::uint32_t>(bytes));
  chunk.resize(chunk.size() + bytes, 0);
  file.insert(file.begin() + 12, chunk.begin(), chunk.end());
  std::uint32_t riff = static_cast<std::uint32_t>(file.size() - 8);
  std::memcpy(file.data() + 4, &riff, 4);
  return file;
}

// The WAV bytes up to its data chunk, which is left out.
std::vector<std::uint8_t> WithoutData(WavHeader h) {
  std::vector<std::uint8_t> file = MakeWavBytes(h, {});
  file.resize(file.size() - 8);
  std::uint32_t riff = static_cast<std::uint32_t>(file.size() - 8);
  std::memcpy(file.data() + 4, &riff, 4);
  return file;
}

}  // namespace

// A refusal names every reason the header gives, leads with the one that decides what to do, and
// its fix is one that works for that file.
TEST(Check, RefusalsNameEveryReasonLeadingWithTheOneThatDecidesTheFix) {
  fs::path root = TestDir();
  WavHeader wide;
  wide.channels = 720;
  wide.bits = 24;
  WavHeader mulaw;
  mulaw.formatTag = 7;
  mulaw.bits = 8;
  mulaw.formatChunkBytes = 18;
  WavHeader floats;
  floats.formatTag = 3;
  floats.bits = 32;
  floats.formatChunkBytes = 18;
  WavHeader tagged;
  tagged.chunksBeforeData.push_back({"LIST", std::vector<std::uint8_t>(26, 'i')});
  WavHeader tri;
  tri.channels = 3;
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* code;
    std::vector<const char*> says;
    const char* notSaid;
  };
  const Row rows[] = {
      {"720 channels of 24 bits", MakeWavBytes(wide, std::vector<std::uint8_t>(720 * 3 * 20, 1)), "wav-channels",
       {"it has 720 channels", "it is 24-bit, not 16-bit", "Fix: mix it down", "remix 1 2", "then run `velt-play fix`"},
       "Fix: export it again"},
      {"mu-law in an 18-byte format chunk", MakeWavBytes(mulaw, std::vector<std::uint8_t>(4000, 0x7f)), "wav-not-pcm",
       {"its samples are mu-law", "18 bytes long", "8-bit", "Fix: `velt-play fix`"}, nullptr},
      {"float in an 18-byte format chunk", MakeWavBytes(floats, std::vector<std::uint8_t>(8000, 0)), "wav-not-pcm",
       {"IEEE float", "18 bytes long", "Fix: `velt-play fix`"}, nullptr},
      {"no data chunk", WithoutData(WavHeader()), "wav-truncated", {"it has no data chunk", "Fix: export it again"},
       "velt-play fix"},
      {"no data chunk after a LIST chunk", WithoutData(tagged), "wav-truncated", {"it has no data chunk", "Fix: export it again"},
       "velt-play fix"},
      {"a JUNK chunk before the format chunk", ChunkFirst(PcmWav(Periods(10, 1, 0.4), 1, 44100), "JUNK", 28), "wav-refused",
       {"the plug-in reads the format chunk at byte 12, right after the RIFF header, where this file has a 'JUNK' chunk",
        "Fix: `velt-play fix` writes the format chunk first"},
       "could not be followed"},
      {"three channels", MakeWavBytes(tri, ToBytes(Periods(10, 3, 0.4))), "wav-channels",
       {"it has 3 channels", "never plays", "remix 1,3 2", "then run `velt-play fix`"}, "noise"},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path dir = root / std::to_string(index++);
    WriteBytes(dir / "x.wav", row.bytes);
    std::vector<FileReport> reports = CheckOne(dir, "x.wav");
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].problems.size(), 1u) << FormatTable(reports);
    const Problem& p = reports[0].problems[0];
    EXPECT_EQ(p.code, row.code) << p.message;
    EXPECT_EQ(p.level, Level::Error);
    for (const char* said : row.says) EXPECT_NE(p.message.find(said), std::string::npos) << said << "\n" << p.message;
    if (row.notSaid != nullptr) EXPECT_EQ(p.message.find(row.notSaid), std::string::npos) << p.message;
  }
}

namespace {

// A FLAC file whose stream header claims 2^36 - 1 frames, far more than its 1 KB hold.
std::vector<std::uint8_t> FlacClaimingForever(const fs::path& dir) {
  fs::path made = dir / "made.flac";
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(made.c_str(), SFM_WRITE, &info);
  std::vector<short> tone(4410);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<short>(8000 * std::sin(0.06 * i));
  sf_writef_short(file, tone.data(), static_cast<sf_count_t>(tone.size()));
  sf_close(file);
  std::ifstream in(made, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(made);
  // STREAMINFO follows "fLaC" and its block header; its 36-bit sample count starts in its 14th byte.
  bytes[8 + 13] |= 0x0F;
  for (int i = 14; i < 18; ++i) bytes[8 + i] = 0xFF;
  return bytes;
}

}  // namespace

// What is not a regular file (a FIFO, a device) is never opened; what claims more than the file
// holds is read only as far as the file goes.
TEST(Check, OnlyRegularFilesAreReadAndNoFurtherThanTheyGo) {
  fs::path dir = TestDir();
  ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  WriteBytes(dir / "a.wav", Stereo());
  WriteText(dir / "l.mpl", "a.wav\npipe.wav\n/dev/zero\n");
  WriteBytes(dir / "forever.wav", FlacClaimingForever(dir));

  Outcome list = RunPlayer({"check", "--root", dir.string(), (dir / "l.mpl").string()});
  EXPECT_EQ(list.status, 1) << list.out << list.err;
  EXPECT_NE(list.out.find("pipe.wav: error not-a-file: it is a FIFO, not a regular file"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("/dev/zero: error not-a-file: it is a device, not a regular file"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("line 2: 'pipe.wav' is refused by the plug-in"), std::string::npos) << list.out;

  Outcome pipe = RunPlayer({"check", "--root", dir.string(), (dir / "pipe.wav").string()});
  EXPECT_EQ(pipe.status, 1) << pipe.out << pipe.err;
  EXPECT_NE(pipe.err.find("pipe.wav' is a FIFO, not a file or a folder: not checked"), std::string::npos) << pipe.err;

  // A 3 GiB file, sparse: the host's sizes cannot tell it, and nothing converts it as it is.
  {
    std::vector<std::uint8_t> header = PcmWav({}, 2, 44100);
    std::uint32_t dataBytes = 3u * 1024 * 1024 * 1024 - 44;
    std::memcpy(header.data() + 40, &dataBytes, 4);
    WriteBytes(dir / "huge.wav", header);
    fs::resize_file(dir / "huge.wav", 3ull * 1024 * 1024 * 1024);
  }
  Outcome huge = RunPlayer({"check", "--root", dir.string(), (dir / "huge.wav").string()});
  EXPECT_EQ(huge.status, 1) << huge.out << huge.err;
  EXPECT_NE(huge.out.find("the file is 3.00 GiB, over the 2 GiB the host's 32-bit file sizes can tell"), std::string::npos) << huge.out;
  EXPECT_EQ(huge.out.find("velt-play fix"), std::string::npos) << huge.out;
  fs::remove(dir / "huge.wav");

  Outcome forever = RunPlayer({"check", "--root", dir.string(), (dir / "forever.wav").string()});
  EXPECT_EQ(forever.status, 1) << forever.out << forever.err;
  EXPECT_NE(forever.out.find("forever.wav: error wav-not-wav"), std::string::npos) << forever.out;
  EXPECT_NE(forever.out.find("FLAC"), std::string::npos) << forever.out;
}

// What the messages say for the cases where the plain reading of the engine's behaviour misleads.
TEST(Check, MessagesSayWhatTheGameDoes) {
  fs::path root = TestDir();
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    const char* checked;
    const char* says;
    const char* notSaid;
  };
  const Row rows[] = {
      {"self", {{"l.mpl", "l.mpl\na.wav\n"}}, {{"a.wav", Stereo()}}, "l.mpl",
       "line 1: 'l.mpl' is this play list itself, and a play list cannot be a member of a play list", "format"},
      {"a list first", {{"l.mpl", "in.mpl\na.wav\n"}, {"in.mpl", "a.wav\n"}}, {{"a.wav", Stereo()}}, "l.mpl",
       "line 1: 'in.mpl' is a play list, and a play list cannot be a member of a play list", "velt-play fix"},
      {"upper case", {{"L.MPL", "a.wav\n"}}, {{"a.wav", Stereo()}}, "L.MPL",
       "the plug-in takes only a name ending in \".mpl\", in lower case, for a play list", "could not read"},
      {".oga", {}, {{"x.oga", EncodeOggVorbis(Sine(4410, 1, 44100, 440.0, 0.4), 1, 44100)}}, "x.oga",
       "Fix: rename it to 'x.ogg'", "export it again"},
      {"a missing member under a given root", {{"l.mpl", "a.wav\nb.wav\n"}}, {{"a.wav", Stereo()}}, "l.mpl",
       "line 2: 'b.wav' names no file under the root folder: it is left out", "--root"},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path dir = root / std::to_string(index++);
    for (const auto& t : row.texts) WriteText(dir / t.first, t.second);
    for (const auto& f : row.files) WriteBytes(dir / f.first, f.second);
    std::vector<FileReport> reports = CheckOne(dir, row.checked);
    ASSERT_FALSE(reports.empty());
    std::string all;
    for (const Problem& p : reports.front().problems) all += p.message + "\n";
    EXPECT_NE(all.find(row.says), std::string::npos) << all;
    EXPECT_EQ(all.find(row.notSaid), std::string::npos) << all;
  }
}

// Every sound file of a folder is listed, what the game cannot load as an error; other files are
// counted as skipped; a folder with nothing to check fails.
TEST(Check, AFolderIsCheckedWhole) {
  fs::path dir = TestDir();
  fs::path game = dir / "game";
  WriteBytes(game / "a.wav", Stereo());
  WriteBytes(game / "b.oga", EncodeOggVorbis(Sine(4410, 1, 44100, 440.0, 0.4), 1, 44100));
  WriteText(game / "notes.txt", "mixing notes");
  WriteText(game / "art" / "cover.png", "not really a picture");
  Outcome run = RunPlayer({"check", "--root", game.string(), game.string()});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("b.oga: error file-extension"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("2 files checked: 1 error, 0 warnings; 2 other files skipped (not sound files)"), std::string::npos)
      << run.out;

  fs::path empty = dir / "empty";
  WriteText(empty / "readme.txt", "nothing here");
  Outcome none = RunPlayer({"check", "--root", empty.string(), empty.string()});
  EXPECT_EQ(none.status, 1) << none.out << none.err;
  EXPECT_NE(none.err.find("nothing to check: no sound file or play list under '" + empty.string() + "' (1 other file skipped)"),
            std::string::npos)
      << none.err;
}

// A NUL in a line ends the name there, as the plug-in's reader takes it: the member is the part
// before it, the rest is said to be ignored, and every report prints whole.
TEST(Check, ANulCutsTheNameWhereThePluginCutsIt) {
  fs::path dir = TestDir();
  WriteBytes(dir / "a.wav", Stereo());
  WriteBytes(dir / "b.wav", Stereo());
  WriteText(dir / "l.mpl", std::string("a.wav\0junk.WAV\nb.wav\nc\x01.wav\n", 28));
  std::vector<FileReport> reports = CheckOne(dir, "l.mpl");
  ASSERT_FALSE(reports.empty());
  const FileReport& list = reports.front();
  ASSERT_EQ(list.members.size(), 3u);
  EXPECT_EQ(list.members[0].name, "a.wav");
  EXPECT_TRUE(list.members[0].inList);
  EXPECT_TRUE(list.members[1].inList);
  EXPECT_EQ(list.kept, "list of 2");
  const Problem* nul = Find(list, "list-line-nul");
  ASSERT_NE(nul, nullptr) << FormatTable(reports);
  EXPECT_NE(nul->message.find("line 1 holds a NUL byte: the plug-in reads the name only up to it ('a.wav'); 'junk.WAV' after it is ignored"),
            std::string::npos) << nul->message;
  const Problem* missing = Find(list, "list-member-missing");
  ASSERT_NE(missing, nullptr) << FormatTable(reports);
  EXPECT_NE(missing->message.find("line 3: 'c\\x01.wav'"), std::string::npos) << missing->message;
  for (const std::string& text : {FormatTable(reports), FormatJson(reports)}) {
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find('\x01'), std::string::npos);
  }

  Outcome run = RunPlayer({"check", "--root", dir.string(), (dir / "l.mpl").string()});
  EXPECT_NE(run.out.find("3 files checked: 1 error, 1 warning"), std::string::npos) << run.out;
}

// Ogg files are read with vorbisfile only, a damaged one said to be so.
TEST(Check, OggFilesAreReadByVorbisfile) {
  fs::path dir = TestDir();
  std::vector<std::uint8_t> damaged = EncodeOggVorbis(Sine(4410, 1, 44100, 440.0, 0.4), 1, 44100);
  damaged[40] ^= 0x5A;  // inside the identification header: its page's checksum no longer holds
  WriteBytes(dir / "damaged.ogg", damaged);
  WriteBytes(dir / "x.oga", EncodeOggVorbis(Sine(4410, 1, 44100, 440.0, 0.4), 1, 44100));
  struct Row {
    const char* file;
    const char* says;
  };
  const Row rows[] = {
      {"damaged.ogg", "vorbisfile cannot read it either (an Ogg stream of Vorbis whose headers cannot be read (damaged))"},
      {"x.oga", "vorbisfile reads it as Ogg Vorbis, 44100 Hz mono, 0.10 s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    std::vector<FileReport> reports = CheckOne(dir, row.file);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_FALSE(reports[0].problems.empty());
    EXPECT_NE(reports[0].problems[0].message.find(row.says), std::string::npos) << reports[0].problems[0].message;
  }
}

// Each row's chain checked as x.ogg in a folder of its own: the problem of the row's code says each
// of the row's texts, and the file plays row.seconds; `more(row, dir, problem)` checks the rest.
template <typename Row, std::size_t N, typename More>
void CheckEachChain(const Row (&rows)[N], More more) {
  fs::path root = TestDir();
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path dir = root / std::to_string(index++);
    WriteBytes(dir / "x.ogg", row.bytes);
    std::vector<FileReport> reports = CheckOne(dir, "x.ogg");
    ASSERT_EQ(reports.size(), 1u);
    const Problem* problem = Find(reports[0], row.code);
    ASSERT_NE(problem, nullptr) << FormatTable(reports);
    for (const char* said : row.says) EXPECT_NE(problem->message.find(said), std::string::npos) << said << "\n" << problem->message;
    EXPECT_NEAR(reports[0].seconds, row.seconds, 0.01);
    more(row, dir, *problem);
  }
}

// A chained Ogg whose later link changes format: what is heard of each link and what is silence,
// in the time the plug-in plays, not the links' sum.
TEST(Check, AChainOfTwoFormatsSaysWhatIsHeardOfEachLink) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    double seconds;
    std::vector<const char*> says;
    const char* code = "ogg-chain-format";
  };
  const Row rows[] = {
      {"decoded at load",
       ChainOggVorbis({EncodeOggVorbis(Sine(22050, 2, 44100, 440.0, 0.4), 2, 44100, 0.4f, 1),
                       EncodeOggVorbis(Sine(11025, 1, 22050, 440.0, 0.4), 1, 22050, 0.4f, 2)}),
       0.75,
       {"link 1 (44100 Hz stereo 16-bit) is heard for 0.50 s", "link 2 (22050 Hz mono 16-bit, 0.50 s) is not: the plug-in stops at it",
        "0.25 s of silence in its place"}},
      {"streamed", StereoThenMonoChain(), 3.5,
       {"link 1 (44100 Hz stereo 16-bit) is heard for 3.00 s", "link 2 (22050 Hz mono 16-bit, 1.00 s) is not: the plug-in stops at it",
        "plays 0.50 s of silence in its place (3.00 s to 3.50 s) before the play ends"}},
  };
  CheckEachChain(rows, [](const Row&, const fs::path&, const Problem&) {});
}

// The render through the plug-in: its length and the time of its last audible frame.
struct Heard {
  double seconds = 0.0;
  double audibleUntil = 0.0;  // 0 when nothing is heard
};

Heard RenderOf(const fs::path& dir, const std::string& name) {
  const std::string out = (dir / (name + ".render.wav")).string();
  Outcome run = RunPlayer({"--root", dir.string(), "--quiet", "--force", "--out", out, name});
  EXPECT_EQ(run.status, 0) << run.err;
  SoundFileAudio audio = ReadSoundFile(out, AudioRead::Samples);
  Heard heard;
  if (audio.rate <= 0 || audio.channels <= 0) return heard;
  heard.seconds = static_cast<double>(audio.frames) / audio.rate;
  for (std::size_t i = audio.samples.size(); i-- > 0;) {
    if (std::abs(audio.samples[i]) > 300) {
      heard.audibleUntil = static_cast<double>(i / static_cast<std::size_t>(audio.channels) + 1) / audio.rate;
      break;
    }
  }
  return heard;
}

// A chain whose first link's audio is one page: the seeking open that a decode at load reads from
// passes over that link (a streamed play decodes from the first audio page and hears it). What
// check says of each link, and of the silence, is what the render holds; "plays nothing" when
// nothing of it plays.
TEST(Check, EachLinkOfAChainIsSaidAsTheRenderHearsIt) {
  const std::vector<std::uint8_t> onePage = SingleAudioPage(EncodeOggVorbis(Sine(4410, 2, 44100, 440.0, 0.4), 2, 44100, 0.4f, 1));
  ASSERT_EQ(AudioPageCount(onePage), 1);
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* code;
    double seconds;      // what plays, silence included
    double audibleUntil;  // in the render; 0: nothing heard
    std::vector<const char*> says;
  };
  const Row rows[] = {
      {"then another format, decoded at load", ChainOggVorbis({onePage, EncodeOggVorbis(Sine(11025, 1, 22050, 440.0, 0.4), 1, 22050, 0.4f, 3)}),
       "ogg-chain-format", 0.35, 0.0,
       {"it plays nothing: ", "link 1 (44100 Hz stereo 16-bit, 0.10 s) is not heard: the plug-in's reader passes over it",
        "link 2 (22050 Hz mono 16-bit, 0.50 s) is not: the plug-in stops at it", "0.35 s of silence in its place (0.00 s to 0.35 s)."}},
      {"then another format, streamed, which hears link 1", ChainOggVorbis({onePage, EncodeOggVorbis(Sine(66150, 1, 22050, 440.0, 0.4), 1, 22050, 0.4f, 3)}),
       "ogg-chain-format", 1.6, 0.1,
       {"link 1 (44100 Hz stereo 16-bit) is heard for 0.10 s (0.00 s to 0.10 s)",
        "1.50 s of silence in its place (0.10 s to 1.60 s) before the play ends (a loop of it goes back to the start there instead)"}},
      {"then the same format", ChainOggVorbis({onePage, EncodeOggVorbis(Sine(22050, 2, 44100, 660.0, 0.4), 2, 44100, 0.4f, 2)}),
       "ogg-short", 0.6, 0.5,
       {"it claims 0.60 s but the plug-in decodes 0.50 s of it: link 1 (44100 Hz stereo 16-bit, 0.10 s) is not heard",
        "link 2 (44100 Hz stereo 16-bit) is heard for 0.50 s (0.00 s to 0.50 s); then the channel plays 0.10 s of silence (0.50 s to 0.60 s)",
        "Fix: `velt-play fix` reads it through"}},
      {"then two more of the same format",
       ChainOggVorbis({onePage, EncodeOggVorbis(Sine(22050, 2, 44100, 660.0, 0.4), 2, 44100, 0.4f, 2),
                       EncodeOggVorbis(Sine(22050, 2, 44100, 550.0, 0.4), 2, 44100, 0.4f, 4)}),
       "ogg-short", 1.1, 1.0,
       {"link 2 (44100 Hz stereo 16-bit) is heard for 0.50 s (0.00 s to 0.50 s); link 3 (44100 Hz stereo 16-bit) is heard for 0.50 s "
        "(0.50 s to 1.00 s); then the channel plays 0.10 s of silence (1.00 s to 1.10 s)"}},
      {"a chain of two formats, streamed", StereoThenMonoChain(), "ogg-chain-format", 3.5, 3.0,
       {"link 1 (44100 Hz stereo 16-bit) is heard for 3.00 s (0.00 s to 3.00 s)",
        "plays 0.50 s of silence in its place (3.00 s to 3.50 s) before the play ends"}},
  };
  CheckEachChain(rows, [](const Row& row, const fs::path& dir, const Problem& problem) {
    EXPECT_EQ(problem.message.find("it plays nothing") != std::string::npos, row.audibleUntil == 0.0) << problem.message;
    Heard heard = RenderOf(dir, "x.ogg");
    EXPECT_NEAR(heard.audibleUntil, row.audibleUntil, 0.03);
    // The play goes on, silent, to the claimed length; the render ends a pass or two after it.
    EXPECT_GE(heard.seconds, row.seconds - 0.01);
    EXPECT_LE(heard.seconds, row.seconds + 0.25);
  });
}

// A first audio page whose granule position is behind the samples decoded through it: every
// decoder drops the output of that page's last packet (the attack, when that is the stream's first
// sound), and check says that part, not the end, is lost, as the render through the plug-in has it.
// Decoded at load and streamed, stereo and mono.
TEST(Check, AFirstGranuleBehindItsSamplesLosesTheStart) {
  fs::path root = TestDir();
  struct Row {
    const char* name;
    int frames;
    int channels;
    int packetsPerPage;
    const char* kept;
    std::size_t lost;      // the frames dropped: what the page's last packet gives, at most
    bool attack;           // the very first frames
    const char* says;
  };
  const Row rows[] = {
      {"stereo, decoded at load, the attack", 22050, 2, 2, "decoded at load", 128, true,
       "so every decoder drops the first 128 frames (2.9 ms, the attack) and plays what follows that much earlier"},
      {"mono, streamed, on the eighth packet", 44100 * 3, 1, 8, "streamed", 1024, false,
       "so every decoder drops 1024 frames (23.2 ms) at "},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path dir = root / std::to_string(index++);
    const std::vector<std::uint8_t> encoded = EncodeOggVorbis(Music(row.frames, row.channels, 44100), row.channels, 44100, 0.4f, 1);
    const std::vector<std::uint8_t> whole = AudioPagedEvery(encoded, row.packetsPerPage);
    const std::vector<std::uint8_t> behind = AudioPagedEvery(encoded, row.packetsPerPage, static_cast<std::int64_t>(row.lost));
    int channels = 0;
    int rate = 0;
    const std::vector<std::int16_t> all = DecodeOggVorbis(whole, &channels, &rate);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(row.frames * row.channels));
    const std::vector<std::int16_t> short_ = DecodeOggVorbis(behind, &channels, &rate);
    ASSERT_EQ(short_.size(), (static_cast<std::size_t>(row.frames) - row.lost) * static_cast<std::size_t>(row.channels));
    const std::size_t c = static_cast<std::size_t>(row.channels);
    std::size_t lostAt = 0;  // the first frame the reference decode of the damaged file lacks
    while (lostAt < short_.size() / c && std::abs(short_[lostAt * c] - all[lostAt * c]) <= 1) ++lostAt;
    ASSERT_EQ(lostAt == 0, row.attack) << lostAt;
    char at[32];
    std::snprintf(at, sizeof at, "%.2f s and plays", static_cast<double>(lostAt) / 44100);
    WriteBytes(dir / "x.ogg", behind);
    std::vector<FileReport> reports = CheckOne(dir, "x.ogg");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kept, row.kept);
    const Problem* problem = Find(reports[0], "ogg-short");
    ASSERT_NE(problem, nullptr) << FormatTable(reports);
    EXPECT_NE(problem->message.find("the part lost is at the start, not the end: its first audio page's granule position is behind "
                                    "the samples decoded through it"),
              std::string::npos)
        << problem->message;
    EXPECT_NE(problem->message.find(row.says + std::string(row.attack ? "" : at)), std::string::npos) << problem->message;
    EXPECT_NE(problem->message.find("Fix: `velt-play fix` keeps the start"), std::string::npos) << problem->message;

    // The render is the file's audio up to the frame dropped, then from that many frames later on.
    const std::string out = (dir / "render.wav").string();
    Outcome run = RunPlayer({"--root", dir.string(), "--quiet", "--out", out, "x.ogg"});
    ASSERT_EQ(run.status, 0) << run.err;
    SoundFileAudio render = ReadSoundFile(out, AudioRead::Samples);
    ASSERT_GE(render.samples.size(), (lostAt + 4410) * 2);
    int before = 0;
    int shifted = 0;
    int aligned = 0;
    for (std::size_t f = 0; f < lostAt + 4410; ++f) {
      const int heard = render.samples[f * 2];
      if (f < lostAt) {
        before = std::max(before, std::abs(heard - all[f * c]));
      } else {
        shifted = std::max(shifted, std::abs(heard - all[(f + row.lost) * c]));
        aligned = std::max(aligned, std::abs(heard - all[f * c]));
      }
    }
    EXPECT_LE(before, 2) << "as the file up to the frame dropped";
    EXPECT_LE(shifted, 2) << "then the frames dropped on";
    EXPECT_GT(aligned, 1000) << "not where the file has it";
  }
}

// A file deeper than the system can open by its path is said to be so, not taken for an empty one.
TEST(Check, APathTooLongToOpenIsSaidToBeSo) {
  fs::path dir = TestDir();
  int at = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  for (int i = 0; i < 2100; ++i) {
    ASSERT_EQ(mkdirat(at, "ab", 0700), 0);
    int next = openat(at, "ab", O_RDONLY | O_DIRECTORY);
    close(at);
    ASSERT_GE(next, 0);
    at = next;
  }
  std::vector<std::uint8_t> wav = Mono();
  int file = openat(at, "x.wav", O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, wav.data(), wav.size()), static_cast<ssize_t>(wav.size()));
  close(file);
  close(at);
  std::vector<std::string> missing;
  CheckOptions options;
  options.root = dir.string();
  std::vector<FileReport> reports = CheckPaths({dir.string()}, options, &missing);
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].problems.size(), 1u) << FormatTable(reports).substr(0, 300);
  EXPECT_EQ(reports[0].problems[0].code, "name-too-long");
  EXPECT_NE(reports[0].problems[0].message.find("characters, longer than the system opens"), std::string::npos)
      << reports[0].problems[0].message.substr(0, 300);
  // The tree is removed from its depth up, as a path cannot reach it.
  std::string command = "rm -rf '" + dir.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// A member naming no file where one of the same name in another format is there: the game goes by
// the name's ending and never tries it, so the message and the JSON name that file.
TEST(Check, AMissingMemberNamesTheFileOfTheSameNameInAnotherFormat) {
  const std::vector<std::uint8_t> ogg = EncodeOggVorbis(Sine(4410, 2, 44100, 440.0, 0.4), 2, 44100);
  struct OtherCase {
    const char* name;
    const char* line;    // the list's second line
    const char* onDisk;  // the only file of that name, from the root; null: none
    bool oggBytes;
    nlohmann::json other;   // the problem's other_format
    const char* says;       // in the message
    const char* fix;        // in the fix
  };
  const std::vector<OtherCase> cases = {
      {"WAV named, Ogg there", "music/b.wav", "music/b.ogg", true,
       {{"named", "WAV"}, {"file", "music/b.ogg"}, {"holds", "Ogg"}},
       "'music/b.ogg', of the same name, holds Ogg, not the WAV the name says", "write the line as 'music/b.ogg'"},
      {"WAV named, .oga there", "music/b.wav", "music/b.oga", true,
       {{"named", "WAV"}, {"file", "music/b.oga"}, {"holds", "Ogg"}},
       "'music/b.oga', of the same name, holds Ogg", "rename 'music/b.oga' to 'music/b.ogg'"},
      {"Ogg named, WAV there", "music/b.ogg", "music/b.wav", false,
       {{"named", "Ogg"}, {"file", "music/b.wav"}, {"holds", "WAV"}},
       "'music/b.wav', of the same name, holds WAV, not the Ogg the name says", "write the line as 'music/b.wav'"},
      {"Ogg named, .oga there", "music/b.ogg", "music/b.oga", true,
       {{"named", "Ogg"}, {"file", "music/b.oga"}, {"holds", "Ogg"}},
       "'music/b.oga', of the same name, holds Ogg under another ending", "rename 'music/b.oga' to 'music/b.ogg' (the game reads .oga as WAV),"},
      {"other letter case, backslashes", "MUSIC\\B.WAV", "music/b.ogg", true,
       {{"named", "WAV"}, {"file", "music/b.ogg"}, {"holds", "Ogg"}}, "holds Ogg", "write the line as 'music/b.ogg'"},
      {"nothing of that name", "music/b.wav", nullptr, false, nullptr, "names no file under the root folder",
       "correct the name or add the file"},
  };
  const std::string root = TestDir();
  int index = 0;
  for (const OtherCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::path(root) / ("other" + std::to_string(index++));
    fs::create_directories(dir / "music");
    WriteBytes(dir / "music" / "a.wav", Stereo());
    if (c.onDisk != nullptr) WriteBytes(dir / c.onDisk, c.oggBytes ? ogg : Stereo());
    WriteText(dir / "music" / "l.mpl", std::string("music/a.wav\n") + c.line + "\n");
    CheckOptions options;
    options.root = dir.string();
    std::vector<std::string> missing;
    const std::vector<FileReport> reports = CheckPaths({(dir / "music" / "l.mpl").string()}, options, &missing);
    ASSERT_FALSE(reports.empty());
    const nlohmann::json json = nlohmann::json::parse(FormatJson(reports, {}));
    const nlohmann::json* problem = nullptr;
    for (const auto& file : json["files"]) {
      for (const auto& p : file["problems"]) {
        if (p["code"] == "list-member-missing") problem = &p;
      }
    }
    ASSERT_NE(problem, nullptr) << Describe(reports);
    EXPECT_EQ((*problem)["line"], 2);
    EXPECT_EQ((*problem)["other_format"], c.other) << problem->dump();
    EXPECT_NE((*problem)["message"].get<std::string>().find(c.says), std::string::npos) << problem->dump();
    EXPECT_EQ((*problem)["message"].get<std::string>().find("same name") != std::string::npos, c.onDisk != nullptr);
    ASSERT_TRUE((*problem)["fix"].is_string());
    EXPECT_NE((*problem)["fix"].get<std::string>().find(c.fix), std::string::npos) << problem->dump();
  }
}
