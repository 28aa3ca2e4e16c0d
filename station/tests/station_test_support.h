// SPDX-License-Identifier: LGPL-2.1-or-later
// What the application's tests share: virtual phones on this process's
// private socket, the application's hub and device list for the whole
// process, and waits that keep the event loop running.
#ifndef STATION_TESTS_STATION_TEST_SUPPORT_H
#define STATION_TESTS_STATION_TEST_SUPPORT_H

#include <QApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "device_hub.h"
#include "device_list.h"
#include "main_window.h"

#include <QPushButton>
#include "sample_tree.h"
#include "usb_testbed_environment.h"

namespace station_testing {

// How long a wait for something the phone or the window does may take
// before the test fails: far above what any of them needs, so that only a
// fault reaches it.
constexpr int kPatienceMs = 30000;

// The socket every virtual phone of this process listens on, in a private
// folder. The first call points USBMUXD_SOCKET_ADDRESS at it, so it comes
// before the library's first call; the library keeps looking for usbmuxd
// there between phones.
const std::string &socket_path();

// lumafex-vdevice serving the demo's sample tree and crash reports.
class VirtualPhone {
public:
  // Throws std::runtime_error when it does not start; with "--usb-testbed"
  // where that cannot be had, `testbed_missing()` is set instead.
  explicit VirtualPhone(const std::vector<std::string> &options = {});
  ~VirtualPhone();
  VirtualPhone(const VirtualPhone &) = delete;
  VirtualPhone &operator=(const VirtualPhone &) = delete;

  bool testbed_missing() const { return testbed_missing_; }
  std::string command(const std::string &line);
  // Freezes it (SIGSTOP) until resume(): nothing it serves moves meanwhile.
  void pause();
  void resume();

  QString device_root() const { return path("device"); }
  QString crash_root() const { return path("crash-reports"); }
  QString scratch() const { return path("scratch"); } // the test's own
  const lumafex_tool::SampleTotals &sample() const { return sample_; }
  const std::vector<lumafex_common::EnvironmentVariable> &testbed() const {
    return printed_;
  }

private:
  QString path(const char *name) const;

  QTemporaryDir folder_;
  lumafex_tool::SampleTotals sample_;
  std::unique_ptr<lumafex_common::ChildProcess> child_;
  std::vector<lumafex_common::EnvironmentVariable> printed_;
  bool testbed_missing_ = false;
};

// The hub and the device list, as the application has them: one for the
// whole process (the library keeps one event function for it).
class Station {
public:
  // `private_socket`: on this process's socket (see socket_path()), or,
  // when false, on the one USBMUXD_SOCKET_ADDRESS names already.
  explicit Station(bool private_socket = true);
  ~Station();
  station::DeviceList &devices() { return *devices_; }

private:
  std::unique_ptr<station::DeviceHub> hub_;
  std::unique_ptr<station::DeviceList> devices_;
};

// Runs the event loop until `done` holds or kPatienceMs pass; whether it
// held.
bool wait_until(const std::function<bool()> &done, int timeout_ms = kPatienceMs);

// The longest the event loop went without answering a 10 ms timer while
// this watch ran: what a user clicking meanwhile would wait at most.
class EventLoopWatch : public QObject {
public:
  EventLoopWatch();
  qint64 longest_gap_ms() const { return longest_ms_; }

private:
  QTimer timer_;
  QElapsedTimer since_tick_;
  qint64 longest_ms_ = 0;
};

// Writes "TEST-NAME TOOK BOUND" (seconds) to the file LUMAFEX_BOUND_LOG
// names, when it is set, as the library's timed tests do, so that
// scripts/flake.sh shows how close to its bound the wait came.
void log_measured_wait(const char *test, double took_seconds,
                       double bound_seconds);

// The window's widgets the tests drive.
template <typename Widget>
Widget *part(station::MainWindow &window, const char *name) {
  return window.findChild<Widget *>(name);
}
void click(station::MainWindow &window, const char *button);
// Clicks `button` and waits for the operation's result; its words ("" if
// none came).
QString run(station::MainWindow &window, const char *button);
// Whether the window's log has a line with `words`.
bool logged(station::MainWindow &window, const QString &words);
void set_paths(station::MainWindow &window, const QString &device_path,
               const QString &local_path);
QString result_text(station::MainWindow &window);
QString state_text(station::MainWindow &window);
// The rows under "Phones" or "Recovery and DFU": each row's columns.
std::vector<QStringList> rows(station::MainWindow &window, int group);

// "" when the two local trees hold the same names, types and bytes; else
// the first difference.
QString tree_difference(const QString &expected, const QString &actual);
// Files in a local tree.
long long files_in(const QString &root);

} // namespace station_testing

#endif
