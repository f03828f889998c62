// `velt-play serve`: parses the command line, starts the server, prints where it is.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "player/cli/commands.h"
#include "host/utf8_path.h"
#include "player/cli/option_reader.h"
#include "player/cli/options.h"
#include "player/serve/server.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace velt_play {
namespace {

// Help text for RunServe, which prints it on standard output for --help. A new option needs a line
// here, its name in the OptionReader list and a branch in the parsing loop.
std::string ServeUsage() {
  return "usage: velt-play serve [--root DIR] [--port N] [--open] [--backup DIR]\n"
         "Serves a page of the game folder on 127.0.0.1 (never another address): every sound file, play list and cue\n"
         "file with check's verdict, and each one playable as the plug-in renders it. Prints the page's address,\n"
         "which carries the token that repairs from the page need, and answers until Ctrl-C.\n"
         "Exit status 0: stopped; 1: the server could not start; 2: usage error.\n"
         "\n"
         "  --root DIR             the game folder (default: the current folder)\n"
         "  --port N               listen on port N (default: a free one)\n"
         "  --open                 open the page in the system's browser\n"
         "  --backup DIR           let the page repair files as fix --in-place does (refused WAVs mended, .oga\n"
         "                         renamed with the lists and cue files naming it), each original copied into DIR\n"
         "                         first (outside the game folder; without it the page repairs nothing)\n"
         "  --stop-after S         stop after S seconds (for scripts and tests)\n"
         "  --max-requests N       stop after answering N requests (for scripts and tests)\n"
         "  --hold-check N         the first check waits after N files until a line comes on standard input, so\n"
         "                         a test sees the page while the check runs (for tests)\n"
         "  --quiet                print only the address\n";
}

void OpenBrowser(const std::string& url) {
#ifdef _WIN32
  // The result is dropped: the server runs on whether or not a browser opens.
  ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
#else
  // The address holds only letters, digits and ":/.#=": nothing a shell would read.
  const std::string command = "xdg-open '" + url + "' >/dev/null 2>&1 &";
  // The & at the end of the command lets the shell return at once, so a browser that stays in the
  // foreground does not hold back server.Run().
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "velt-play serve: could not start a browser\n");
#endif
}

}  // namespace

int RunServe(const std::vector<std::string>& args) {
  ServeOptions options;
  bool open = false;
  bool quiet = false;
  // Returns the exit status as well as printing, so each failed check can end the command with one
  // return statement.
  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "velt-play serve: %s\n(velt-play serve --help lists the options)\n", message.c_str());
    return kExitUsage;
  };
  OptionReader words(args, {"--root", "--port", "--backup", "--open", "--quiet", "--stop-after", "--max-requests", "--hold-check", "--help"});
  while (words.Next()) {
    if (words.AtOperand()) return usage("unexpected argument '" + words.Word() + "' (the folder goes after --root)");
    // A branch that cannot take its value leaves ok false, and the one test at the loop's end
    // reports words.Error() for all of them.
    bool ok = true;
    double seconds = 0.0;
    if (words.Is("--help") || words.Is("-h")) {
      std::fputs(ServeUsage().c_str(), stdout);
      return kExitDone;
    } else if (words.Is("--open")) {
      ok = words.Flag(&open);
    } else if (words.Is("--quiet")) {
      ok = words.Flag(&quiet);
    } else if (words.Is("--root")) {
      ok = words.Text("a folder", &options.root);
    } else if (words.Is("--backup")) {
      ok = words.Text("a folder", &options.backupDir);
    } else if (words.Is("--port")) {
      // Port 0 is allowed and is the same as leaving the choice to the system: Bind then asks for
      // any free port.
      std::int32_t port = 0;
      ok = words.Whole("a port number", 0, 65535, &port);
      options.port = port;
    } else if (words.Is("--stop-after")) {
      // Run takes only values above 0 as a bound, so 0 would mean no limit.
      ok = words.NumberAbove("seconds", 0.0, &seconds);
      options.stopAfterSeconds = seconds;
    } else if (words.Is("--max-requests")) {
      std::int32_t count = 0;
      ok = words.Whole("a whole number", 1, INT32_MAX, &count);
      options.maxRequests = count;
    } else if (words.Is("--hold-check")) {
      std::int32_t files = 0;
      ok = words.Whole("a count of files", 1, INT32_MAX, &files);
      // Called after each file a check reports. With --hold-check 3 only the call for check 1 and
      // file 3 blocks in fgets; file 2, file 4 and the later checks pass straight through. The
      // count is captured by value because the local is gone once this branch ends.
      options.checkHook = [files](std::int64_t check, std::size_t filesChecked) {
        if (check != 1 || filesChecked != static_cast<std::size_t>(files)) return;
        char line[256];
        if (std::fgets(line, sizeof line, stdin) == nullptr) return;  // no input: nothing to wait for
      };
    } else {
      ok = words.Unknown();
    }
    if (!ok) return usage(words.Error());
  }
  // With the error_code overload a folder that cannot be looked at counts as no folder, and no
  // exception is thrown.
  std::error_code ec;
  const std::string root = options.root.empty() ? "." : options.root;
  if (!std::filesystem::is_directory(velt_host::PathOf(root), ec)) return usage("--root '" + root + "' is not a folder");
  if (!options.backupDir.empty()) {
    // Backups among the content would be checked and listed as game files.
    const std::filesystem::path base = std::filesystem::weakly_canonical(velt_host::PathOf(root), ec);
    // weakly_canonical resolves links and dots in the part of the path that exists, so the backup
    // folder need not exist yet.
    const std::filesystem::path backup = std::filesystem::weakly_canonical(velt_host::PathOf(options.backupDir), ec);
    // With the game in /music, a backup folder /music/old gives "old" and /music itself gives ".",
    // both refused, while /backup gives "../backup" and passes. An empty result means there is no
    // relative path, as between two Windows drives, and passes too.
    const std::string relative = backup.lexically_relative(base).generic_u8string();
    if (!relative.empty() && relative.rfind("..", 0) != 0) {
      return usage("--backup '" + options.backupDir + "' lies inside the game folder: name a folder outside it");
    }
  }

  ContentServer server(options);
  std::string error;
  // Bind comes before the address is built, because with port 0 the real port is known only
  // afterwards.
  if (!server.Bind(&error)) {
    std::fprintf(stderr, "velt-play serve: %s\n", error.c_str());
    return kExitContent;
  }
  // Browsers keep the part after # to themselves, so the token is not sent with the request for
  // the page.
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/#token=" + server.token();
  std::printf("velt-play serve: %s\n", url.c_str());
  if (!quiet) {
    std::printf("  game folder   %s\n  repair token  %s (only POST requests carrying it change files)\n",
                std::filesystem::absolute(velt_host::PathOf(root), ec).u8string().c_str(), server.token().c_str());
    std::printf("  backups       %s\n  Ctrl-C stops\n",
                options.backupDir.empty() ? "none: the page repairs nothing (--backup DIR)" : options.backupDir.c_str());
  }
  // Run blocks from here on, and output to a pipe is buffered, so a script waiting for the address
  // would not see it without this flush.
  std::fflush(stdout);
  if (open) OpenBrowser(url);
  server.Run();
  return kExitDone;
}

}  // namespace velt_play
