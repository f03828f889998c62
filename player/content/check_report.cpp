#include "player/content/check_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace velt_play {

using checks::Fixed;
using checks::Kib;

std::string FormatTable(const std::vector<FileReport>& reports) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"FILE", "KIND", "RATE", "CH", "BITS", "SECONDS", "KEPT", "MEMORY", "LUFS", "VERDICT"});
  for (const FileReport& r : reports) {
    rows.push_back({r.file, r.kind, r.rate > 0 ? std::to_string(r.rate) : "-", r.channels > 0 ? std::to_string(r.channels) : "-",
                    r.bits > 0 ? std::to_string(r.bits) : "-", Fixed(r.seconds, 2), r.kept,
                    r.memoryBytes > 0 ? Kib(r.memoryBytes) : "-", std::isfinite(r.loudnessLufs) ? Fixed(r.loudnessLufs, 1) : "-",
                    r.Verdict()});
  }
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::ostringstream out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      bool numeric = i >= 2 && i <= 5;
      std::string cell = row[i];
      std::string pad(widths[i] - cell.size(), ' ');
      line += numeric ? pad + cell : cell + (i + 1 < row.size() ? pad : "");
      if (i + 1 < row.size()) line += "  ";
    }
    out << line << "\n";
  }
  std::int32_t counts[3] = {0, 0, 0};  // by level
  bool header = false;
  for (const FileReport& r : reports) {
    for (const Problem& p : r.problems) {
      if (!header) {
        out << "\n";
        header = true;
      }
      counts[static_cast<int>(p.level)] += 1;
      out << r.file << ": " << LevelName(p.level) << " " << p.code << ": " << p.message << "\n";
    }
  }
  const std::int32_t errors = counts[static_cast<int>(Level::Error)];
  const std::int32_t warnings = counts[static_cast<int>(Level::Warning)];
  const std::int32_t notes = counts[static_cast<int>(Level::Note)];
  out << "\n" << reports.size() << " file" << (reports.size() == 1 ? "" : "s") << " checked: " << errors << " error"
      << (errors == 1 ? "" : "s") << ", " << warnings << " warning" << (warnings == 1 ? "" : "s");
  if (notes > 0) out << ", " << notes << " note" << (notes == 1 ? "" : "s");
  out << "\n";
  return out.str();
}

namespace {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // Bytes of names are not always UTF-8: each is written as its own code point.
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", c);
          out += code;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value, int decimals) { return std::isfinite(value) ? Fixed(value, decimals) : "null"; }

}  // namespace

std::string FormatJson(const std::vector<FileReport>& reports) {
  std::ostringstream out;
  std::int32_t counts[3] = {0, 0, 0};  // by level
  out << "{\n  \"files\": [";
  for (std::size_t f = 0; f < reports.size(); ++f) {
    const FileReport& r = reports[f];
    out << (f == 0 ? "\n" : ",\n") << "    {\"file\": " << JsonString(r.file) << ", \"kind\": " << JsonString(r.kind)
        << ", \"rate\": " << r.rate << ", \"channels\": " << r.channels << ", \"bits\": " << r.bits
        << ", \"seconds\": " << JsonNumber(r.seconds, 3) << ", \"kept\": " << JsonString(r.kept)
        << ", \"memory_bytes\": " << r.memoryBytes << ", \"loudness_lufs\": " << JsonNumber(r.loudnessLufs, 2)
        << ", \"verdict\": " << JsonString(r.Verdict()) << ",\n     \"problems\": [";
    for (std::size_t i = 0; i < r.problems.size(); ++i) {
      const Problem& p = r.problems[i];
      counts[static_cast<int>(p.level)] += 1;
      out << (i == 0 ? "" : ", ") << "{\"code\": " << JsonString(p.code) << ", \"level\": "
          << JsonString(LevelName(p.level)) << ", \"message\": " << JsonString(p.message) << "}";
    }
    out << "]";
    if (r.kind == "list") {
      out << ",\n     \"members\": [";
      for (std::size_t i = 0; i < r.members.size(); ++i) {
        const MemberReport& m = r.members[i];
        out << (i == 0 ? "" : ", ") << "{\"line\": " << m.line << ", \"name\": " << JsonString(m.name)
            << ", \"in_list\": " << (m.inList ? "true" : "false") << ", \"format\": " << JsonString(m.format)
            << ", \"seconds\": " << JsonNumber(m.seconds, 3) << ", \"loudness_lufs\": " << JsonNumber(m.loudnessLufs, 2) << "}";
      }
      out << "],\n     \"joins\": [";
      for (std::size_t i = 0; i < r.joins.size(); ++i) {
        const JoinReport& j = r.joins[i];
        out << (i == 0 ? "" : ", ") << "{\"from\": " << j.from << ", \"to\": " << j.to << ", \"jump\": " << JsonNumber(j.jump, 4)
            << ", \"neighbour_step\": " << JsonNumber(j.neighbourStep, 4) << ", \"level_step_db\": " << JsonNumber(j.levelStepDb, 2)
            << ", \"click\": " << (j.click ? "true" : "false") << ", \"level_jump\": " << (j.levelJump ? "true" : "false") << "}";
      }
      out << "]";
    }
    out << "}";
  }
  out << "\n  ],\n  \"errors\": " << counts[static_cast<int>(Level::Error)] << ",\n  \"warnings\": "
      << counts[static_cast<int>(Level::Warning)] << ",\n  \"notes\": " << counts[static_cast<int>(Level::Note)] << "\n}\n";
  return out.str();
}

}  // namespace velt_play
