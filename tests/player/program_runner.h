// Runs the velt-play program as a person would, with its output in files: in a folder of the
// test's choice, under a file-size limit, or with a signal sent once a file appears.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velt_test {

struct ProgramRun {
  int status = -1;  // the exit status; -1 when ended by a signal
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
};

struct ProgramSetup {
  std::string program = VELT_PLAY_PATH;   // the program to run
  std::string cwd;                        // empty: the test's own folder
  long long fileSizeLimitBytes = -1;      // RLIMIT_FSIZE in the child, as `ulimit -f` sets it
  std::function<void()> beforeExec;       // runs in the child, after fork, with its own pid
  std::function<bool()> sendSignalWhen;   // polled while it runs; true sends signalToSend once
  int signalToSend = SIGTERM;
  unsigned alarmSeconds = 0;              // kept across exec: a run that hangs ends as killed, not as a test that never ends
};

inline std::string ReadWhole(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

inline ProgramRun RunProgram(std::vector<std::string> args, const ProgramSetup& setup = ProgramSetup()) {
  args.insert(args.begin(), setup.program);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  // Under a file-size limit the messages go through pipes, which the limit does not touch (they
  // are short; the parent reads them once the child is done).
  const bool piped = setup.fileSizeLimitBytes >= 0;
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (piped && (pipe(outPipe) != 0 || pipe(errPipe) != 0)) return ProgramRun();
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    dup2(piped ? outPipe[1] : fileno(out), 1);
    dup2(piped ? errPipe[1] : fileno(err), 2);
    if (piped) {
      for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    }
    if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(126);
    if (setup.fileSizeLimitBytes >= 0) {
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(setup.fileSizeLimitBytes);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (setup.alarmSeconds > 0) alarm(setup.alarmSeconds);
    if (setup.beforeExec) setup.beforeExec();
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  bool reaped = false;
  if (setup.sendSignalWhen) {
    bool sent = false;
    // Bounded: 60 s of polling at most, then the child is waited for as it is.
    for (int i = 0; i < 60000 && !reaped; ++i) {
      if (waitpid(child, &status, WNOHANG) == child) {
        reaped = true;
        break;
      }
      if (!sent && setup.sendSignalWhen()) {
        kill(child, setup.signalToSend);
        sent = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (!reaped) waitpid(child, &status, 0);
  if (piped) {
    close(outPipe[1]);
    close(errPipe[1]);
    for (auto [fd, file] : {std::pair<int, std::FILE*>{outPipe[0], out}, std::pair<int, std::FILE*>{errPipe[0], err}}) {
      char buffer[4096];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) std::fwrite(buffer, 1, static_cast<std::size_t>(n), file);
      close(fd);
    }
  }
  ProgramRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.out = ReadWhole(out);
  run.err = ReadWhole(err);
  std::fclose(out);
  std::fclose(err);
  return run;
}

}  // namespace velt_test
