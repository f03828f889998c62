/*
 * Compares each line of a play list with what the plug-in made of it, and reports the lines that
 * do not play and why. ReadListEntries splits the raw bytes by the plug-in's rules; CheckList then
 * walks those entries and list->members side by side with one cursor, so both must stay in file
 * order. A name is looked up in sampleStore for what was loaded and through FileNames for what is
 * on disk, and the two answers together choose the message. Files found on the way go to
 * memberFiles, and CheckListAudio runs last, once the list is known to have a format and members.
 */
#include "player/content/check_parts.h"
#include "host/utf8_path.h"

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "player/content/wav_info.h"
#include "player/session/output_file.h"

namespace velt_play {
namespace checks {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kMaxMembers = 64;
// The limit is inclusive: a line of 511 characters is kept, one of 512 is marked TooLong.
constexpr std::int32_t kLineLimit = 511;        // longer play-list lines are skipped by the plug-in
constexpr std::int32_t kIgnoredTailBytes = 4;   // a play list's last bytes up to this many are not read

// The store's record for a name, found as the plug-in finds it: byte for byte.
Sample* StoredSample(const std::string& name) {
  // The result points into the store itself, because CheckList compares it by address with
  // list->members. Nameless records are passed over first, since comparing a std::string with a
  // null pointer is undefined.
  for (Sample& sample : sampleStore) {
    if (sample.name != nullptr && name == sample.name) return &sample;
  }
  return nullptr;
}

// One line that holds at least one character. Blank lines give no entry but still advance the line
// number, so line matches what an editor shows, counted from 1.
struct ListEntry {
  enum Kind { Name, Indented, TooLong } kind = Name;
  std::int32_t line = 0;
  std::string text;       // as the plug-in takes the name: up to a NUL byte
  std::string afterNul;   // what the line holds past a NUL byte, which the plug-in does not read
  bool hasNul = false;
};

// The lines of a play list as the plug-in reads them: lines end at CR or LF; reading stops when
// 4 bytes or fewer are left at the start of a line.
std::vector<ListEntry> ReadListEntries(const std::vector<std::uint8_t>& bytes, std::string* ignoredTail) {
  std::vector<ListEntry> entries;
  std::size_t at = 0;
  std::int32_t line = 1;
  // at stays within the size, so the unsigned difference cannot wrap. The test is made once per
  // line, not per byte: after "a.wav" and a CR, the rest LF "abc" is 4 bytes and becomes the tail,
  // while LF "abcd" is 5 and is read as a name.
  while (bytes.size() - at > static_cast<std::size_t>(kIgnoredTailBytes)) {
    std::string text;
    std::int32_t startLine = line;
    while (at < bytes.size()) {
      unsigned char c = bytes[at++];
      if (c == '\r' || c == '\n') {
        // A CR LF pair counts as one line end for the line numbers.
        bool pairEnd = c == '\r' && at < bytes.size() && bytes[at] == '\n';
        // With no text yet this is a blank line, or the LF of a pair whose CR ended the line
        // before. That LF does the counting the CR left out, so startLine has to be taken again
        // after it.
        if (text.empty()) {
          if (!pairEnd) ++line;
          startLine = line;
          continue;
        }
        if (!pairEnd) ++line;
        break;
      }
      text += static_cast<char>(c);
    }
    // Only line ends were left up to the end of the file, so there is no entry to make. Past this
    // point text[0] exists.
    if (text.empty()) continue;
    ListEntry entry;
    entry.line = startLine;
    entry.text = text;
    std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
      entry.hasNul = true;
      entry.text = text.substr(0, nul);
      entry.afterNul = text.substr(nul + 1);
    }
    // The length is that of the whole line, with any NUL byte and what follows it, not of the
    // shortened entry.text. It is tested before the blanks, so a long indented line counts as
    // TooLong.
    if (static_cast<std::int32_t>(text.size()) > kLineLimit) {
      entry.kind = ListEntry::TooLong;
    } else if (text[0] == ' ' || text[0] == '\t') {
      entry.kind = ListEntry::Indented;
    }
    entries.push_back(entry);
  }
  // What the loop left unread goes back to the caller, who decides whether it is worth a warning.
  // It is empty when the last line was read through to the end of the file.
  ignoredTail->assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  return entries;
}

// Spaces inside a name are allowed and only a trailing one counts, whereas a tab or carriage
// return counts anywhere. TrimmedName removes these same characters, so the two must change
// together.
bool HasStrayWhitespace(const std::string& name) {
  if (name.find('\t') != std::string::npos || name.find('\r') != std::string::npos) return true;
  return !name.empty() && name.back() == ' ';
}

// Tabs and carriage returns go first, so that a space standing before one of them becomes the last
// character and is stripped too: "hit.wav", a space and a tab gives "hit.wav".
std::string TrimmedName(const std::string& name) {
  std::string text;
  for (char c : name) {
    if (c != '\t' && c != '\r') text += c;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

void CheckList(FileReport* report, const std::string& path, const Sample* list, const FileNames& names,
               const CheckOptions& options, std::vector<std::string>* memberFiles) {
  std::string tail;
  std::vector<ListEntry> entries = ReadListEntries(ReadBytes(path), &tail);
  // A second resolver with the play list's own folder as its root. It serves only to recognise
  // names written relative to the list, which the game does not look up that way.
  FileNames beside(velt_host::PathOf(path).parent_path().u8string());
  // This stands until the end of the function, so the early returns for a list that did not load
  // need not set it again.
  report->kept = "refused";
  if (list == nullptr || list->kind != SAMPLE_DYNAMIC) {
    const std::string file = velt_host::PathOf(path).filename().u8string();
    // True for an ending such as ".MPL": it matches once lowered but not as written. The first
    // test also guarantees at least 4 characters, which the subtraction relies on.
    if (EndsWithLower(file, ".mpl") && file.compare(file.size() - 4, 4, ".mpl") != 0) {
      Add(report, "list-refused", Level::Error,
          "the plug-in takes only a name ending in \".mpl\", in lower case, for a play list: it hands '" + file +
              "' to its WAV reader, which refuses it, so it plays nothing. Fix: rename it to '" +
              file.substr(0, file.size() - 4) + ".mpl' (and the names that refer to it).");
    } else {
      Add(report, "list-refused", Level::Error, "the plug-in could not read the play list: it plays nothing.");
    }
    return;
  }
  report->rate = list->rate;
  report->channels = list->channels;
  report->bits = list->memberCount > 0 ? list->bits : 0;
  // A list without channels got no format from its first name. It is still walked, so that the
  // line at fault can be named.
  bool firstFailed = list->channels == 0;

  // The cursor moves only when a line's record is the member it points at. With lines A, B, C and
  // members A, C, line B is compared with C and does not match, the cursor stays, and C then
  // matches. A name listed twice is matched once for each time the list holds it.
  std::int32_t memberIndex = 0;  // into list->members, walked with the lines
  bool firstName = true;         // the next name is the list's first, which sets its format
  std::vector<std::int32_t> droppedLines;
  const Sample* first = list->memberCount > 0 ? list->members[0] : nullptr;
  std::string firstMemberName;
  for (const ListEntry& entry : entries) {
    if (entry.kind == ListEntry::TooLong) {
      Add(report, "list-line-too-long", Level::Error,
          "line " + std::to_string(entry.line) + " is " + std::to_string(entry.text.size()) +
              " characters, over 511: the plug-in skips it. Fix: move the file to a shorter path.");
      continue;
    }
    if (entry.kind == ListEntry::Indented) {
      std::size_t start = entry.text.find_first_not_of(" \t");
      if (start == std::string::npos) continue;  // only blanks
      std::string name = entry.text.substr(start);
      // An indented line is a comment, so it is mentioned only if it looks like a sound file's
      // name. The name is trimmed for the test, so trailing blanks do not hide the ending.
      if (EndsWithLower(TrimmedName(name), ".wav") || EndsWithLower(TrimmedName(name), ".ogg")) {
        Add(report, "list-line-ignored", Level::Warning,
            "line " + std::to_string(entry.line) + " begins with a space or a tab, so the plug-in ignores it as a comment: '" +
                Visible(name) + "' is not played. Fix: remove the blanks at the start of the line if it is meant to play.");
      }
      continue;
    }
    const std::string& name = entry.text;
    const std::string lineText = "line " + std::to_string(entry.line) + ": '" + Visible(name) + "'";
    if (entry.hasNul) {
      std::string rest;
      for (char c : entry.afterNul) rest += c == '\0' ? ' ' : c;
      Add(report, "list-line-nul", Level::Warning,
          "line " + std::to_string(entry.line) + " holds a NUL byte: the plug-in reads the name only up to it ('" + Visible(name) +
              "'); '" + Visible(rest) + "' after it is ignored. Fix: remove the NUL byte and what follows it, or write the name "
              "meant.");
    }
    Sample* record = StoredSample(name);
    ResolvedName resolved = names.Resolve(name);
    // Added even if the file turns out not to have loaded, and added again for each line that
    // names it; nothing here removes duplicates.
    if (!resolved.path.empty()) memberFiles->push_back(resolved.path);
    bool loaded = record != nullptr && record->channels != 0;
    std::string wholeList = firstFailed && firstName
                                ? " As the first member it leaves the list without a format: the whole play list fails to load and plays nothing."
                                : "";
    // Saved before the flag is cleared, as the format test below still needs it. Lines that are
    // too long or indented have already been skipped, so they do not use up the first place.
    const bool isFirst = firstName;
    firstName = false;
    MemberReport member;
    member.line = entry.line;
    member.name = name;
    // NaN marks a loudness not measured. It compares unequal even to itself, so test it with
    // std::isnan.
    member.loudnessLufs = kNoLoudness;
    if (EndsWithLower(name, ".mpl")) {
      // The store finds the list under the same spelling; SameFile also catches another spelling
      // of its path.
      const bool self = record == list || (!resolved.path.empty() && SameFile(resolved.path, path));
      Add(report, "list-member-list", Level::Error,
          lineText + (self ? " is this play list itself" : " is a play list") +
              ", and a play list cannot be a member of a play list: the game does not play it as one." + wholeList +
              " Fix: name its members here instead.");
      // The list may hold this record all the same. The cursor must then step over it, or no later
      // line would match its member.
      if (memberIndex < list->memberCount && list->members[memberIndex] == record) {
        member.inList = true;
        ++memberIndex;
      }
      report->members.push_back(member);
      continue;
    }
    if (!loaded) {
      // No file has this exact name, so likely slips are tried in turn: stray whitespace, a name
      // relative to the play list, then the same name in another format. The first that fits
      // decides the advice, and a plain missing file is what remains.
      if (resolved.path.empty()) {
        ResolvedName trimmed = names.Resolve(TrimmedName(name));
        ResolvedName local = beside.Resolve(name);
        if (HasStrayWhitespace(name) && !trimmed.path.empty()) {
          Add(report, "list-name-whitespace", Level::Error,
              lineText + " has a trailing space, a tab or a carriage return in the name, so the game looks for a file that "
              "does not exist (it plays nothing there)." + wholeList + " Fix: remove it from the line.");
          memberFiles->push_back(trimmed.path);
        } else if (!local.path.empty()) {
          Add(report, "list-relative-name", Level::Error,
              lineText + " is found only next to the play list; the game takes names from its root folder" +
                  (names.root().empty() ? std::string() : " ('" + names.root() + "')") + ", where there is no such file." +
                  wholeList + " Fix: write it as '" + NameFromRoot(local.path, names.root()) + "'.");
          memberFiles->push_back(local.path);
        } else {
          const std::string where =
              " names no file under the root folder" +
              (names.root().empty() ? std::string(" (the current folder, since no --root was given)") : std::string());
          const OtherFormat other = FindOtherFormat(names, name, resolved);
          if (other.path.empty()) {
            Add(report, "list-member-missing", Level::Error,
                lineText + where + ": it is left out." + wholeList + " Fix: correct the name or add the file" +
                    (names.root().empty() ? std::string(", or give the game's root folder with --root.") : std::string(".")));
          } else {
            // The game goes by the name's ending: a file of the same name in another format is never tried.
            const std::string file = NameFromRoot(other.path, names.root());
            // Either text may be null, so both are tested before they are compared, and the
            // comparison is of contents, not of addresses.
            const bool sameFormat = other.holds && other.named && std::string(other.holds) == other.named;
            const std::string holds = !other.holds ? std::string("is of another format")
                                      : sameFormat ? std::string("holds ") + other.holds + " under another ending"
                                                   : std::string("holds ") + other.holds + ", not the " +
                                                         (other.named ? other.named : "format") + " the name says";
            const bool oga = EndsWithLower(file, ".oga");
            const std::string ogg = file.substr(0, file.size() - 4) + ".ogg";
            // The line is brought to lower case and forward slashes to compare it with the new
            // name. A line "Snd\Hit.ogg" with "snd/hit.oga" on disk gives "snd/hit.ogg" on both
            // sides, so renaming the file is enough and the line can stay.
            std::string written = name;
            for (char& c : written) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string lowerOgg = ogg;
            for (char& c : lowerOgg) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const std::string fix =
                oga ? "rename '" + file + "' to '" + ogg + "' (the game reads .oga as WAV)" +
                          (written == lowerOgg ? std::string() : " and write the line as '" + ogg + "'")
                    : "write the line as '" + file + "'";
            Add(report, "list-member-missing", Level::Error,
                lineText + where + ": it is left out; '" + file + "', of the same name, " + holds +
                    ", and the game goes by the name's ending." + wholeList + " Fix: " + fix + ", or add the file named.");
            // back() is the problem just added, so no other Add may come between. The same facts
            // are stored apart from the message text, with null turned into an empty string.
            Problem::OtherFormat& note = report->problems.back().otherFormat;
            note.file = file;
            note.named = other.named ? other.named : "";
            note.holds = other.holds ? other.holds : "";
          }
        }
      } else {
        // The name does lead to a file, but the store has no record with channels for it, so the
        // fault lies in the file and not in the line.
        Add(report, "list-member-refused", Level::Error,
            lineText + " is refused by the plug-in (its own row tells why): it is left out." + wholeList +
                " Fix: repair the file (`velt-play fix` for WAV files).");
      }
      report->members.push_back(member);
      continue;
    }
    member.format = FormatText(record->rate, record->channels, record->bits);
    // From here the record is loaded. If it is not the member under the cursor, the branches below
    // find the reason: the list is full, or the format differs.
    if (memberIndex < list->memberCount && list->members[memberIndex] == record) {
      member.inList = true;
      ++memberIndex;
      if (firstMemberName.empty()) firstMemberName = name;
      if (resolved.caseDiffers) {
        Add(report, "list-name-case", Level::Warning,
            lineText + " is spelled '" + resolved.onDisk + "' on disk: Windows finds it, a case-sensitive file system "
            "(or an archive the game reads with exact names) does not. Fix: write the name as on disk.");
      }
      if (HasStrayWhitespace(name)) {
        Add(report, "list-name-whitespace", Level::Warning,
            lineText + " ends in a space or holds a tab, and a file of exactly that name exists: it plays, but the name is "
            "easy to break. Fix: rename the file and the line.");
      }
    } else if (memberIndex >= kMaxMembers) {
      // Tested before the format, so a loadable name after the 64th member counts as dropped
      // whatever its format.
      droppedLines.push_back(entry.line);
    } else if (!firstFailed && first != nullptr && !isFirst) {
      Add(report, "list-member-format", Level::Error,
          lineText + " is " + member.format + " but the first member ('" + firstMemberName + "') is " +
              FormatText(first->rate, first->channels, first->bits) +
              ": the plug-in leaves it out (\"Sample format differs from the first play list sample\"). Fix: convert "
              "it to the first member's format (sox IN.wav -b 16 -r " + std::to_string(first->rate) + " -c " +
              std::to_string(first->channels) + " OUT.wav), or start the list with a member of the format meant.");
    }
    report->members.push_back(member);
  }
  if (!droppedLines.empty()) {
    // The sum counts members kept and names dropped: with 70 loadable names of one format, 6 are
    // dropped and the message says 70.
    Add(report, "list-too-many", Level::Error,
        "it names " + std::to_string(kMaxMembers + static_cast<std::int32_t>(droppedLines.size())) +
            " members; the plug-in keeps the first 64 and drops the rest without a word (from line " +
            std::to_string(droppedLines.front()) + " on). Fix: split it into two play lists.");
  }
  std::string tailText;
  // Blanks and line ends alone are no loss. A list ending in CR LF regularly leaves its last LF
  // here, and that must not raise a warning.
  for (char c : tail) {
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') tailText += c;
  }
  if (!tailText.empty()) {
    Add(report, "list-tail-ignored", Level::Warning,
        "the file ends in '" + Visible(tail) + "', 4 bytes or fewer after the last line end: the plug-in does not read "
        "them. Fix: remove them, or end the list with the full name.");
  }
  // The first name's own problem already says that the whole list fails, and kept remains
  // "refused".
  if (firstFailed) return;
  report->kept = "list of " + std::to_string(list->memberCount);
  if (list->memberCount == 0) {
    Add(report, "list-empty", Level::Error,
        "it has no member: the play list loads but plays nothing. Fix: name at least one sound file in it, each on a "
        "line of its own that does not begin with a blank.");
    return;
  }
  CheckListAudio(report, list, options);
}

}  // namespace checks
}  // namespace velt_play
