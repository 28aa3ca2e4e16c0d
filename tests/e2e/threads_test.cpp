// SPDX-License-Identifier: LGPL-2.1-or-later
// Host threads sharing one device: every operation succeeds, since each
// runs whole before the next one on the same device begins.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"

namespace lumafex_e2e {
namespace {

// One of the device operations a host's worker thread might make; true
// when it did what it should.
bool run_operation(void *device, int kind) {
  switch (kind % 5) {
  case 0:
    return IOSConnect(device) == 0;
  case 1: {
    const char *keys[] = {"DeviceName", "ProductType", nullptr};
    char *values[] = {nullptr, nullptr, nullptr};
    GetDeviceInfo(device, keys, values);
    const bool read = values[0] != nullptr && values[1] != nullptr;
    FreeDeviceInfo(values);
    return read;
  }
  case 2: {
    int status = 0;
    AfcConnection afc(AFCCreateManager(device, &status));
    AFCFileInfo_t info = {};
    return afc && AFCGetFileInfoEx(afc.get(), "/", &info) == 0;
  }
  case 3: {
    int status = 0;
    AfcConnection crash(CRASHCreateManager(device, &status));
    AFCFileInfo_t totals = {};
    return crash && CRASHGetDirectoryInfoEx(crash.get(), "/", &totals) == 0;
  }
  default:
    return IsWiFiConnect(device) == 0;
  }
}

TEST(Threads, EightThreadsOfTwentyMixedOperationsOnOneDeviceAllSucceed) {
  TempDir served;
  write_pattern_file(served / "f.bin", 1000, 1);
  // Without TLS a session costs milliseconds, not a tenth of a second: the
  // operations follow one another, and there are 160 of them.
  AttachedDevice attached({"--afc-root", served.path(), "--no-ssl"});
  CapturedStdout quiet; // the bring-up's lines, from every thread

  constexpr int kThreads = 8;
  constexpr int kOperations = 20;
  std::atomic<int> failures{0};
  std::vector<std::string> failed;
  std::mutex failed_mutex;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kOperations; ++i) {
        if (run_operation(attached.device(), t + i))
          continue;
        ++failures;
        std::lock_guard<std::mutex> lock(failed_mutex);
        failed.push_back("thread " + std::to_string(t) + " operation " +
                         std::to_string(i) + " kind " +
                         std::to_string((t + i) % 5));
      }
    });
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0) << testing::PrintToString(failed);
}

} // namespace
} // namespace lumafex_e2e
