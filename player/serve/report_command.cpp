// `velt-play report --root DIR --out report.html`: the page of velt-play serve for the whole folder
// as one file that needs no server (the check, the cue files and the names in it), for a build
// machine to keep.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "player/cli/commands.h"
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
    std::fprintf(stderr, "velt-play report: %s\nrun `velt-play report --help` for the options\n", message.c_str());
    return kExitUsage;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool hasValue = false;
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      hasValue = true;
    }
    auto next = [&]() {
      if (!hasValue && i + 1 < args.size()) value = args[++i], hasValue = true;
      return hasValue && !value.empty();
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(ReportUsage().c_str(), stdout);
      return kExitDone;
    } else if (arg == "--root") {
      if (!next()) return usage("--root needs a folder");
      root = value;
    } else if (arg == "--out") {
      if (!next()) return usage("--out needs a file name");
      out = value;
    } else if ((arg == "--force" || arg == "-y") && !hasValue) {
      rules.force = true;
    } else {
      return usage((arg.size() > 1 && arg[0] == '-' ? "unknown option '" : "unexpected argument '") + args[i] + "'");
    }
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
