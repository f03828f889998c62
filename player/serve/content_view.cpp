#include "player/serve/content_view.h"
#include "host/utf8_path.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "player/content/check.h"
#include "player/cli/cue_file.h"
#include "player/cli/names.h"
#include "player/session/output_file.h"

namespace velt_play {
namespace {

namespace fs = std::filesystem;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

std::string FromRoot(const fs::path& file, const fs::path& base) {
  std::error_code ec;
  return fs::absolute(file, ec).lexically_normal().lexically_relative(base).generic_u8string();
}

std::string SlashSeparated(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

struct Reference {
  std::string from;  // the play list or cue file naming it
  int line = 0;
  std::string name;  // as written there
  std::string file;  // the file it reaches, from the root; empty when none
  bool caseDiffers = false;
  const char* named = nullptr;  // the format the name's ending says
  std::string otherFile;        // a file of another format than the name says: the one named, or one beside it
  const char* holds = nullptr;  // what otherFile holds
};

// Looks a name up as the game does; a name that reaches nothing, or a file whose bytes are not the
// format its ending says, is looked at for the file of another format it most likely meant.
Reference MakeReference(const std::string& from, int line, const std::string& name, const FileNames& names,
                        const fs::path& base) {
  Reference ref;
  ref.from = from;
  ref.line = line;
  ref.name = name;
  ResolvedName resolved = names.Resolve(name);
  if (!resolved.path.empty()) ref.file = FromRoot(velt_host::PathOf(resolved.path), base);
  ref.caseDiffers = resolved.caseDiffers;
  const OtherFormat other = FindOtherFormat(names, name, resolved);
  ref.named = other.named;
  if (!other.path.empty()) ref.otherFile = FromRoot(velt_host::PathOf(other.path), base);
  ref.holds = other.holds;
  return ref;
}

fs::path RootFolder(const std::string& root) {
  std::error_code ec;
  fs::path base = fs::absolute(root.empty() ? fs::path(".") : velt_host::PathOf(root), ec).lexically_normal();
  if (base.filename().empty()) base = base.parent_path();  // "game/" names the folder "game"
  return base;
}

}  // namespace

std::string ContentRootName(const std::string& root) { return RootFolder(root).filename().u8string(); }

ContentView BuildContentView(const std::string& root, const ContentProgress& progress) {
  std::error_code ec;
  const fs::path base = RootFolder(root);
  const FileNames names(root);
  // What each play list names, looked up as soon as the list is checked.
  std::vector<Reference> references;
  CheckOptions options;
  options.root = root;
  options.onChecked = [&](const FileReport& report, std::size_t filesFound) {
    std::vector<std::string> named;
    for (const MemberReport& member : report.members) {
      references.push_back(MakeReference(report.file, member.line, member.name, names, base));
      if (!references.back().file.empty()) named.push_back(references.back().file);
    }
    if (progress.onChecked) progress.onChecked(report, filesFound, named);
  };
  std::vector<std::string> missing;
  std::vector<std::string> skipped;
  std::vector<FileReport> reports = CheckPaths({root.empty() ? std::string(".") : root}, options, &missing, &skipped);
  std::sort(skipped.begin(), skipped.end());

  ContentView view;
  for (const FileReport& report : reports) view.files.push_back(report.file);

  // Cue files: their sound lines name files as play lists do.
  std::vector<std::string> cueFiles;
  for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && Lower(it->path().extension().u8string()) == ".cues") {
      cueFiles.push_back(FromRoot(it->path(), base));
    }
  }
  std::sort(cueFiles.begin(), cueFiles.end());
  nlohmann::json cues = nlohmann::json::array();
  for (const std::string& cue : cueFiles) {
    CueScript script;
    CueError error;
    nlohmann::json entry = {{"file", cue}, {"kind", "cues"}};
    if (ParseCueFile((base / velt_host::PathOf(cue)).u8string(), names, &script, &error)) {
      entry["verdict"] = "ok";
      entry["problems"] = nlohmann::json::array();
      entry["sounds"] = script.sounds.size();
      entry["events"] = script.events.size();
      for (const CueSound& sound : script.sounds) {
        references.push_back(MakeReference(cue, sound.line, sound.file, names, base));
      }
    } else {
      error.file = cue;
      entry["verdict"] = "error";
      entry["problems"] = nlohmann::json::array(
          {{{"code", "cue-error"}, {"level", "error"}, {"line", error.line}, {"column", error.column},
            {"message", error.Format()}}});
    }
    cues.push_back(entry);
    view.files.push_back(cue);
  }

  // The game's view of names.
  std::map<std::string, std::set<std::string>> referencedBy;
  std::map<std::string, std::set<std::string>> spellings;
  nlohmann::json refs = nlohmann::json::array();
  for (const Reference& ref : references) {
    // Another format first: the game refuses such a file, or finds nothing, whatever the case.
    const char* problem = !ref.otherFile.empty() ? "format" : ref.file.empty() ? "missing" : ref.caseDiffers ? "case" : nullptr;
    const auto text = [](const char* value) { return value == nullptr ? nlohmann::json(nullptr) : nlohmann::json(value); };
    nlohmann::json otherFormat = nullptr;
    if (!ref.otherFile.empty()) {
      otherFormat = {{"named", text(ref.named)}, {"file", ref.otherFile}, {"holds", text(ref.holds)}};
    }
    refs.push_back({{"from", ref.from},
                    {"line", ref.line},
                    {"name", ref.name},
                    {"file", ref.file.empty() ? nlohmann::json(nullptr) : nlohmann::json(ref.file)},
                    {"problem", text(problem)},
                    {"other_format", otherFormat}});
    if (ref.file.empty()) continue;
    referencedBy[ref.file].insert(ref.from);
    spellings[ref.file].insert(SlashSeparated(ref.name));
  }
  nlohmann::json unreferenced = nlohmann::json::array();
  for (const FileReport& report : reports) {
    if (report.kind != "list" && referencedBy.count(report.file) == 0) unreferenced.push_back(report.file);
  }
  nlohmann::json twoSpellings = nlohmann::json::array();
  for (const auto& [file, written] : spellings) {
    if (written.size() > 1) twoSpellings.push_back({{"file", file}, {"names", written}});
  }
  nlohmann::json by = nlohmann::json::object();
  for (const auto& [file, from] : referencedBy) by[file] = from;

  view.tree = {{"root", ContentRootName(root)},
               {"check", nlohmann::json::parse(FormatJsonSummary(reports, skipped))},
               {"cues", cues},
               {"names", {{"references", refs}, {"referenced_by", by}, {"unreferenced", unreferenced},
                          {"spellings", twoSpellings}}}};
  // Told before the files' entries are put together: a page showing them as they were checked needs only this.
  if (progress.onRest) progress.onRest(view.tree);
  view.tree["check"] = nlohmann::json::parse(FormatJson(reports, skipped));
  return view;
}

}  // namespace velt_play
