#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "driver/report.h"
#include "probe/arguments.h"
#include "probe/round.h"

// Exit status 0: a complete round. 1: a pass whose result differs from the baseline's, a
// write error, or a failure of the round. 2: a usage error. Each is named in one line, with
// what it quotes made safe for a terminal.
int main(int argc, char** argv) {
  using splitbench::probe::Settings;
  using splitbench::probe::terminalSafe;
  // A file size limit (ulimit -f) makes a write fail with EFBIG, named as a write error,
  // instead of ending the probe by SIGXFSZ in the middle of a line.
  std::signal(SIGXFSZ, SIG_IGN);
  Settings settings;
  try {
    settings = splitbench::probe::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const splitbench::probe::UsageError& error) {
    std::cerr << "splitbench-probe: " << terminalSafe(error.what())
              << " (try splitbench-probe --help)" << std::endl;
    return 2;
  }
  try {
    if (settings.help || settings.version) {
      splitbench::printPrompt(settings.help ? splitbench::probe::usageText()
                                            : "splitbench-probe " SPLITBENCH_VERSION "\n");
      if (splitbench::outputError() != 0) {
        throw std::runtime_error("write error: " +
                                 std::generic_category().message(splitbench::outputError()));
      }
      return EXIT_SUCCESS;
    }
    return splitbench::probe::runRound(settings, SPLITBENCH_VERSION);
  } catch (const std::exception& error) {
    std::cerr << "splitbench-probe: " << terminalSafe(error.what()) << std::endl;
    return EXIT_FAILURE;
  }
}
