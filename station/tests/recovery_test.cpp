// SPDX-License-Identifier: LGPL-2.1-or-later
// Into recovery mode and back from the window, on the virtual phone's USB
// testbed. libusb reads the testbed's environment when it is loaded, so
// this program runs twice: started by ctest, it starts the virtual phone
// and then itself again as the host, in that environment; the host drives
// the window. Where the testbed cannot be had (no umockdev), it skips.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QtTest/QTest>

#include <filesystem>
#include <memory>

#include "station_test_support.h"

using namespace station_testing;

namespace {

constexpr char kHostVariable[] = "STATION_RECOVERY_HOST";
constexpr int kPhones = 0, kRecovery = 1;
constexpr int kProduct = 2;

} // namespace

// The host, in the testbed's environment.
class RecoveryHostTest : public QObject {
  Q_OBJECT

private slots:
  void intoRecoveryAndBack() {
    Station station(false);
    station::MainWindow window(station.devices());
    QVERIFY(wait_until([&] {
      auto found = rows(window, kPhones);
      return found.size() == 1 && found[0][4] == "ready";
    }));
    click(window, "enterRecovery");
    QVERIFY(wait_until([&] {
      auto found = rows(window, kRecovery);
      return rows(window, kPhones).empty() && found.size() == 1 &&
             found[0][kProduct] == "iPhone9,1";
    }));
    window.select(station.devices().devices().front());
    QVERIFY2(state_text(window).contains("In recovery mode: iPhone9,1"),
             qPrintable(state_text(window)));
    click(window, "leaveRecovery");
    QVERIFY(wait_until([&] {
      auto found = rows(window, kPhones);
      return rows(window, kRecovery).empty() && found.size() == 1 &&
             found[0][4] == "ready";
    }));
  }
};

// What ctest starts: the virtual phone, then the host.
class RecoveryTest : public QObject {
  Q_OBJECT

private slots:
  void intoRecoveryAndBack() {
    VirtualPhone phone({"--usb-testbed"});
    if (phone.testbed_missing())
      QSKIP("the virtual phone has no USB testbed here (umockdev is missing)");
    lumafex_common::ChildOptions options;
    options.environment = lumafex_common::usb_testbed_environment(phone.testbed());
    options.environment.push_back({"USBMUXD_SOCKET_ADDRESS", "UNIX:" + socket_path()});
    options.environment.push_back({kHostVariable, "1"});
    options.quit_seconds = 0;
    std::error_code error;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", error);
    lumafex_common::ChildProcess host({self}, options);
    // Its lines (its test log among them) are passed on when it fails.
    std::string said;
    int status = -1;
    QElapsedTimer clock;
    clock.start();
    while (host.running()) {
      if (clock.elapsed() > 4 * kPatienceMs)
        host.send_signal(SIGKILL);
      std::string line = host.read_line(1);
      if (!line.empty())
        said += line + "\n";
      status = host.wait(0);
    }
    QVERIFY2(status == 0, said.c_str());
  }
};

int main(int argc, char **argv) {
  QApplication application(argc, argv);
  if (getenv(kHostVariable) != nullptr) {
    RecoveryHostTest host;
    return QTest::qExec(&host, argc, argv);
  }
  RecoveryTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "recovery_test.moc"
