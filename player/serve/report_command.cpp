// `velt-play report --root DIR --out report.html`: the page of velt-play serve for the whole folder
// as one file that needs no server (the check, the cue files and the names in it), for a build
// machine to keep.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "player/cli/commands.h"
#include "player/cli/option_reader.h"
#include "player/serve/content_view.h"
#include "player/serve/page_assets.h"
#include "player/session/output_file.h"

namespace velt_play {
namespace {

std::string ReportUsage() {
  return "usage: velt-play report [--root DIR] --out FILE.html [--force]\n"
         "Checks every sound file, play list and cue file under DIR through the plug-in, as velt-play serve does, and\n"
         "writes its page as one self-contained HTML file: the tree with every verdict, code and message, the filter\n"
         "and the game's view of names. It holds no audio: play the files with velt-play serve.\n"
         "Exit status 0: written, no errors; 1: written, the folder has errors; 2: usage error; 3: FILE not written.\n"
         "\n"
         "  --root DIR      the game folder (default: the current folder)\n"
         "  --out FILE      the page to write (through a temporary file beside it, renamed when complete)\n"
         "  --force, -y     replace an existing FILE\n";
}

std::string Asset(const char* path) {
  const PageAsset* asset = FindPageAsset(path);
  return asset == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(asset->data), asset->size);
}

// Inside a <script>, "</" would end it early.
std::string ScriptSafe(std::string text) {
  for (std::size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 3)) text.replace(at, 2, "<\\/");
  return text;
}

}  // namespace

int RunReport(const std::vector<std::string>& args) {
  std::string root;
  std::string out;
  OutputRules rules;
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "velt-play report: %s\n(velt-play report --help lists the options)\n", message.c_str());
    return kExitUsage;
  };
  OptionReader words(args, {"--root", "--out", "--force", "--help"});
  while (words.Next()) {
    if (words.AtOperand()) return usage("unexpected argument '" + words.Word() + "' (the folder goes after --root)");
    bool ok = true;
    if (words.Is("--help") || words.Is("-h")) {
      std::fputs(ReportUsage().c_str(), stdout);
      return kExitDone;
    } else if (words.Is("--root")) {
      ok = words.Text("a folder", &root);
    } else if (words.Is("--out")) {
      ok = words.Text("a file name", &out);
    } else if (words.Is("--force") || words.Is("-y")) {
      ok = words.Flag(&rules.force);
    } else {
      ok = words.Unknown();
    }
    if (!ok) return usage(words.Error());
  }
  if (out.empty()) return usage("name the page to write with --out FILE.html");
  std::error_code ec;
  if (!std::filesystem::is_directory(root.empty() ? "." : root, ec)) return usage("--root '" + root + "' is not a folder");
  std::string error;
  // A page, like a picture: never under a sound file's name.
  if (!CheckOutputPath(out, OutputKind::Png, rules, &error)) return usage(error);

  const ContentView view = BuildContentView(root);
  std::string page = Asset("/");
  auto inline_ = [&](const std::string& tag, const std::string& replacement) {
    const std::size_t at = page.find(tag);
    if (at != std::string::npos) page.replace(at, tag.size(), replacement);
  };
  inline_("<link rel=\"stylesheet\" href=\"/style.css\">", "<style>\n" + Asset("/style.css") + "</style>");
  inline_("<script src=\"/wavesurfer.min.js\"></script>", "");
  inline_("<script src=\"/regions.min.js\"></script>", "");
  inline_("<script src=\"/app.js\"></script>",
          "<script>window.VELT_REPORT = " + ScriptSafe(view.tree.dump()) + ";</script>\n<script>\n" + ScriptSafe(Asset("/app.js")) +
              "</script>");

  OutputFile file;
  if (!file.Create(out, &error)) {
    std::fprintf(stderr, "velt-play report: %s\n", error.c_str());
    return kExitWrite;
  }
  std::fwrite(page.data(), 1, page.size(), file.Stream());
  if (!file.Commit(&error)) {
    std::fprintf(stderr, "velt-play report: %s\n", error.c_str());
    return kExitWrite;
  }
  const nlohmann::json& check = view.tree["check"];
  std::printf("wrote %s: %zu files, %d errors, %d warnings (no audio: velt-play serve plays them)\n", out.c_str(),
              view.files.size(), check["errors"].get<int>(), check["warnings"].get<int>());
  return check["errors"].get<int>() > 0 ? kExitContent : kExitDone;
}

}  // namespace velt_play
