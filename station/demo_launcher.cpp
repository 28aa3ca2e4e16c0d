// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demo_launcher.h"

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <filesystem>
#include <memory>

#include "child_process.h"
#include "sample_tree.h"
#include "usb_testbed_environment.h"
#include "vdevice_process.h"

namespace fs = std::filesystem;

namespace station {
namespace {

constexpr int kReadySeconds = 30;

std::atomic<int> stop_signal{0};

void on_stop_signal(int number) { stop_signal = number; }

std::string own_program() {
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error).string();
}

std::unique_ptr<lumafex_tool::VdeviceProcess>
start_vdevice(const std::string &program, std::vector<std::string> options,
              const std::string &log) {
  options.push_back("--usb-testbed");
  try {
    return std::make_unique<lumafex_tool::VdeviceProcess>(program, options, log,
                                                          kReadySeconds);
  } catch (const lumafex_tool::UsbTestbedMissing &missing) {
    fprintf(stderr, "lumafex-station: no recovery mode in the demo: %s\n",
            missing.what());
    options.pop_back();
    return std::make_unique<lumafex_tool::VdeviceProcess>(program, options, log,
                                                          kReadySeconds);
  }
}

} // namespace

std::string find_vdevice() {
  fs::path folder = fs::path(own_program()).parent_path();
  fs::path beside = folder / "lumafex-vdevice";
  if (access(beside.c_str(), X_OK) == 0)
    return beside.string();
#ifdef STATION_BUILT_VDEVICE
  fs::path built = (folder / STATION_BUILT_VDEVICE).lexically_normal();
  if (access(built.c_str(), X_OK) == 0)
    return built.string();
#endif
  return "";
}

int run_demo(const DemoOptions &options) {
  std::string program =
      options.vdevice_program.empty() ? find_vdevice() : options.vdevice_program;
  if (program.empty()) {
    fprintf(stderr, "lumafex-station: lumafex-vdevice was not found beside "
                    "this program (Debian: the lumafex-vdevice package has "
                    "it); name it with --vdevice PATH\n");
    return 1;
  }
  QTemporaryDir temp(QDir::tempPath() + "/lumafex-station-XXXXXX");
  if (!temp.isValid()) {
    fprintf(stderr, "lumafex-station: cannot make a temporary folder: %s\n",
            qPrintable(temp.errorString()));
    return 1;
  }
  fs::path root = QFile::encodeName(temp.path()).toStdString();
  fs::path device = root / "device", crash = root / "crash-reports";
  fs::create_directory(device);
  fs::create_directory(crash);
  signal(SIGINT, on_stop_signal);
  signal(SIGTERM, on_stop_signal);
  try {
    lumafex_tool::SampleTotals sample = lumafex_tool::write_sample_tree(device);
    lumafex_tool::write_sample_crash_reports(crash);
    std::string socket = (root / "usbmuxd.sock").string();
    std::vector<std::string> vdevice_options = {
        "--socket",     socket,
        "--afc-root",   device.string(),
        "--crash-root", crash.string(),
        "--value",      "DeviceName=Lumafex Demo iPhone"};
    if (options.reply_delay_ms > 0) {
      vdevice_options.push_back("--fault");
      vdevice_options.push_back("reply-delay-ms=" +
                                std::to_string(options.reply_delay_ms));
    }
    std::unique_ptr<lumafex_tool::VdeviceProcess> vdevice = start_vdevice(
        program, vdevice_options, (root / "vdevice.log").string());
    printf("lumafex-station: a virtual phone with %lld files (%lld bytes) in "
           "%s\n",
           sample.files, sample.bytes, device.c_str());
    fflush(stdout);

    lumafex_common::ChildOptions window_options;
    window_options.environment =
        lumafex_common::usb_testbed_environment(vdevice->printed_environment());
    window_options.environment.push_back(
        {"USBMUXD_SOCKET_ADDRESS", "UNIX:" + socket});
    window_options.quit_seconds = 0; // it reads no commands
    std::vector<std::string> argv = {own_program()};
    argv.insert(argv.end(), options.window_arguments.begin(),
                options.window_arguments.end());
    lumafex_common::ChildProcess window(argv, window_options);
    // The library's lines come through the window's output; pass them on,
    // so that its pipe never fills.
    int status = -1;
    while (window.running()) {
      std::string line = window.read_line(1);
      if (!line.empty())
        printf("%s\n", line.c_str());
      fflush(stdout);
      if (stop_signal != 0)
        window.send_signal(SIGTERM);
      status = window.wait(0);
    }
    vdevice->stop();
    if (stop_signal != 0)
      return 128 + stop_signal;
    return status < 0 ? 1 : status;
  } catch (const std::exception &failure) {
    fprintf(stderr, "lumafex-station: the demo could not start: %s\n",
            failure.what());
    return 1;
  }
}

} // namespace station
