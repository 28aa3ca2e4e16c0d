// SPDX-License-Identifier: LGPL-2.1-or-later
// Row 5: how long a host waits for the attach callback, for IOSConnect and
// for GetDeviceInfo with one key and with ten, with TLS sessions and
// without; beside each, libimobiledevice doing the same requests itself.
//
// TLS is a setting of the whole virtual device and the library keeps one
// event callback per process, so every configuration runs in a child
// process of its own, and the children take turns.
//
// Goals: without TLS, and for the attach callback, at least 0.95 of the
// peer's speed. With TLS, at least 4 times it where the peer's own
// handshake waits in 100 ms sleeps (libimobiledevice 1.3), which the
// library avoids; where it does not, parity (0.95) again. Which applies is
// read off this run: the peer's TLS bring-up taking over 50 ms longer than
// its plain one.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/service.h>

#include "Lumafex.h"
#include "bench_device.h"
#include "output.h"
#include "rows.h"
#include "settings.h"
#include "table.h"

namespace lumafex_bench {
namespace {

const char *const kKeys[] = {"DeviceName",   "ProductType",   "ProductVersion",
                             "BuildVersion", "SerialNumber",  "UniqueDeviceID",
                             "DeviceClass",  "HardwareModel", "CPUArchitecture",
                             "WiFiAddress",  nullptr};
constexpr size_t kKeyCount = 10;
// The one key of the single-value bring-up.
const char *const kOneKey[] = {"ProductVersion", nullptr};

constexpr double kParity = 0.95;
constexpr double kBeyondSleeps = 4.0;
constexpr double kSleepsShowAbove = 0.050; // seconds

void report(const char *what, double seconds) {
  std::fprintf(results(), "sample %s %.9f\n", what, seconds);
  std::fflush(results());
}

// The library's side.
void library_samples(BenchDevice &vdevice, const Settings &s) {
  for (int cycle = 0; cycle < s.attach_cycles(); ++cycle) {
    double sent = now_seconds();
    vdevice.process().send("attach");
    DeviceEvent attached = vdevice.host().next(EVENT_DEVICE_CONNECT, 30);
    if (attached.device == nullptr)
      throw std::runtime_error("no attach event");
    report("attach", attached.seconds - sent);
    vdevice.process().read_line(30);
    vdevice.process().send("detach");
    if (vdevice.host().next(EVENT_DEVICE_DISCONNECT, 30).device == nullptr)
      throw std::runtime_error("no detach event");
    vdevice.process().read_line(30);
  }
  vdevice.process().command("attach", 60);
  void *device = vdevice.host().next(EVENT_DEVICE_CONNECT, 30).device;
  if (device == nullptr)
    throw std::runtime_error("no attach event");
  for (int i = 0; i < s.bring_ups(); ++i) {
    // From a disconnected device: the whole bring-up.
    double started = now_seconds();
    check(IOSConnect(device), "IOSConnect");
    report("connect", now_seconds() - started);
    // GetDeviceInfo leaves the device disconnected again, so the next one
    // brings it up in full too.
    char *values[kKeyCount + 1] = {};
    GetDeviceInfo(device, kKeys, values);
    FreeDeviceInfo(values);
    started = now_seconds();
    GetDeviceInfo(device, kKeys, values);
    report("info", now_seconds() - started);
    for (size_t k = 0; k < kKeyCount; ++k) {
      if (values[k] == nullptr)
        throw std::runtime_error(std::string("no value for ") + kKeys[k]);
    }
    FreeDeviceInfo(values);
    char *value[2] = {};
    started = now_seconds();
    GetDeviceInfo(device, kOneKey, value);
    report("info1", now_seconds() - started);
    if (value[0] == nullptr)
      throw std::runtime_error(std::string("no value for ") + kOneKey[0]);
    FreeDeviceInfo(value);
  }
}

// libimobiledevice's side.
struct EventWait {
  std::mutex mutex;
  std::condition_variable changed;
  int adds = 0;
  int removes = 0;
  double last_add = 0;
};

void on_direct_event(const idevice_event_t *event, void *context) {
  double arrived = now_seconds();
  auto *wait = static_cast<EventWait *>(context);
  std::lock_guard<std::mutex> lock(wait->mutex);
  if (event->event == IDEVICE_DEVICE_ADD) {
    wait->adds += 1;
    wait->last_add = arrived;
  } else if (event->event == IDEVICE_DEVICE_REMOVE) {
    wait->removes += 1;
  }
  wait->changed.notify_all();
}

struct DirectClient {
  idevice_t device = nullptr;
  lockdownd_client_t lockdown = nullptr;
  ~DirectClient() {
    if (lockdown != nullptr)
      lockdownd_client_free(lockdown);
    if (device != nullptr)
      idevice_free(device);
  }
  // Connection, pairing check, session, and the start of AFC that the
  // library uses as its lock probe.
  void bring_up() {
    if (idevice_new_with_options(&device, kBenchUdid, IDEVICE_LOOKUP_USBMUX) !=
            IDEVICE_E_SUCCESS ||
        lockdownd_client_new_with_handshake(device, &lockdown, "bench") !=
            LOCKDOWN_E_SUCCESS)
      throw std::runtime_error("direct bring-up failed");
    lockdownd_service_descriptor_t service = nullptr;
    if (lockdownd_start_service(lockdown, "com.apple.afc", &service) !=
        LOCKDOWN_E_SUCCESS)
      throw std::runtime_error("direct AFC start failed");
    service_client_t probe = nullptr;
    service_client_new(device, service, &probe);
    service_client_free(probe);
    lockdownd_service_descriptor_free(service);
  }
};

void direct_samples(BenchDevice &vdevice, const Settings &s) {
  EventWait wait;
  idevice_event_subscribe(on_direct_event, &wait);
  auto wait_for = [&](int EventWait::*counter, int count) {
    std::unique_lock<std::mutex> lock(wait.mutex);
    if (!wait.changed.wait_for(lock, std::chrono::seconds(30),
                               [&] { return wait.*counter >= count; }))
      throw std::runtime_error("no event from libimobiledevice");
  };
  for (int cycle = 0; cycle < s.attach_cycles(); ++cycle) {
    double sent = now_seconds();
    vdevice.process().send("attach");
    wait_for(&EventWait::adds, cycle + 1);
    {
      std::lock_guard<std::mutex> lock(wait.mutex);
      report("attach", wait.last_add - sent);
    }
    vdevice.process().read_line(30);
    vdevice.process().send("detach");
    wait_for(&EventWait::removes, cycle + 1);
    vdevice.process().read_line(30);
  }
  vdevice.process().command("attach", 60);
  wait_for(&EventWait::adds, s.attach_cycles() + 1);
  idevice_event_unsubscribe();
  for (int i = 0; i < s.bring_ups(); ++i) {
    {
      DirectClient client;
      double started = now_seconds();
      client.bring_up();
      report("connect", now_seconds() - started);
    }
    auto timed_values = [](const char *what, const char *const *keys) {
      double started = now_seconds();
      {
        DirectClient client;
        client.bring_up();
        for (size_t k = 0; keys[k] != nullptr; ++k) {
          plist_t value = nullptr;
          if (lockdownd_get_value(client.lockdown, nullptr, keys[k], &value) !=
              LOCKDOWN_E_SUCCESS)
            throw std::runtime_error(std::string("no value for ") + keys[k]);
          plist_free(value);
        }
      }
      report(what, now_seconds() - started);
    };
    timed_values("info", kKeys);
    timed_values("info1", kOneKey);
  }
}

struct Samples {
  std::map<std::string, std::vector<double>> pooled;
  std::map<std::string, std::vector<double>> round_medians;
};

// One child run of `side` ("library" or "direct") with or without TLS.
void run_child(const std::string &side, bool tls, Samples *samples) {
  ChildProcess child(
      {self_path(), "bring-up-sample", side, tls ? "tls" : "no-tls"},
      bench_child_options());
  std::map<std::string, std::vector<double>> mine;
  for (;;) {
    std::string line = child.read_line(900);
    char what[32];
    double seconds = 0;
    if (line == "done")
      break;
    if (std::sscanf(line.c_str(), "sample %31s %lf", what, &seconds) != 2)
      throw std::runtime_error("bring-up child (" + side + ") said '" + line +
                               "'");
    mine[what].push_back(seconds);
  }
  child.wait(60);
  for (auto &[what, values] : mine) {
    auto &pool = samples->pooled[what];
    pool.insert(pool.end(), values.begin(), values.end());
    samples->round_medians[what].push_back(spread_of(values).median);
  }
}

TableRow time_row(const std::string &measure, const Samples &ours,
                  const Samples &theirs, const std::string &what,
                  const std::string &baseline, double goal) {
  TableRow row =
      comparison_row("5", measure, ours.round_medians.at(what), baseline,
                     theirs.round_medians.at(what), Unit::seconds, goal, true);
  row.ours = format_spread(spread_of(ours.pooled.at(what)), Unit::seconds);
  row.theirs = format_spread(spread_of(theirs.pooled.at(what)), Unit::seconds);
  return row;
}

} // namespace

int bring_up_child(const std::vector<std::string> &arguments) {
  if (arguments.size() != 2)
    return 2;
  const Settings &s = settings();
  bool tls = arguments[1] == "tls";
  BenchArea area("bringup");
  std::vector<std::string> options = {"--detached"};
  if (!tls)
    options.push_back("--no-ssl");
  BenchDevice vdevice(area, options);
  if (arguments[0] == "library")
    library_samples(vdevice, s);
  else
    direct_samples(vdevice, s);
  std::fprintf(results(), "done\n");
  std::fflush(results());
  return 0;
}

void bring_up_row() {
  const Settings &s = settings();
  Samples ours_tls, ours_plain, theirs_tls, theirs_plain;
  double started = now_seconds();
  for (int round = 0; round < s.limits.rounds; ++round) {
    if (round > 0 && now_seconds() - started > s.limits.seconds)
      break;
    std::fprintf(stderr, "row 5: round %d\n", round + 1);
    // The order turns from round to round, like every other comparison's.
    std::vector<std::function<void()>> runs = {
        [&] { run_child("library", true, &ours_tls); },
        [&] { run_child("direct", true, &theirs_tls); },
        [&] { run_child("library", false, &ours_plain); },
        [&] { run_child("direct", false, &theirs_plain); }};
    for (size_t k = 0; k < runs.size(); ++k)
      runs[(k + static_cast<size_t>(round)) % runs.size()]();
  }
  double peer_tls = spread_of(theirs_tls.pooled.at("connect")).median;
  double peer_plain = spread_of(theirs_plain.pooled.at("connect")).median;
  bool peer_sleeps = peer_tls - peer_plain > kSleepsShowAbove;
  std::fprintf(stderr, "row 5: the peer's TLS handshake %s\n",
               peer_sleeps ? "waits in sleeps: TLS goal 4x"
                           : "does not sleep: TLS goal parity");
  double tls_goal = peer_sleeps ? kBeyondSleeps : kParity;

  char label[96];
  std::snprintf(label, sizeof label, "attach to callback (%d cycles a round)",
                s.attach_cycles());
  print_row(time_row(label, ours_tls, theirs_tls, "attach",
                     "libimobiledevice event subscription", kParity));
  const std::string direct_up = "libimobiledevice handshake + AFC start";
  print_row(time_row("IOSConnect, TLS session", ours_tls, theirs_tls, "connect",
                     direct_up, tls_goal));
  print_row(time_row("IOSConnect, no TLS (--no-ssl)", ours_plain, theirs_plain,
                     "connect", direct_up, kParity));
  const std::string direct_one = direct_up + " + the value";
  print_row(time_row("GetDeviceInfo, 1 key, TLS session", ours_tls, theirs_tls,
                     "info1", direct_one, tls_goal));
  print_row(time_row("GetDeviceInfo, 1 key, no TLS", ours_plain, theirs_plain,
                     "info1", direct_one, kParity));
  const std::string direct_info = direct_up + " + 10 values";
  print_row(time_row("GetDeviceInfo, 10 keys, TLS session", ours_tls,
                     theirs_tls, "info", direct_info, tls_goal));
  print_row(time_row("GetDeviceInfo, 10 keys, no TLS", ours_plain, theirs_plain,
                     "info", direct_info, kParity));
}

} // namespace lumafex_bench
