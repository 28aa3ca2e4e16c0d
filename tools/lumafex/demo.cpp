// SPDX-License-Identifier: LGPL-2.1-or-later
// lumafex demo: the typical road of a host, in front of the user, against a
// virtual device serving a sample tree. Needs no hardware and leaves
// nothing behind, also when interrupted.
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Lumafex.h"
#include "commands.h"
#include "device_info.h"
#include "interrupts.h"
#include "manager_handle.h"
#include "private_usbmuxd.h"
#include "result_text.h"
#include "sample_tree.h"
#include "temp_directory.h"
#include "tool_failure.h"
#include "transfer.h"
#include "units.h"
#include "usb_testbed_environment.h"
#include "vdevice_process.h"

namespace fs = std::filesystem;

namespace lumafex_tool {
namespace {

constexpr int kReadySeconds = 30;
constexpr std::chrono::seconds kEventWait(30);
constexpr char kUploadPath[] = "/Uploaded";
const char *const kShownProperties[] = {"DeviceName", "ProductType",
                                        "ProductVersion", "UniqueDeviceID"};

// Thrown at the next step once Ctrl-C has been caught.
struct Interrupted {};

void stop_if_interrupted() {
  if (interrupted())
    throw Interrupted{};
}

class Narrator {
public:
  explicit Narrator(FILE *out) : out_(out) {}

  void line(const std::string &text) {
    fprintf(out_, "%s\n", text.c_str());
    fflush(out_);
  }
  void step(const char *name, const std::string &text) {
    char heading[32];
    snprintf(heading, sizeof heading, "%2d. %-12s", ++steps_, name);
    line(std::string("  ") + heading + " " + text);
  }
  // A further line of the current step, aligned under its text.
  void detail(const std::string &text) { line(std::string(19, ' ') + text); }

private:
  FILE *out_;
  int steps_ = 0;
};

std::string totals_words(long long bytes, long long files,
                         long long directories) {
  return format_bytes(bytes) + " (" + group_digits(bytes) + " bytes), " +
         group_digits(files) + " files, " + group_digits(directories) +
         " directories";
}

void *wait_for_event(DeviceWatcher &watcher, int code) {
  auto deadline = DeviceWatcher::Clock::now() + kEventWait;
  while (true) {
    std::optional<WatchedEvent> event = watcher.next_event(deadline);
    stop_if_interrupted();
    if (!event)
      throw ToolFailure(std::string("no ") + event_name(code) +
                        " came from the virtual device");
    if (event->code == code)
      return event->device;
  }
}

struct Moved {
  long long bytes = 0;
  long long files = 0;
  double seconds = 0.0;
};

Moved copy_tree(Narrator &narrator, ToolSession &session, TransferKind kind,
                void *connection, const std::string &source,
                const std::string &destination) {
  const char *label =
      kind == TransferKind::download_tree ? "download" : "upload";
  narrator.step(label, std::string(call_name(call_of(kind))) + "(\"" + source +
                           "\" -> \"" + destination + "\")");
  TransferOutcome outcome =
      run_transfer(kind, connection, source, destination,
                   session.progress_terminal(), std::string(19, ' ') + label);
  stop_if_interrupted();
  if (outcome.result != 0)
    throw ToolFailure(describe_result(call_of(kind), outcome.result));
  narrator.detail(group_digits(outcome.files) + " files, " +
                  format_bytes(outcome.bytes) + " in " +
                  format_seconds(outcome.seconds) + " (" +
                  format_rate(outcome.bytes, outcome.seconds) + ")");
  return Moved{outcome.bytes, outcome.files, outcome.seconds};
}

void expect_identical(Narrator &narrator, const fs::path &expected,
                      const fs::path &actual) {
  std::string difference = compare_trees(expected, actual);
  if (!difference.empty())
    throw ToolFailure("the copy is not identical: " + difference);
  narrator.detail("identical to the source, byte for byte");
}

// The virtual device with its USB testbed, for the recovery round trip;
// where that cannot be had, without it, and `no_testbed` says why.
std::unique_ptr<VdeviceProcess> start_vdevice(const std::string &program,
                                              std::vector<std::string> options,
                                              const std::string &log,
                                              std::string *no_testbed) {
  options.push_back("--usb-testbed");
  try {
    return std::make_unique<VdeviceProcess>(program, options, log,
                                            kReadySeconds);
  } catch (const UsbTestbedMissing &missing) {
    *no_testbed = missing.what();
    options.pop_back();
    return std::make_unique<VdeviceProcess>(program, options, log,
                                            kReadySeconds);
  }
}

// The script that runs a real usbmuxd privately (`demo --usbmuxd`), from
// the source tree; "" without the option.
std::string demo_daemon_script(
    const std::optional<lumafex_common::UsbmuxDaemon> &daemon) {
  if (!daemon)
    return "";
  const char *script = getenv("LUMAFEX_USBMUXD_SCRIPT");
  if (script == nullptr || *script == '\0')
    throw ToolFailure("--usbmuxd runs the daemon with the source tree's "
                      "scripts/usbmuxd-private.sh: run scripts/demo.sh "
                      "--usbmuxd " +
                      std::string(lumafex_common::usbmux_daemon_name(*daemon)) +
                      ", or name the script in LUMAFEX_USBMUXD_SCRIPT");
  return script;
}

// The daemon on the virtual device's USB testbed, with its socket and pair
// records in `folder`.
std::unique_ptr<lumafex_common::PrivateUsbmuxd>
start_demo_daemon(const std::string &script, lumafex_common::UsbmuxDaemon daemon,
                  const fs::path &folder, const VdeviceProcess &vdevice,
                  const std::string &no_testbed) {
  if (!no_testbed.empty())
    throw ToolFailure("--usbmuxd needs the virtual device's USB testbed: " +
                      no_testbed);
  fs::create_directory(folder);
  try {
    auto usbmuxd = std::make_unique<lumafex_common::PrivateUsbmuxd>(
        script, daemon, folder.string(), vdevice.printed_environment(),
        std::vector<std::string>{"-v"});
    // The phone trusts this computer at once; the daemon's preflight pairs
    // it before the demo brings it up, as on a user's machine.
    usbmuxd->await_records(1, kReadySeconds);
    return usbmuxd;
  } catch (const std::runtime_error &why) {
    throw ToolFailure(std::string("--usbmuxd: ") + why.what());
  }
}

// This tool's own `recovery exit`, run as a host of its own in the USB
// testbed's environment, which libusb needs from a process's start (this
// one started without it); what it said.
std::string exit_recovery_in_a_host(const VdeviceProcess &vdevice) {
  std::error_code error;
  std::string self = fs::read_symlink("/proc/self/exe", error).string();
  if (error)
    throw ToolFailure("cannot find this program to start it again");
  lumafex_common::ChildOptions options;
  options.own_process_group = true; // Ctrl-C is this process's to handle
  options.quit_seconds = 0;         // it reads no commands
  options.environment =
      lumafex_common::usb_testbed_environment(vdevice.printed_environment());
  lumafex_common::ChildProcess host(
      {self, "-w", std::to_string(kEventWait.count()), "recovery", "exit"},
      options);
  std::string said;
  // A second at a time, so that Ctrl-C is heard while it waits.
  for (long waited = 0; said.empty() && waited <= kEventWait.count();
       ++waited) {
    said = host.read_line(1);
    stop_if_interrupted();
  }
  if (host.wait(kReadySeconds) != 0)
    throw ToolFailure("lumafex recovery exit did not succeed" +
                      (said.empty() ? std::string() : ": " + said));
  return said;
}

// Into recovery mode and back, as steps of their own. Without the USB
// testbed only the way in could be shown; the step says so instead.
void recovery_round_trip(Narrator &narrator, DeviceWatcher &watcher,
                         VdeviceProcess &vdevice, void *device,
                         const std::string &no_testbed) {
  if (vdevice.printed_environment().empty()) {
    narrator.step("recovery",
                  "skipped: the virtual device has no USB testbed here");
    narrator.detail(no_testbed);
    return;
  }
  int entered = intorecovery(device);
  if (entered != 0)
    throw ToolFailure(describe_result(LibraryCall::intorecovery, entered));
  void *left = wait_for_event(watcher, EVENT_DEVICE_DISCONNECT);
  narrator.step("recovery",
                describe_result(LibraryCall::intorecovery, entered) + "; " +
                    event_name(EVENT_DEVICE_DISCONNECT) +
                    (left == device ? ": the device restarts in recovery mode"
                                    : ": a device detached"));
  std::string said = exit_recovery_in_a_host(vdevice);
  narrator.step("normal mode", "recovery exit, in a host started in the USB "
                               "testbed's environment:");
  narrator.detail(said);
  void *back = wait_for_event(watcher, EVENT_DEVICE_CONNECT);
  narrator.detail(std::string(event_name(EVENT_DEVICE_CONNECT)) +
                  (back == device ? ": the same device is back in normal mode"
                                  : ": a device attached"));
}

struct DemoPaths {
  fs::path device_root;
  fs::path crash_root;
  fs::path download;
};

// `no_testbed`: why the virtual device has no USB testbed, if it has none.
void run_road(ToolSession &session, VdeviceProcess &vdevice,
              const std::string &no_testbed, const DemoPaths &paths,
              Narrator &narrator) {
  DeviceWatcher &watcher = session.watcher();

  void *device = wait_for_event(watcher, EVENT_DEVICE_CONNECT);
  narrator.step("attach", std::string(event_name(EVENT_DEVICE_CONNECT)) +
                              ": a device attached over " +
                              (IsWiFiConnect(device) ? "Wi-Fi" : "USB"));

  int connected = IOSConnect(device);
  narrator.step("bring-up",
                describe_result(LibraryCall::IOSConnect, connected));
  if (connected != 0)
    throw ToolFailure("the virtual device did not come up");
  stop_if_interrupted();

  std::vector<std::string> keys(std::begin(kShownProperties),
                                std::end(kShownProperties));
  std::vector<std::optional<std::string>> values =
      read_device_values(device, keys);
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string text = keys[i] + ": " + values[i].value_or("(no value)");
    if (i == 0)
      narrator.step("properties", text);
    else
      narrator.detail(text);
  }
  stop_if_interrupted();

  ManagerHandle files = ManagerHandle::files(device);
  AFCFileInfo_t totals;
  memset(&totals, 0, sizeof totals);
  int measured = AFCGetDirectoryInfoEx(files.get(), "/", &totals);
  if (measured != 0)
    throw ToolFailure(
        describe_result(LibraryCall::AFCGetDirectoryInfoEx, measured));
  narrator.step("tree totals", "AFCGetDirectoryInfoEx(\"/\"): " +
                                   totals_words(totals.size, totals.file_count,
                                                totals.dir_count));
  stop_if_interrupted();

  Moved down = copy_tree(narrator, session, TransferKind::download_tree,
                         files.get(), "/", paths.download.string());
  expect_identical(narrator, paths.device_root, paths.download);
  Moved up = copy_tree(narrator, session, TransferKind::upload_tree,
                       files.get(), paths.download.string(), kUploadPath);
  expect_identical(narrator, paths.download,
                   paths.device_root / (kUploadPath + 1));
  files.close();

  ManagerHandle reports = ManagerHandle::crash_reports(device);
  AFCFileInfo_t crash_totals;
  memset(&crash_totals, 0, sizeof crash_totals);
  int crash = CRASHGetDirectoryInfoEx(reports.get(), "/", &crash_totals);
  if (crash != 0 && crash != -3)
    throw ToolFailure(
        describe_result(LibraryCall::CRASHGetDirectoryInfoEx, crash));
  narrator.step("crash check",
                describe_result(LibraryCall::CRASHGetDirectoryInfoEx, crash));
  narrator.detail(group_digits(crash_totals.file_count) + " reports, " +
                  format_bytes(crash_totals.size) + " in all");
  reports.close();
  stop_if_interrupted();

  recovery_round_trip(narrator, watcher, vdevice, device, no_testbed);
  stop_if_interrupted();

  std::string answer = vdevice.command("detach");
  if (answer != "ok")
    throw ToolFailure("the virtual device did not detach: " + answer);
  void *gone = wait_for_event(watcher, EVENT_DEVICE_DISCONNECT);
  narrator.step("detach", std::string(event_name(EVENT_DEVICE_DISCONNECT)) +
                              (gone == device ? ": the same device detached"
                                              : ": a device detached"));

  long long bytes = down.bytes + up.bytes;
  double seconds = down.seconds + up.seconds;
  narrator.line("");
  narrator.line("summary: " + format_bytes(bytes) + " moved (" +
                format_bytes(down.bytes) + " down, " + format_bytes(up.bytes) +
                " up, " + group_digits(down.files + up.files) + " files) in " +
                format_seconds(seconds) + ", " + format_rate(bytes, seconds));
}

// The last lines of the virtual device's log, to explain a failure.
void show_log_tail(const fs::path &log) {
  std::ifstream file(log);
  std::vector<std::string> lines;
  std::string text;
  while (std::getline(file, text)) {
    lines.push_back(text);
    if (lines.size() > 15)
      lines.erase(lines.begin());
  }
  if (lines.empty())
    return;
  fprintf(stderr, "lumafex demo: the virtual device's last words:\n");
  for (const std::string &line : lines)
    fprintf(stderr, "  %s\n", line.c_str());
}

} // namespace

int run_demo(ToolSession &session) {
  catch_interrupts();
  std::string program = session.arguments().vdevice_program;
  if (program.empty())
    program = find_vdevice_program();
  if (program.empty())
    throw ToolFailure("lumafex-vdevice was not found beside this tool "
                      "(Debian: the lumafex-vdevice package has it); name it "
                      "with --vdevice PATH");

  Narrator narrator(session.out());
  TempDirectory temp("lumafex-demo");
  DemoPaths paths{temp.path() / "device", temp.path() / "crash-reports",
                  temp.path() / "download"};
  fs::create_directory(paths.device_root);
  fs::create_directory(paths.crash_root);
  SampleTotals sample = write_sample_tree(paths.device_root);
  SampleTotals crash = write_sample_crash_reports(paths.crash_root);
  // Quitting at once still leaves nothing behind.
  std::atomic<pid_t> vdevice_pid{-1};
  AbortAction abort_demo(
      [&vdevice_pid, &temp] {
        if (vdevice_pid > 0)
          kill(vdevice_pid, SIGKILL);
        std::error_code ignored;
        fs::remove_all(temp.path(), ignored);
      },
      "the virtual device was stopped and its files removed");
  fs::path socket = temp.path() / "usbmuxd.sock";
  fs::path log = temp.path() / "vdevice.log";
  // Through a real daemon the library talks to the daemon's socket, and the
  // virtual device's own usbmuxd listens where nobody connects.
  std::optional<lumafex_common::UsbmuxDaemon> daemon =
      lumafex_common::parse_usbmux_daemon(session.arguments().demo_usbmuxd);
  fs::path daemon_folder = temp.path() / "usbmuxd";
  std::string daemon_script = demo_daemon_script(daemon);
  fs::path library_socket = daemon ? daemon_folder / "usbmuxd" : socket;

  narrator.line("lumafex demo: libLumafex at work on a virtual device, no "
                "hardware needed");
  narrator.line("  sample tree      " +
                totals_words(sample.bytes, sample.files, sample.directories) +
                ", UTF-8 names; " + group_digits(crash.files) +
                " crash reports");
  narrator.line("  in               " + temp.path().string());

  // The library reaches usbmuxd at this address from its first call on.
  std::string address = "UNIX:" + library_socket.string();
  setenv("USBMUXD_SOCKET_ADDRESS", address.c_str(), 1);

  bool was_interrupted = false;
  std::string failure;
  {
    std::unique_ptr<VdeviceProcess> vdevice;
    std::unique_ptr<lumafex_common::PrivateUsbmuxd> usbmuxd;
    try {
      std::vector<std::string> options = {
          "--socket",     socket.string(),
          "--afc-root",   paths.device_root.string(),
          "--crash-root", paths.crash_root.string(),
          "--value",      "DeviceName=Lumafex Demo iPhone"};
      // Its phone on the USB testbed too, where the daemon finds it.
      if (daemon)
        options.push_back("--usb-phones");
      int delay = session.arguments().reply_delay_ms;
      if (delay > 0) {
        options.push_back("--fault");
        options.push_back("reply-delay-ms=" + std::to_string(delay));
      }
      std::string no_testbed;
      vdevice = start_vdevice(program, options, log.string(), &no_testbed);
      vdevice_pid = vdevice->pid();
      narrator.line("  virtual device   " + program);
      if (daemon) {
        usbmuxd = start_demo_daemon(daemon_script, *daemon, daemon_folder,
                                    *vdevice, no_testbed);
        narrator.line(std::string("  usbmuxd          ") +
                      lumafex_common::usbmux_daemon_name(*daemon) +
                      ", its phone on USB (log: " + usbmuxd->log_path() + ")");
      }
      narrator.line("");
      run_road(session, *vdevice, no_testbed, paths, narrator);
    } catch (const Interrupted &) {
      was_interrupted = true;
    } catch (const std::exception &error) {
      failure = error.what();
      was_interrupted = interrupted();
    }
    // The daemon first: it lets go of the phone before it goes.
    usbmuxd.reset();
    // Its number may be reused once it has been reaped.
    vdevice_pid = -1;
    if (vdevice)
      vdevice->stop();
  }
  if (!failure.empty() && !was_interrupted)
    show_log_tail(log);
  std::string kept = temp.path().string();
  bool removed = temp.remove();
  if (was_interrupted) {
    fprintf(stderr,
            "lumafex demo: interrupted; the virtual device was "
            "stopped and %s\n",
            removed ? "its files removed"
                    : ("not all was removed: " + kept).c_str());
    return kExitFailure;
  }
  if (!failure.empty())
    throw ToolFailure(failure);
  return kExitSuccess;
}

} // namespace lumafex_tool
