// SPDX-License-Identifier: LGPL-2.1-or-later
// The device list and the phone's state: phones attaching and leaving,
// several at once, and the bring-up in words as the phone's user answers.
#include <QLabel>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <memory>

#include "station_test_support.h"

using namespace station_testing;

namespace {

constexpr int kPhones = 0; // the list's groups
constexpr int kName = 0, kMode = 1, kLink = 3, kState = 4;

} // namespace

class DevicesTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { station_ = std::make_unique<Station>(); }
  void cleanupTestCase() { station_.reset(); }
  void init() {
    QVERIFY(wait_until([this] { return station_->devices().devices().empty(); }));
  }

  void phoneAttachesAndLeaves_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("link");
    QTest::newRow("USB") << QStringList{} << "USB";
    QTest::newRow("Wi-Fi") << QStringList{"--wifi"} << "Wi-Fi";
  }

  // The row appears from the attach event, the phone comes up by itself,
  // and the row goes with the detach event; the window names each.
  void phoneAttachesAndLeaves() {
    QFETCH(QStringList, options);
    QFETCH(QString, link);
    std::vector<std::string> arguments = {"--value", "DeviceName=Desk Phone"};
    for (const QString &option : options)
      arguments.push_back(option.toStdString());
    VirtualPhone phone(arguments);
    station::MainWindow window(station_->devices());
    QVERIFY(wait_until([&] {
      auto found = rows(window, kPhones);
      return found.size() == 1 && found[0][kState] == "ready" &&
             found[0][kName] == "Desk Phone";
    }));
    QStringList row = rows(window, kPhones)[0];
    QCOMPARE(row[kMode], QString("normal"));
    QCOMPARE(row[kLink], link);
    QCOMPARE(state_text(window), QString("Paired and ready."));
    QCOMPARE(part<QLabel>(window, "heading")->text(), QString("Desk Phone"));
    QTreeWidget *properties = part<QTreeWidget>(window, "properties");
    QCOMPARE(properties->topLevelItem(0)->text(1), QString("Desk Phone"));

    QCOMPARE(QString::fromStdString(phone.command("detach")), QString("ok"));
    QVERIFY(wait_until([&] { return rows(window, kPhones).empty(); }));
    QVERIFY(logged(window, "Desk Phone detached"));
    QCOMPARE(part<QLabel>(window, "heading")->text(), QString("No device chosen"));

    QCOMPARE(QString::fromStdString(phone.command("attach")), QString("ok"));
    QVERIFY(wait_until([&] {
      auto found = rows(window, kPhones);
      return found.size() == 1 && found[0][kState] == "ready";
    }));
  }

  // Each phone has a row and a worker of its own; one leaving leaves the
  // others as they were.
  void severalPhonesAtOnce() {
    VirtualPhone phones({"--devices", "3", "--udid", "station"});
    station::MainWindow window(station_->devices());
    QVERIFY(wait_until([&] {
      auto found = rows(window, kPhones);
      int ready = 0;
      for (station::DeviceId id : station_->devices().devices())
        ready += !station_->devices().find(id)->property("UniqueDeviceID").isEmpty();
      return found.size() == 3 && ready == 3;
    }));
    std::vector<station::DeviceId> ids = station_->devices().devices();
    QStringList udids;
    for (station::DeviceId id : ids)
      udids << station_->devices().find(id)->property("UniqueDeviceID");
    udids.sort();
    QCOMPARE(udids, (QStringList{"station-1", "station-2", "station-3"}));

    window.select(ids[1]);
    QString second = station_->devices().find(ids[1])->property("UniqueDeviceID");
    QTreeWidget *properties = part<QTreeWidget>(window, "properties");
    QVERIFY(!properties->findItems(second, Qt::MatchExactly, 1).isEmpty());

    QCOMPARE(QString::fromStdString(phone_command(phones, "detach " + second)),
             QString("ok"));
    QVERIFY(wait_until([&] { return rows(window, kPhones).size() == 2; }));
    for (station::DeviceId id : station_->devices().devices())
      QVERIFY(station_->devices().find(id)->property("UniqueDeviceID") != second);
  }

  // The trust alert: the phone answers "pending" to the first pairings
  // while its user reads the alert; the window says so and asks again
  // until the user has answered.
  void trustAlertThenReady() {
    VirtualPhone phone({"--unpaired", "--trust-dialog", "3"});
    station::MainWindow window(station_->devices());
    QStringList seen;
    auto watch = [&] {
      QString now = state_text(window);
      if (seen.isEmpty() || seen.last() != now)
        seen << now;
      return now == "Paired and ready.";
    };
    QVERIFY(wait_until(watch));
    QVERIFY2(seen.filter("Waiting for Trust on the phone").size() == 1,
             qPrintable(seen.join(" | ")));
  }

  void lockedPhone_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("listed");
    QTest::newRow("screen locked, files kept")
        << QStringList{"--locked", "--locked-refuses-afc"}
        << "Locked with a passcode" << "locked";
    QTest::newRow("before the first unlock since a restart")
        << QStringList{"--locked-since-boot"} << "Locked with a passcode"
        << "locked";
    QTest::newRow("locked, not paired")
        << QStringList{"--locked", "--unpaired"} << "refusing to pair"
        << "locked, refusing to pair";
  }

  // A locked phone is named as such, and the window keeps asking, so
  // that unlocking it is enough.
  void lockedPhone() {
    QFETCH(QStringList, options);
    QFETCH(QString, words);
    QFETCH(QString, listed);
    std::vector<std::string> arguments;
    for (const QString &option : options)
      arguments.push_back(option.toStdString());
    VirtualPhone phone(arguments);
    station::MainWindow window(station_->devices());
    QVERIFY(wait_until([&] { return state_text(window).contains(words); }));
    QCOMPARE(rows(window, kPhones)[0][kState], listed);
    QVERIFY(!part<QPushButton>(window, "backUp")->isEnabled());

    QCOMPARE(QString::fromStdString(phone.command("unlock")), QString("ok"));
    if (options.contains("--unpaired")) // now it shows the trust alert
      QVERIFY(wait_until([&] {
        return state_text(window).contains("Waiting for Trust");
      }));
    QVERIFY(wait_until([&] { return state_text(window) == "Paired and ready."; }));
    QVERIFY(part<QPushButton>(window, "backUp")->isEnabled());
  }

private:
  static std::string phone_command(VirtualPhone &phone, const QString &line) {
    return phone.command(line.toStdString());
  }

  std::unique_ptr<Station> station_;
};

QTEST_MAIN(DevicesTest)
#include "devices_test.moc"
