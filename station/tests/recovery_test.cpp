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
constexpr int kMode = 1, kProduct = 2;

} // namespace

// The host, in the testbed's environment.
class RecoveryHostTest : public QObject {
  Q_OBJECT

  static void select_mode(Station &station, station::MainWindow &window,
                          station::DeviceMode mode) {
    for (station::DeviceId id : station.devices().devices())
      if (station.devices().find(id)->mode == mode)
        window.select(id);
  }

private slots:
  // A DFU-mode device plugged in beside the phone (by the process that
  // started this one) is listed with its own product type; the phone
  // goes into recovery mode and back, moving between the lists.
  void intoRecoveryAndBack() {
    Station station(false);
    station::MainWindow window(station.devices());
    QVERIFY(wait_until([&] {
      auto phones = rows(window, kPhones);
      auto others = rows(window, kRecovery);
      return phones.size() == 1 && phones[0][4] == "ready" &&
             others.size() == 1 && others[0][kMode] == "DFU" &&
             others[0][kProduct] == "iPhone10,1";
    }));
    // Either may have come first and been shown; the phone is wanted.
    select_mode(station, window, station::DeviceMode::normal);
    QVERIFY(part<QPushButton>(window, "enterRecovery")->isEnabled());
    click(window, "enterRecovery");
    QVERIFY(wait_until([&] {
      auto others = rows(window, kRecovery);
      return rows(window, kPhones).empty() && others.size() == 2 &&
             others[1][kMode] == "recovery" && others[1][kProduct] == "iPhone9,1";
    }));
    select_mode(station, window, station::DeviceMode::recovery);
    QVERIFY2(state_text(window).contains("In recovery mode: iPhone9,1"),
             qPrintable(state_text(window)));
    click(window, "leaveRecovery");
    QVERIFY(wait_until([&] {
      auto phones = rows(window, kPhones);
      auto others = rows(window, kRecovery);
      return phones.size() == 1 && phones[0][4] == "ready" &&
             others.size() == 1 && others[0][kMode] == "DFU";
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
    QCOMPARE(QString::fromStdString(phone.command("usb-attach dfu 8015:02")),
             QString("ok"));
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
