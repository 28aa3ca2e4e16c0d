// SPDX-License-Identifier: LGPL-2.1-or-later
// Bounded soaks: a thousand attach/detach cycles of one device, and 64
// devices downloading at once.
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"

namespace lumafex_e2e {
namespace {

// Resident set size of this process, in KiB.
long resident_kib() {
  long pages = 0, resident = 0;
  if (FILE *statm = fopen("/proc/self/statm", "r")) {
    if (fscanf(statm, "%ld %ld", &pages, &resident) != 2)
      resident = 0;
    fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The sanitizers' allocators keep freed memory aside on purpose, so the
// resident size says nothing about leaks there (LeakSanitizer does).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kResidentSizeMeaningful = false;
#else
constexpr bool kResidentSizeMeaningful = true;
#endif
#else
constexpr bool kResidentSizeMeaningful = true;
#endif

// The margins the soak holds the process to between its measurements, after
// 100 cycles of warm-up and after 1000: descriptors exactly as many,
// resident memory at most 512 KiB more. Measured: the same descriptors and
// about 80 KiB more, nearly all of it this test's own record of the events.
// A leak of 300 bytes an event (over 520 KiB in the 1800 events measured)
// does not fit in the margin.
constexpr int kDescriptorMargin = 0;
constexpr long kResidentMarginKiB = 512;

constexpr int kWarmUpCycles = 100;
constexpr int kCycles = 1000;

TEST(Soak, AThousandAttachDetachCyclesKeepEventsInStepAndResourcesFlat) {
  TempDir served;
  AttachedDevice attached({"--afc-root", served.path()});
  void *device = attached.device();
  EXPECT_EQ(attached.vdevice().command("detach"), "ok");
  ASSERT_EQ(attached.host().next(EVENT_DEVICE_DISCONNECT), device);

  int descriptors_before = 0;
  long resident_before = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    if (cycle == kWarmUpCycles) {
      descriptors_before = open_descriptors();
      resident_before = resident_kib();
    }
    ASSERT_EQ(attached.vdevice().command("attach"), "ok") << cycle;
    ASSERT_EQ(attached.host().next(EVENT_DEVICE_CONNECT), device) << cycle;
    ASSERT_EQ(attached.vdevice().command("detach"), "ok") << cycle;
    ASSERT_EQ(attached.host().next(EVENT_DEVICE_DISCONNECT), device) << cycle;
  }
  const int descriptors_after = open_descriptors();
  const long resident_after = resident_kib();

  // Every event came on the run-loop thread, for the same device, attach
  // and detach strictly in turn (the first attach was before the loop).
  const std::vector<DeviceEvent> events = attached.host().events();
  ASSERT_EQ(events.size(), 2u + 2u * kCycles);
  for (size_t i = 0; i < events.size(); ++i) {
    const int expected =
        i % 2 == 0 ? EVENT_DEVICE_CONNECT : EVENT_DEVICE_DISCONNECT;
    ASSERT_EQ(events[i].code, expected) << "event " << i;
    ASSERT_EQ(events[i].device, device) << "event " << i;
    ASSERT_TRUE(events[i].on_connect_thread) << "event " << i;
  }

  EXPECT_LE(descriptors_after, descriptors_before + kDescriptorMargin);
  if (kResidentSizeMeaningful) {
    EXPECT_LE(resident_after, resident_before + kResidentMarginKiB)
        << "KiB before " << resident_before << ", after " << resident_after;
  }
  // The device still works after all that.
  int status = 0;
  EXPECT_EQ(attached.vdevice().command("attach"), "ok");
  EXPECT_EQ(attached.host().next(EVENT_DEVICE_CONNECT), device);
  AfcConnection afc(AFCCreateManager(device, &status));
  EXPECT_TRUE(afc) << "status " << status;
}

TEST(Soak, SixtyFourDevicesDownloadAtOnceByteForByte) {
  constexpr int kDevices = 64;
  TempDir served;
  TempDir local;
  write_pattern_file(served / "tree/big.bin", 2 * 131072 + 17, 1);
  write_pattern_file(served / "tree/d/small.txt", 1000, 2);
  write_pattern_file(served / "tree/d/e/empty", 0, 3);
  make_directories(served / "tree/empty dir");
  const std::map<std::string, Entry> expected = snapshot(served / "tree");

  VirtualDevice vdevice(
      {"--afc-root", served.path(), "--devices", std::to_string(kDevices)});
  EventHost host;
  std::vector<void *> devices;
  for (int i = 0; i < kDevices; ++i) {
    void *device = host.next(EVENT_DEVICE_CONNECT);
    ASSERT_NE(device, nullptr) << "device " << i;
    devices.push_back(device);
  }

  std::vector<int> results(kDevices, -1000);
  std::vector<std::thread> threads;
  for (int i = 0; i < kDevices; ++i)
    threads.emplace_back([&, i] {
      int status = 0;
      AfcConnection afc(AFCCreateManager(devices[i], &status));
      if (!afc) {
        results[i] = status;
        return;
      }
      const std::string copy = local / ("copy" + std::to_string(i));
      ProgressLog progress;
      results[i] = AFCDownloadDir(afc.get(), "/tree", copy.c_str(),
                                  &ProgressLog::record, &progress);
    });
  for (std::thread &thread : threads)
    thread.join();
  for (int i = 0; i < kDevices; ++i) {
    EXPECT_EQ(results[i], 0) << "device " << i;
    EXPECT_EQ(snapshot(local / ("copy" + std::to_string(i))), expected)
        << "device " << i;
  }
}

} // namespace
} // namespace lumafex_e2e
