#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell::testing {

// The built tarnwell-mcp.
std::string helperExecutable();

// A child process spoken to over pipes on its standard input, output and error. The environment is this
// process's, with `environment` set on top and the names in `removed` taken out. Destruction kills and reaps
// a child that still runs.
class HelperProcess {
  public:
    HelperProcess(const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment,
                  const std::vector<std::string>& removed = {});
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    void writeLine(const std::string& line);
    void closeInput();
    // The next line of standard output without its line feed; nothing at its end or after 60 seconds.
    std::optional<std::string> readLine();
    // Everything left on standard output.
    std::string readRestOfOutput();
    // Everything on standard error, up to its end.
    std::string readError();
    // Waits for the exit: the exit status, or 128 + the signal.
    int wait();

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::string outputBuffer_;
};

}  // namespace tarnwell::testing
