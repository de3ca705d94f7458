// Runs a command through the shell as a user would, and reads what it printed.
#ifndef SPLITBENCH_TESTS_SHELL_RUN_H_
#define SPLITBENCH_TESTS_SHELL_RUN_H_

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

struct ShellRun {
  int exitStatus;  // as the shell gives it: 128 + the signal when one ended the command
  std::string out;
  std::string err;
};

inline std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs `exec HEAD </dev/null >OUT 2>ERR TAIL`: TAIL may redirect again (standard input from
// a file, standard output to /dev/full). OUT and ERR are files of the running case's own,
// since cases, and builds, may run at once.
inline ShellRun runInShell(const std::string& head, const std::string& tail = "") {
  std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '_');
  const std::string base =
      testing::TempDir() + "splitbench_" + std::to_string(getpid()) + "_" + name;
  const std::string outPath = base + ".out";
  const std::string errPath = base + ".err";
  const std::string command =
      "exec " + head + " </dev/null >'" + outPath + "' 2>'" + errPath + "' " + tail;
  const int status = std::system(command.c_str());  // NOLINT(concurrency-mt-unsafe): one at a time
  ShellRun run{WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status),
               readFile(outPath), readFile(errPath)};
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return run;
}

#endif  // SPLITBENCH_TESTS_SHELL_RUN_H_
