/*
 * Turns finished file reports into text, either a column table for people or JSON for programs.
 * The table is built in two passes, cells first and lines after, because the column widths are
 * known only once every cell exists. The JSON grows from the inside out: ProblemJson feeds
 * FileJson, CheckJson adds the totals, and JsonDump writes the text. Both forms tally problems in
 * an array indexed by the numeric value of Level, so they depend on that numbering. The functions
 * share no state and leave the reports they are given unchanged.
 */
#include "player/content/check_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "player/session/json_text.h"

namespace velt_play {

using checks::Fixed;
using checks::Kib;

std::string FormatTable(const std::vector<FileReport>& reports, std::int32_t skippedFiles) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"FILE", "KIND", "RATE", "CH", "BITS", "SECONDS", "KEPT", "MEMORY", "LUFS", "VERDICT"});
  for (const FileReport& r : reports) {
    // A rate, channel count, bit width or memory size that is not above 0 shows as a dash, and so
    // does a loudness that is not finite. Seconds have no such test, so that column holds a number
    // in every row.
    rows.push_back({r.file, r.kind, r.rate > 0 ? std::to_string(r.rate) : "-", r.channels > 0 ? std::to_string(r.channels) : "-",
                    r.bits > 0 ? std::to_string(r.bits) : "-", Fixed(r.seconds, 2), r.kept,
                    r.memoryBytes > 0 ? Kib(r.memoryBytes) : "-", std::isfinite(r.loudnessLufs) ? Fixed(r.loudnessLufs, 1) : "-",
                    r.Verdict()});
  }
  // The header row is pushed before the loop, so rows[0] exists even when reports is empty. Its
  // cell count sizes widths, so a report row must not have more cells than the header.
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::ostringstream out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Columns 2 to 5 (RATE, CH, BITS, SECONDS) are right-aligned so that their digits line up:
      // under CH, which is two wide, a 2 becomes a space and a 2.
      bool numeric = i >= 2 && i <= 5;
      std::string cell = row[i];
      std::string pad(widths[i] - cell.size(), ' ');
      // The last column gets no padding, so lines do not end in spaces.
      line += numeric ? pad + cell : cell + (i + 1 < row.size() ? pad : "");
      if (i + 1 < row.size()) line += "  ";
    }
    out << line << "\n";
  }
  std::int32_t counts[3] = {0, 0, 0};  // by level
  bool header = false;
  for (const FileReport& r : reports) {
    for (const Problem& p : r.problems) {
      // The blank line between the table and the problems is written just before the first
      // problem, so reports without problems go straight to the totals.
      if (!header) {
        out << "\n";
        header = true;
      }
      // The level's number is the index, so Level's values must stay within 0 to 2 while counts
      // has three places.
      counts[static_cast<int>(p.level)] += 1;
      out << r.file << ": " << LevelName(p.level) << " " << p.code << ": " << p.message << "\n";
    }
  }
  const std::int32_t errors = counts[static_cast<int>(Level::Error)];
  const std::int32_t warnings = counts[static_cast<int>(Level::Warning)];
  const std::int32_t notes = counts[static_cast<int>(Level::Note)];
  // Errors and warnings are told even at 0, notes and skipped files only above 0. One report with
  // two warnings gives "1 file checked: 0 errors, 2 warnings".
  out << "\n" << reports.size() << " file" << (reports.size() == 1 ? "" : "s") << " checked: " << errors << " error"
      << (errors == 1 ? "" : "s") << ", " << warnings << " warning" << (warnings == 1 ? "" : "s");
  if (notes > 0) out << ", " << notes << " note" << (notes == 1 ? "" : "s");
  if (skippedFiles > 0) out << "; " << skippedFiles << " other file" << (skippedFiles == 1 ? "" : "s") << " skipped (not sound files)";
  out << "\n";
  return out.str();
}

namespace {

using Json = nlohmann::ordered_json;

// A number, or null where there is none (a value not measured, or one the plug-in did not give).
Json NumberOrNull(double value, int decimals) { return std::isfinite(value) ? Json(Rounded(value, decimals)) : Json(nullptr); }
Json PositiveOrNull(std::int64_t value) { return value > 0 ? Json(value) : Json(nullptr); }

// A problem's message, its fix and the play-list line it is about, apart: messages put the fix
// after " Fix: " and start with "line N" when they are about one line.
Json ProblemJson(const Problem& p) {
  Json json;
  json["code"] = p.code;
  json["level"] = LevelName(p.level);
  const std::string marker = "Fix: ";
  // The search runs from the end, so an earlier " Fix: " stays part of the message. "cut short.
  // Fix: export it." splits at index 10 into "cut short." and "export it.".
  std::size_t fixAt = p.message.rfind(" " + marker);
  std::string message = p.message;
  Json fix(nullptr);
  if (fixAt != std::string::npos) {
    message = p.message.substr(0, fixAt);
    fix = JsonText(p.message.substr(fixAt + 1 + marker.size()));
  } else if (p.message.compare(0, marker.size(), marker) == 0) {
    // A message that is nothing but a fix has no space before the marker, so the search above
    // misses it; its message becomes empty.
    message.clear();
    fix = JsonText(p.message.substr(marker.size()));
  }
  json["message"] = JsonText(message);
  json["fix"] = fix;
  Json line(nullptr);
  if (p.message.compare(0, 5, "line ") == 0) {
    std::size_t end = 5;
    while (end < p.message.size() && p.message[end] >= '0' && p.message[end] <= '9') ++end;
    if (end > 5 && end - 5 < 10) line = std::stoi(p.message.substr(5, end - 5));
  }
  json["line"] = line;
  json["text"] = JsonText(p.message);  // the whole message, as the table shows it
  if (p.code == "list-member-missing") {
    const auto text = [](const std::string& value) { return value.empty() ? Json(nullptr) : Json(JsonText(value)); };
    Json other(nullptr);
    if (!p.otherFormat.file.empty()) {
      other = Json::object();
      other["named"] = text(p.otherFormat.named);
      other["file"] = JsonText(p.otherFormat.file);
      other["holds"] = text(p.otherFormat.holds);
    }
    // The key is set for this code even when no other file was found, and is then null.
    json["other_format"] = other;
  }
  return json;
}

}  // namespace

namespace {

Json FileJson(const FileReport& r) {
  Json file;
  file["file"] = JsonText(r.file);
  file["kind"] = r.kind;
  // A list has no format of its own, and a file the plug-in refused none it plays.
  file["rate"] = PositiveOrNull(r.rate);
  file["channels"] = PositiveOrNull(r.channels);
  file["bits"] = PositiveOrNull(r.bits);
  // A list has no rate but does have a length, so a missing rate makes seconds null for the other
  // kinds only.
  file["seconds"] = r.kind != "list" && r.rate <= 0 ? Json(nullptr) : NumberOrNull(r.seconds, 3);
  file["kept"] = r.kept;
  file["memory_bytes"] = PositiveOrNull(r.memoryBytes);
  file["loudness_lufs"] = NumberOrNull(r.loudnessLufs, 2);
  file["verdict"] = r.Verdict();
  Json problems = Json::array();
  for (const Problem& p : r.problems) problems.push_back(ProblemJson(p));
  file["problems"] = problems;
  if (r.kind == "list") {
    Json members = Json::array();
    std::vector<std::size_t> playOrder;  // index into members[] of each member in play order
    for (std::size_t i = 0; i < r.members.size(); ++i) {
      const MemberReport& m = r.members[i];
      // Joins count played members, while members[] also holds those not in the list. If member 1
      // of three is not in the list, playOrder is {0, 2}, and a join from 0 to 1 is written as
      // from_member 0, to_member 2.
      if (m.inList) playOrder.push_back(i);
      Json member;
      member["index"] = i;
      member["line"] = m.line > 0 ? Json(m.line) : Json(nullptr);
      member["name"] = JsonText(m.name);
      member["in_list"] = m.inList;
      member["format"] = m.format.empty() ? Json(nullptr) : Json(m.format);
      member["seconds"] = m.format.empty() ? Json(nullptr) : NumberOrNull(m.seconds, 3);
      member["loudness_lufs"] = NumberOrNull(m.loudnessLufs, 2);
      members.push_back(member);
    }
    Json joins = Json::array();
    auto memberIndex = [&](std::int32_t played) {
      // A negative position, or one past the last played member, becomes null instead of reading
      // outside playOrder.
      return played >= 0 && static_cast<std::size_t>(played) < playOrder.size()
                 ? Json(playOrder[static_cast<std::size_t>(played)]) : Json(nullptr);
    };
    for (const JoinReport& j : r.joins) {
      Json join;
      join["from_member"] = memberIndex(j.from);
      join["to_member"] = memberIndex(j.to);
      join["jump"] = NumberOrNull(j.jump, 4);
      join["neighbour_step"] = NumberOrNull(j.neighbourStep, 4);
      join["level_step_db"] = NumberOrNull(j.levelStepDb, 2);
      join["click"] = j.click;
      join["level_jump"] = j.levelJump;
      joins.push_back(join);
    }
    file["members"] = members;
    file["joins"] = joins;
  }
  return file;
}

// FormatJson's object; its "files" only when files is given.
Json CheckJson(const std::vector<FileReport>& reports, const std::vector<std::string>& skipped, const Json* files) {
  std::int32_t counts[3] = {0, 0, 0};  // by level
  for (const FileReport& r : reports) {
    for (const Problem& p : r.problems) counts[static_cast<int>(p.level)] += 1;
  }
  Json json;
  // ordered_json keeps keys in the order they are set, so files comes first when it is present.
  if (files != nullptr) json["files"] = *files;
  json["checked"] = reports.size();
  json["skipped"] = skipped.size();
  Json skippedFiles = Json::array();
  for (const std::string& path : skipped) skippedFiles.push_back(JsonText(path));
  json["skipped_files"] = skippedFiles;
  json["errors"] = counts[static_cast<int>(Level::Error)];
  json["warnings"] = counts[static_cast<int>(Level::Warning)];
  json["notes"] = counts[static_cast<int>(Level::Note)];
  return json;
}

}  // namespace

std::string FormatJson(const std::vector<FileReport>& reports, const std::vector<std::string>& skipped) {
  Json files = Json::array();
  for (const FileReport& r : reports) files.push_back(FileJson(r));
  return JsonDump(CheckJson(reports, skipped, &files), 2) + "\n";
}

std::string FormatFileJson(const FileReport& report) { return JsonDump(FileJson(report)); }

// Takes its totals from CheckJson as FormatJson does, so the summary and the full report cannot
// disagree for the same reports.
std::string FormatJsonSummary(const std::vector<FileReport>& reports, const std::vector<std::string>& skipped) {
  return JsonDump(CheckJson(reports, skipped, nullptr));
}

}  // namespace velt_play
