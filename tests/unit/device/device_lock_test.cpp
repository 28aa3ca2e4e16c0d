// SPDX-License-Identifier: LGPL-2.1-or-later
// Device operations from many host threads: one device's operations follow
// one another whole, different devices' run side by side.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "device_test_support.h"

namespace lumafex_device_test {
namespace {

class DeviceLockTest : public DeviceTest {
protected:
  // The platform calls made on `device` so far, by name.
  static std::vector<std::string> calls_on(const std::string &udid) {
    std::vector<std::string> names;
    for (const fake::Call &call : fake::calls())
      if (!call.args.empty() && call.args[0] == udid)
        names.push_back(call.op);
    return names;
  }
};

// Every operation must succeed however the threads meet: without the lock,
// one thread's GetDeviceInfo stopped the session and disconnected between
// another's connect, session and service start.
TEST_F(DeviceLockTest, ManyThreadsOnOneDeviceAllSucceed) {
  AMDeviceRef phone = fake::add_device("phone");
  constexpr int kThreads = 8;
  constexpr int kOperations = 20;
  std::atomic<int> failures{0};
  StdoutCapture quiet; // the bring-up's lines, from every thread
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kOperations; ++i) {
        bool ok = false;
        switch ((t + i) % 4) {
        case 0:
          ok = IOSConnect(phone) == 0;
          break;
        case 1: {
          const char *keys[] = {"DeviceName", "ProductType", nullptr};
          char *values[] = {nullptr, nullptr, nullptr};
          GetDeviceInfo(phone, keys, values);
          ok = values[0] != nullptr && values[1] != nullptr;
          FreeDeviceInfo(values);
          break;
        }
        case 2:
        case 3: {
          int status = 0;
          void *connection = (t + i) % 4 == 2
                                 ? AFCCreateManager(phone, &status)
                                 : CRASHCreateManager(phone, &status);
          ok = connection != nullptr;
          AFCDeleteManager(connection);
          break;
        }
        }
        if (!ok)
          ++failures;
      }
    });
  for (std::thread &thread : threads)
    thread.join();
  quiet.text();
  EXPECT_EQ(failures.load(), 0);
}

// One device's GetDeviceInfo is held half-way: the same device's next
// operation waits for it to end, another device's runs to its end meanwhile.
TEST_F(DeviceLockTest, WaitsForTheSameDeviceOnlyAndRunsOthersMeanwhile) {
  AMDeviceRef held = fake::add_device("held");
  AMDeviceRef other = fake::add_device("other");
  StdoutCapture quiet;
  fake::hold_next_copy_value(held);
  auto reading = std::async(std::launch::async, [&] {
    const char *keys[] = {"DeviceName", nullptr};
    char *values[] = {nullptr, nullptr};
    GetDeviceInfo(held, keys, values);
    const bool read = values[0] != nullptr;
    FreeDeviceInfo(values);
    return read;
  });
  ASSERT_TRUE(fake::wait_until_held());
  const size_t calls_before = calls_on("held").size();

  auto same_device = std::async(std::launch::async, [&] {
    int status = 0;
    void *connection = AFCCreateManager(held, &status);
    AFCDeleteManager(connection);
    return connection != nullptr;
  });
  auto other_device = std::async(std::launch::async, [&] {
    int status = 0;
    void *connection = AFCCreateManager(other, &status);
    AFCDeleteManager(connection);
    return connection != nullptr;
  });
  const bool other_finished = other_device.wait_for(std::chrono::seconds(30)) ==
                              std::future_status::ready;
  // Given time to run, the same device's operation has not begun.
  const bool same_waited =
      same_device.wait_for(std::chrono::milliseconds(100)) ==
      std::future_status::timeout;
  const size_t calls_while_held = calls_on("held").size();
  fake::release_held();

  EXPECT_TRUE(other_finished);
  EXPECT_TRUE(same_waited);
  EXPECT_EQ(calls_while_held, calls_before);
  EXPECT_TRUE(reading.get());
  EXPECT_TRUE(same_device.get());
  EXPECT_TRUE(other_device.get());
  // The held operation ended (disconnecting) before the next one began.
  const std::vector<std::string> calls = calls_on("held");
  const auto disconnect =
      std::find(calls.begin(), calls.end(), "AMDeviceDisconnect");
  const auto service =
      std::find(calls.begin(), calls.end(), "AMDeviceSecureStartService");
  EXPECT_LT(disconnect - calls.begin(), service - calls.begin());
  quiet.text();
}

} // namespace
} // namespace lumafex_device_test
