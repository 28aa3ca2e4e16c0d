// SPDX-License-Identifier: LGPL-2.1-or-later
#include "vdevice_process.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace lumafex_tool {
namespace {

constexpr char kProgramName[] = "lumafex-vdevice";

// Starts the program, a failure to do so told as the tool tells any.
lumafex_common::ChildProcess start(const std::string &program,
                                   const std::vector<std::string> &arguments,
                                   const std::string &log_path) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  lumafex_common::ChildOptions options;
  options.own_process_group = true;
  options.stderr_path = log_path;
  options.quit_seconds = 5;
  options.terminate_seconds = 3;
  try {
    return lumafex_common::ChildProcess(argv, options);
  } catch (const std::runtime_error &error) {
    throw ToolFailure(error.what());
  }
}

// Why the program said it has no USB testbed: its last line of error
// output, without the program's name in front.
std::string usb_testbed_cause(const std::string &log_path) {
  std::ifstream log(log_path);
  std::string line, last;
  while (std::getline(log, line))
    if (!line.empty())
      last = line;
  const std::string prefix = std::string(kProgramName) + ": ";
  if (last.compare(0, prefix.size(), prefix) == 0)
    last.erase(0, prefix.size());
  return last.empty() ? "it gave no reason" : last;
}

} // namespace

std::string find_vdevice_program() {
  std::error_code error;
  std::filesystem::path self =
      std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return "";
  std::filesystem::path directory = self.parent_path();
  const std::filesystem::path candidates[] = {
      directory / kProgramName,                    // installed: bin/
      directory / ".." / "vdevice" / kProgramName, // build tree
  };
  for (const std::filesystem::path &candidate : candidates)
    if (access(candidate.c_str(), X_OK) == 0)
      return std::filesystem::weakly_canonical(candidate, error).string();
  return "";
}

VdeviceProcess::VdeviceProcess(const std::string &program,
                               const std::vector<std::string> &arguments,
                               const std::string &log_path, int ready_seconds)
    : child_(start(program, arguments, log_path)) {
  // A virtual device that has quit must not end this tool with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);

  std::string line = lumafex_common::read_start_lines(child_, ready_seconds,
                                                      &printed_environment_);
  if (line != "ready") {
    if (line.empty() &&
        child_.wait(ready_seconds) == lumafex_common::kExitNoUsbTestbed)
      throw UsbTestbedMissing(usb_testbed_cause(log_path));
    child_.stop();
    throw ToolFailure(program + " did not get ready (see " + log_path + ")");
  }
}

VdeviceProcess::~VdeviceProcess() = default;

std::string VdeviceProcess::command(const std::string &line,
                                    int timeout_seconds) {
  return child_.command(line, timeout_seconds);
}

bool VdeviceProcess::stop() { return child_.stop(); }

} // namespace lumafex_tool
