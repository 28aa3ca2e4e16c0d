// SPDX-License-Identifier: LGPL-2.1-or-later
// A device closes a lockdown connection that has been idle for a while
// (lockdownd after 60 s; here after 1 s). The library keeps a device
// connected between calls, with a session after IOSConnect, and the first
// call after such a pause must work as if nothing had happened.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"

namespace lumafex_e2e {
namespace {

// Where the device's files and log live; a base of ClosingDevice, so that
// they are made before the device starts and removed after it has quit.
struct DeviceFolders {
  TempDir served;
  TempDir logs;
};

// A device that closes idle lockdown connections after a second, and whose
// log tells when it has.
class ClosingDevice : private DeviceFolders, public AttachedDevice {
public:
  ClosingDevice()
      : AttachedDevice({"--afc-root", served.path(), "--idle-close", "1"},
                       logs / "vdevice.log") {}

  // Waits until the device has closed one more idle connection.
  void wait_for_idle_close() {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (closes() <= closes_seen_ &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(closes(), closes_seen_) << "the device closed nothing";
    closes_seen_ = closes();
  }

private:
  int closes() const { return logged("closing a connection idle"); }

  int closes_seen_ = 0;
};

bool device_info_works(void *device) {
  // SerialNumber is given only inside a session.
  const char *keys[] = {"DeviceName", "SerialNumber", nullptr};
  char *values[3] = {};
  GetDeviceInfo(device, keys, values);
  bool both = values[0] != nullptr && values[1] != nullptr;
  FreeDeviceInfo(values);
  return both;
}

bool file_service_opens(void *device) {
  int status = 0;
  AfcConnection afc(AFCCreateManager(device, &status));
  return static_cast<bool>(afc);
}

bool crash_service_opens(void *device) {
  int status = 0;
  AfcConnection crash(CRASHCreateManager(device, &status));
  return static_cast<bool>(crash);
}

struct PauseCase {
  const char *name;
  std::function<bool(void *)> call;
};

void PrintTo(const PauseCase &c, std::ostream *out) { *out << c.name; }

class AfterAnIdleClose : public testing::TestWithParam<PauseCase> {};

TEST_P(AfterAnIdleClose, TheFirstCallAfterIOSConnectWorks) {
  ClosingDevice d;
  ASSERT_EQ(IOSConnect(d.device()), 0); // connected, a session open
  d.wait_for_idle_close();
  EXPECT_TRUE(GetParam().call(d.device()));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, AfterAnIdleClose,
    testing::Values(PauseCase{"GetDeviceInfo", device_info_works},
                    PauseCase{"AFCCreateManager", file_service_opens},
                    PauseCase{"CRASHCreateManager", crash_service_opens}),
    [](const testing::TestParamInfo<PauseCase> &info) {
      return std::string(info.param.name);
    });

TEST(IdleClose, AConnectionWithoutASessionIsReopenedToo) {
  ClosingDevice d;
  // Connected, its session stopped again at the end.
  ASSERT_TRUE(file_service_opens(d.device()));
  d.wait_for_idle_close();
  EXPECT_TRUE(file_service_opens(d.device()));
  d.wait_for_idle_close();
  EXPECT_TRUE(device_info_works(d.device()));
}

} // namespace
} // namespace lumafex_e2e
