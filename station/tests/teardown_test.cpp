// SPDX-License-Identifier: LGPL-2.1-or-later
// The application's end: the device list is gone only once every worker
// thread has released its thread-local state, so that nothing a library
// keeps per thread (OpenSSL's error queue and random generators, among
// others) is still to be freed when main() returns and the libraries' exit
// handlers run.
#include <QtTest/QTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "station_test_support.h"

using namespace station_testing;

namespace {

// Holds each worker thread in its thread_local destructors, the step that
// follows QThread::wait()'s return, until the gate opens.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int held = 0;   // threads holding the gate
  int passed = 0; // threads that went through it
};
Gate gate;

struct HeldAtThreadEnd {
  HeldAtThreadEnd() {
    std::lock_guard<std::mutex> lock(gate.mutex);
    ++gate.held;
    gate.changed.notify_all();
  }
  ~HeldAtThreadEnd() {
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.changed.wait(lock, [] { return gate.open; });
    ++gate.passed;
  }
};

void hold_this_thread_at_its_end() {
  thread_local HeldAtThreadEnd held;
  (void)held;
}

} // namespace

class TeardownTest : public QObject {
  Q_OBJECT

private slots:
  // One worker retired (its phone left) and one still serving, both held
  // at their threads' ends: the list's destruction waits for both.
  void listEndsAfterItsThreads() {
    VirtualPhone phones({"--devices", "2", "--udid", "teardown"});
    auto station = std::make_unique<Station>();
    station::DeviceList &devices = station->devices();
    QVERIFY(wait_until([&] {
      int ready = 0;
      for (station::DeviceId id : devices.devices())
        ready += !devices.find(id)->property("UniqueDeviceID").isEmpty();
      return ready == 2;
    }));
    for (station::DeviceId id : devices.devices())
      QMetaObject::invokeMethod(devices.find(id)->worker,
                                [] { hold_this_thread_at_its_end(); },
                                Qt::QueuedConnection);
    QVERIFY(wait_until([] {
      std::lock_guard<std::mutex> lock(gate.mutex);
      return gate.held == 2;
    }));
    QCOMPARE(QString::fromStdString(phones.command("detach teardown-1")),
             QString("ok"));
    QVERIFY(wait_until([&] { return devices.devices().size() == 1; }));

    // Opens the gate once the station is gone, or after a while should
    // the station wait for it (as it must). Either way the outcome below
    // depends on no timing.
    bool station_gone = false;
    std::thread opener([&] {
      std::unique_lock<std::mutex> lock(gate.mutex);
      gate.changed.wait_for(lock, std::chrono::milliseconds(300),
                            [&] { return station_gone; });
      gate.open = true;
      gate.changed.notify_all();
    });
    station.reset();
    int passed_when_gone;
    {
      std::lock_guard<std::mutex> lock(gate.mutex);
      passed_when_gone = gate.passed;
      station_gone = true;
      gate.changed.notify_all();
    }
    opener.join();
    QCOMPARE(passed_when_gone, 2);
  }
};

QTEST_MAIN(TeardownTest)
#include "teardown_test.moc"
