// SPDX-License-Identifier: LGPL-2.1-or-later
// The fake back end: a scriptable, in-process device platform for tests.
//
// It implements every operation of src/platform/MobileDevice.h over a model
// held in memory, records each call with its arguments, and returns whatever
// status a test scripts. Typical use:
//
//   #include "fake/fake_platform.h"
//   namespace fake = lumafex::fake;
//
//   fake::reset();                                // in SetUp()
//   AMDeviceRef dev = fake::add_device("udid-1"); // paired, USB, unlocked
//   fake::state(dev).locked = true;    // pairing, services: 0xe800001a
//   fake::fail("AMDeviceConnect", 0xe8000084);    // every later call fails
//   fake::fail("AFCDirectoryRead", 20, /*times=*/1, /*skip=*/3); // the 4th
//
//   fake::FileTree &tree = fake::afc_tree();      // what com.apple.afc serves
//   tree.add_dir("/d");
//   tree.add_file("/d/z", std::string(300000, 'x'));
//   AFCConnectionRef conn = fake::open_afc(tree); // skips the bring-up
//   ... call the library ...
//   EXPECT_EQ(fake::call_names(),
//             (std::vector<std::string>{"AFCFileInfoOpen", ...}));
//   EXPECT_EQ(tree.contents("/up"), "...");       // what was written
//   EXPECT_EQ(fake::open_handle_count(), 0u);     // nothing leaked
//
// Notifications: device_connect subscribes from its own thread; a test waits
// with wait_for_subscription() and then posts events from any thread with
// post_device_notification()/post_restore_notification(). They are delivered
// on the subscriber's run loop, in order, like the real platform's.
//
// Everything here is process-global and guarded by one mutex; call reset()
// between tests. Only tests and the fake build of the library use it.
#ifndef LUMAFEX_PLATFORM_FAKE_FAKE_PLATFORM_H
#define LUMAFEX_PLATFORM_FAKE_FAKE_PLATFORM_H

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "MobileDevice.h"

namespace lumafex::fake {

// Statuses the fake itself returns when its model says no (tests may script
// any other value with fail()).
constexpr int32_t kNotConnected = static_cast<int32_t>(0xe8000084);
constexpr int32_t kNotPaired = static_cast<int32_t>(0xe8000025);
constexpr int32_t kNoSession = static_cast<int32_t>(0xe800000b);
constexpr int32_t kNoSuchService = static_cast<int32_t>(0xe8000022);
constexpr int32_t kAFCNotFound = 8;          // AFC "object not found"
constexpr int32_t kAFCIsDirectory = 9;       // AFC "object is a directory"
constexpr int32_t kAFCNotEmpty = 1;          // removing a non-empty directory
constexpr int32_t kAFCExists = 16;           // creating what exists
constexpr int32_t kAFCBadHandle = 7;         // a closed or unknown handle
constexpr int32_t kAFCInvalidArgument = 7;   // a null out-pointer, a bad mode
constexpr int32_t kAFCNotADirectory = 4;     // listing a file
constexpr int32_t kAFCPermissionDenied = 10; // removing the root, or writing
                                             // a file opened read-only
constexpr int32_t kInvalidArgument = static_cast<int32_t>(0xe8000007);

// Wipes devices, trees, scripts, the call log and subscriptions.
void reset();

// ---- Call log -------------------------------------------------------------

// One platform call. Arguments as text: device references by UDID (or
// "recovery:<code>"), strings as given (null as "(null)"), numbers in
// decimal, other pointers as "ptr" or "null".
struct Call {
  std::string op;
  std::vector<std::string> args;
  std::string text() const; // "op(arg1, arg2)"
};
std::vector<Call> calls();
std::vector<std::string> call_names();
// Only the calls whose op is in `ops`, as text (handy for focused asserts).
std::vector<std::string> calls_of(const std::vector<std::string> &ops);
void clear_calls();

// ---- Scripted statuses ----------------------------------------------------

// Calls of `op` return `status` (and do nothing else): after `skip` calls
// that behave normally, the next `times` calls (-1: all of them). For the
// pointer- or count-returning operations (AMDeviceIsPaired,
// AMDeviceGetInterfaceType, AMDServiceConnectionGetSocket,
// AM*GetProductType) the status is the value returned. Later scripts for
// the same op are consulted after earlier ones are used up.
// AMDeviceCopyValue returns null under any script;
// AMDServiceConnectionGetSecureIOContext returns non-null for a non-zero
// status. Out-parameters are left as they were.
void fail(const std::string &op, int32_t status, int times = -1, int skip = 0);
// As fail(), only for calls whose path argument equals `path` exactly.
void fail_path(const std::string &op, const std::string &path, int32_t status,
               int times = -1, int skip = 0);

// ---- Normal-mode devices --------------------------------------------------

using Value = std::variant<std::string, int64_t, bool, std::vector<uint8_t>,
                           double /* a date: seconds since 2001-01-01 */>;

struct DeviceState {
  std::string udid;
  bool attached = true; // false after a detach: every call then fails
  bool connected = false;
  bool paired = true; // pairing record present and valid
  bool session = false;
  bool locked = false;        // passcode lock: pairing and service start refuse
  int32_t interface_type = 1; // 1 USB, 2 Wi-Fi
  bool secure_services = false; // started services report a secure context
  std::map<std::string, Value> values; // the default domain
};

// A device that is attached, paired, unlocked, on USB, with a few values
// (DeviceName, ProductType, ProductVersion, UniqueDeviceID).
AMDeviceRef add_device(const std::string &udid = "fake-udid");
DeviceState &state(AMDeviceRef device); // live; edit it freely

// Services started and not yet released (AMDeviceStartService handles and
// secure service connections), and AFC connections still open.
size_t open_service_count();
size_t open_afc_connection_count();

// ---- Holding a call --------------------------------------------------------

// The next AMDeviceCopyValue on `device` waits, before it does anything,
// until release_held() (or reset()), so a test can keep one operation
// half-way while it watches what other threads do meanwhile.
void hold_next_copy_value(AMDeviceRef device);
// Blocks until the held call is waiting (true) or the timeout passes.
bool wait_until_held(
    std::chrono::milliseconds timeout = std::chrono::seconds(5));
void release_held();

// ---- Recovery and DFU devices ---------------------------------------------

struct RecoveryState {
  uint32_t product_code = 0;
  bool dfu = false;
  bool auto_boot = false;
  int reboots = 0;
};
AMRecoveryDeviceRef add_recovery_device(uint32_t product_code, bool dfu);
RecoveryState &recovery_state(AMRecoveryDeviceRef device);

// ---- Notifications ---------------------------------------------------------

enum class RestoreEvent {
  dfu_connect,
  recovery_connect,
  dfu_disconnect,
  recovery_disconnect
};

// Blocks until AMDeviceNotificationSubscribe has succeeded since the last
// reset() (true) or the timeout passes (false).
bool wait_for_subscription(
    std::chrono::milliseconds timeout = std::chrono::seconds(5));
// The run loop of the thread that last subscribed (null before).
CFRunLoopRef subscriber_run_loop();
// Queue one notification for every subscriber; returns at once. The record
// handed to the handler lives until the handler returns; afterwards
// last_notification_msg() tells what the handler left in its msg field.
void post_device_notification(AMDeviceRef device, uint32_t msg);
uint32_t last_notification_msg();
void post_restore_notification(RestoreEvent event, AMRecoveryDeviceRef device);

// ---- File trees served over AFC ------------------------------------------

// A device file system in memory. Paths are split at "/" and empty
// components are ignored, so "", "/" and "//" all name the root, and
// "/a//b" names "a/b". The call log still shows each path as it was passed.
class FileTree {
public:
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  void add_dir(const std::string &path); // parents are created as needed
  void add_file(const std::string &path, const std::string &contents,
                int64_t mtime_ns = 1700000000000000000);
  // Any other kind of entry, answered with this "st_ifmt" ("S_IFLNK", ...).
  void add_special(const std::string &path, const std::string &ifmt,
                   int64_t size = 0);
  void set_mtime(const std::string &path, int64_t mtime_ns);
  // Replace the information pairs the entry answers (any keys, any order).
  void set_info(const std::string &path, Pairs pairs);
  // From the nth (1-based) AFCFileInfoOpen of `path` on, the entry answers
  // these pairs instead: an entry that changes between two looks.
  void set_info_from(const std::string &path, int nth, Pairs pairs);
  // Names the directory lists, replacing the real ones (after "." and "..",
  // which are always listed first). Lets a test list names such as "a/b".
  void set_listing(const std::string &path, std::vector<std::string> names);

  // The nth (1-based) AFCDirectoryRead on a listing of `path`, counting the
  // reads of "." and "..", fails with status; likewise the nth
  // AFCFileRefRead/AFCFileRefWrite on a file opened at `path`. Counted per
  // handle: every listing or opening of `path` fails at its own nth call.
  // A failing read delivers nothing (*length becomes 0, *name null).
  void fail_listing_read(const std::string &path, int nth, int32_t status);
  void fail_file_read(const std::string &path, int nth, int32_t status);
  void fail_file_write(const std::string &path, int nth, int32_t status);
  // Every AFCFileRefClose of a file opened at `path` fails with status; the
  // handle is closed all the same.
  void fail_file_close(const std::string &path, int32_t status);
  // The reads of a file opened at `path` report these byte counts, one per
  // read, in order, whatever was asked for (0, or more than asked, as a
  // broken device might); each copies only the bytes it may, at most the
  // count asked for and what the file still holds. Later reads behave.
  void script_read_lengths(const std::string &path,
                           std::vector<uint32_t> lengths);

  // Observation.
  bool exists(const std::string &path) const;
  bool is_dir(const std::string &path) const;
  std::optional<std::string> contents(const std::string &path) const;
  // Paths as passed to the successful AFCRemovePath / AFCDirectoryCreate
  // calls (a create of an existing directory succeeds), in call order.
  std::vector<std::string> removed() const;
  std::vector<std::string> created_dirs() const;
  // Byte counts asked for by each AFCFileRefRead / given to each
  // AFCFileRefWrite on `path`, in order.
  std::vector<uint32_t> read_sizes(const std::string &path) const;
  std::vector<uint32_t> write_sizes(const std::string &path) const;

  struct Node;
  FileTree();
  ~FileTree();
  FileTree(const FileTree &) = delete;
  FileTree &operator=(const FileTree &) = delete;

private:
  friend struct TreeAccess;
  Node *root_;
};

FileTree &afc_tree();   // served as "com.apple.afc"
FileTree &crash_tree(); // served as "com.apple.crashreportcopymobile"

// ---- The crash-report mover ------------------------------------------------

// "com.apple.crashreportmover" starts as the other services do, but needs
// only a session (a locked device runs it too). Its connection's socket is
// a real one (one end of a socket pair, so the library can wait on it): on
// each start the fake moves the staged reports into crash_tree(), then
// writes `answer` to it (a phone's "ping" and its NUL; "" for a mover that
// never answers). Releasing the connection closes both ends.
struct CrashMover {
  std::string answer = std::string("ping", 5);
};
CrashMover &crash_mover(); // live; edit it freely
// A report that waits for the mover and then appears in crash_tree().
void stage_crash_report(const std::string &path, const std::string &contents,
                        int64_t mtime_ns = 1700000000000000000);
// How often the mover service was started.
int crash_mover_runs();

// An AFC connection to `tree` without a device or service start, for tests
// of the file operations alone. Closed by AFCConnectionClose (or reset()).
AFCConnectionRef open_afc(FileTree &tree);

// File references, information handles and directory handles now open.
size_t open_handle_count();

// The hints of afc_prefetch.h, which the fake takes and does nothing with
// (they are not in calls()): how many PlatformAFCExpectFiles came, and
// whether a PlatformAFCForgetExpected followed the last of them.
size_t expect_hint_count();
bool expected_files_forgotten();

} // namespace lumafex::fake

#endif // LUMAFEX_PLATFORM_FAKE_FAKE_PLATFORM_H
