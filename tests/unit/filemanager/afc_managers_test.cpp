// SPDX-License-Identifier: LGPL-2.1-or-later
// AFCCreateManager, CRASHCreateManager and AFCDeleteManager over the fake
// device: the calls made, the lines printed, the status stored and what is
// left open, for every way each one can end.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "trees_support.h"

namespace lumafex_filemanager_test {
namespace {

namespace fake = lumafex::fake;

// What the library wrote and flushed to standard output while `action` ran.
// Unflushed output does not count: a host on a pipe would not see it yet.
template <typename Action> std::string printed_by(Action &&action) {
  std::fflush(stdout);
  char name[] = "/tmp/files-stdout-XXXXXX";
  const int file = mkstemp(name);
  if (file < 0) {
    ADD_FAILURE() << "mkstemp failed";
    action();
    return {};
  }
  unlink(name);
  const int saved = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
  action();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  lseek(file, 0, SEEK_SET);
  char buffer[512];
  ssize_t got;
  while ((got = read(file, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(got));
  close(file);
  return text;
}

enum class Manager { afc, crash };

const std::vector<std::string> kAfcOpens = {
    "AMDeviceConnect",
    "AMDeviceStartSession",
    "AMDeviceSecureStartService",
    "AMDeviceStopSession",
    "AMDServiceConnectionGetSocket",
    "AMDServiceConnectionGetSecureIOContext",
    "AFCConnectionOpen"};
// The crash-report mover runs before the copy service starts.
const std::vector<std::string> kCrashOpens = {
    "AMDeviceConnect",
    "AMDeviceStartSession",
    "AMDeviceSecureStartService",
    "AMDServiceConnectionGetSecureIOContext",
    "AMDServiceConnectionGetSocket",
    "PlatformServiceConnectionRelease",
    "AMDeviceSecureStartService",
    "AMDServiceConnectionGetSocket",
    "AMDServiceConnectionGetSecureIOContext",
    "AFCConnectionOpen"};

std::vector<std::string> with(std::vector<std::string> calls,
                              const std::string &more) {
  calls.push_back(more);
  return calls;
}
std::vector<std::string> first(const std::vector<std::string> &calls,
                               size_t count) {
  return {calls.begin(), calls.begin() + static_cast<long>(count)};
}

struct ManagerCase {
  const char *name;
  Manager manager;
  std::function<void(AMDeviceRef)> arrange;
  bool opens;
  std::string printed;
  std::optional<int> stored; // nullopt: the out-parameter is not written
  std::vector<std::string> calls;
  bool session_after;
};

// Failure messages name the case rather than dump its bytes.
void PrintTo(const ManagerCase &c, std::ostream *out) { *out << c.name; }

const int kUntouched = 0x5a5a5a5a;
const int kOpenFailure = 17;

void secure(AMDeviceRef device) { fake::state(device).secure_services = true; }
void locked(AMDeviceRef device) { fake::state(device).locked = true; }
void afc_open_fails(AMDeviceRef) {
  fake::fail("AFCConnectionOpen", kOpenFailure);
}

const ManagerCase kManagerCases[] = {
    {"afc_opens", Manager::afc, [](AMDeviceRef) {}, true, "", std::nullopt,
     kAfcOpens, false},
    {"afc_ignores_connect_failure", Manager::afc,
     [](AMDeviceRef device) {
       fake::state(device).connected = true;
       fake::fail("AMDeviceConnect", fake::kNotConnected);
     },
     true, "", std::nullopt, kAfcOpens, false},
    {"afc_ignores_session_failure", Manager::afc,
     [](AMDeviceRef device) {
       fake::state(device).connected = true;
       fake::state(device).session = true;
       fake::fail("AMDeviceStartSession", fake::kNotPaired);
     },
     true, "", std::nullopt, kAfcOpens, false},
    {"afc_service_refused_stops_session", Manager::afc, locked, false, "",
     kAMDPasswordProtectedError, first(kAfcOpens, 4), false},
    {"afc_secure_service_released", Manager::afc, secure, false, "",
     std::nullopt,
     with(first(kAfcOpens, 6), "PlatformServiceConnectionRelease"), false},
    {"afc_open_failure_released", Manager::afc, afc_open_fails, false, "",
     kOpenFailure, with(kAfcOpens, "PlatformServiceConnectionRelease"), false},

    {"crash_opens_leaving_session", Manager::crash, [](AMDeviceRef) {}, true,
     "", std::nullopt, kCrashOpens, true},
    {"crash_connect_failure_printed", Manager::crash,
     [](AMDeviceRef) { fake::fail("AMDeviceConnect", fake::kNotConnected); },
     false, "AMDeviceConnect ret=0xe8000084\n", std::nullopt,
     first(kCrashOpens, 1), false},
    {"crash_session_failure_printed_and_passed", Manager::crash,
     [](AMDeviceRef device) {
       fake::state(device).session = true;
       fake::fail("AMDeviceStartSession", fake::kNotPaired);
     },
     true, "Start session unexpected error:0xe8000025\n", std::nullopt,
     kCrashOpens, true},
    {"crash_service_refused", Manager::crash, locked, false, "",
     kAMDPasswordProtectedError, first(kCrashOpens, 7), true},
    {"crash_secure_service_released", Manager::crash, secure, false, "",
     std::nullopt,
     with(first(kCrashOpens, 9), "PlatformServiceConnectionRelease"), true},
    {"crash_open_failure_released", Manager::crash, afc_open_fails, false, "",
     kOpenFailure, with(kCrashOpens, "PlatformServiceConnectionRelease"), true},
};

class ManagerTest : public ::testing::TestWithParam<ManagerCase> {
protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override { fake::reset(); }

  static void *create(Manager manager, AMDeviceRef device, int *status) {
    return manager == Manager::afc ? AFCCreateManager(device, status)
                                   : CRASHCreateManager(device, status);
  }
};

TEST_P(ManagerTest, CallsPrintsStoresAndReleasesAsEachOutcomeRequires) {
  const ManagerCase &c = GetParam();
  // Once with an out-parameter and once without: the result must not
  // depend on it, and a null one must never be written through.
  for (const bool with_status : {true, false}) {
    SCOPED_TRACE(with_status ? "with status" : "null status");
    fake::reset();
    AMDeviceRef device = fake::add_device("udid-1");
    c.arrange(device);
    int status = kUntouched;
    void *connection = nullptr;
    const std::string printed = printed_by([&] {
      connection = create(c.manager, device, with_status ? &status : nullptr);
    });

    EXPECT_EQ(connection != nullptr, c.opens);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(status, with_status && c.stored ? *c.stored : kUntouched);
    EXPECT_EQ(fake::call_names(), c.calls);
    EXPECT_EQ(fake::state(device).session, c.session_after);
    // Nothing started is left behind: a service either belongs to the
    // connection returned or has been released.
    EXPECT_EQ(fake::open_service_count(), 0u);
    EXPECT_EQ(fake::open_afc_connection_count(), c.opens ? 1u : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ManagerTest,
                         ::testing::ValuesIn(kManagerCases),
                         [](const auto &info) { return info.param.name; });

class ServiceTest : public ::testing::Test {
protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override { fake::reset(); }
};

// Each manager reaches its own service, and the handle it returns is the
// connection every file operation works on, until AFCDeleteManager.
TEST_F(ServiceTest, EachManagerServesItsOwnTreeUntilDeleted) {
  fake::afc_tree().add_file("/in-afc", "12345");
  fake::crash_tree().add_file("/in-crash", "123");
  AMDeviceRef device = fake::add_device("udid-1");

  struct Row {
    void *(*create)(void *, int *);
    const char *service;
    const char *present;
    const char *absent;
    long long size;
  };
  const Row rows[] = {
      {AFCCreateManager, "com.apple.afc", "/in-afc", "/in-crash", 5},
      {CRASHCreateManager, "com.apple.crashreportcopymobile", "/in-crash",
       "/in-afc", 3},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.service);
    fake::clear_calls();
    void *connection = nullptr;
    printed_by([&] { connection = row.create(device, nullptr); });
    ASSERT_NE(connection, nullptr);
    const std::vector<fake::Call> calls = fake::calls();
    std::string started; // the last service started is the one served
    for (const fake::Call &call : calls) {
      if (call.op == "AMDeviceSecureStartService") {
        started = call.args.at(1);
        EXPECT_EQ(call.args.at(2), "null"); // no options
      }
      if (call.op == "AFCConnectionOpen") {
        EXPECT_EQ(call.args.at(1), "0");
      }
    }
    EXPECT_EQ(started, row.service);

    AFCFileInfo_t info = zeroed_record();
    EXPECT_EQ(AFCGetFileInfoEx(connection, row.present, &info), 0);
    EXPECT_EQ(info.size, row.size);
    EXPECT_EQ(AFCGetFileInfoEx(connection, row.absent, &info),
              fake::kAFCNotFound);

    fake::clear_calls();
    AFCDeleteManager(connection);
    EXPECT_EQ(fake::call_names(),
              (std::vector<std::string>{"AFCConnectionClose"}));
    EXPECT_EQ(fake::open_afc_connection_count(), 0u);
    EXPECT_EQ(fake::open_service_count(), 0u);
  }
  // The device connection and the crash service's session stay as they are.
  EXPECT_TRUE(fake::state(device).connected);
  EXPECT_TRUE(fake::state(device).session);
}

TEST_F(ServiceTest, NullDeviceOrConnectionMakesNoCall) {
  int status = kUntouched;
  EXPECT_EQ(AFCCreateManager(nullptr, &status), nullptr);
  EXPECT_EQ(CRASHCreateManager(nullptr, &status), nullptr);
  AFCDeleteManager(nullptr);
  EXPECT_EQ(status, kUntouched);
  EXPECT_TRUE(fake::calls().empty());
}

} // namespace
} // namespace lumafex_filemanager_test
