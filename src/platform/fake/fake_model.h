// SPDX-License-Identifier: LGPL-2.1-or-later
// The fake platform's state, shared by its source files (not by tests:
// they use fake_platform.h).
//
// One mutex guards all of it. Handles of every kind stay allocated until
// reset(), marked closed, so a second close or a stale handle is answered
// with kAFCBadHandle instead of touching freed memory.
#ifndef LUMAFEX_PLATFORM_FAKE_FAKE_MODEL_H
#define LUMAFEX_PLATFORM_FAKE_FAKE_MODEL_H

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_platform.h"

struct am_device {
  lumafex::fake::DeviceState state;
};

struct am_recovery_device {
  lumafex::fake::RecoveryState state;
};

struct am_device_notification {
  int unused = 0;
};

struct am_service_connection {
  int socket = -1;
  bool secure = false;
  int secure_context = 0; // its address is the "secure I/O context"
};

struct afc_connection {
  lumafex::fake::FileTree *tree = nullptr;
  int socket = 0; // 0: opened by open_afc() without a service
  bool open = true;
};

struct afc_dictionary {
  lumafex::fake::FileTree::Pairs pairs;
  size_t next = 0;
  bool open = true;
};

struct afc_directory {
  afc_connection *connection = nullptr;
  std::string path; // normalised
  std::vector<std::string> names;
  size_t next = 0;
  int reads = 0;
  bool open = true;
};

namespace lumafex::fake {

namespace detail {

struct Fault {
  int nth;
  int32_t status;
};

// What a tree records and the faults injected into it, keyed by normalised
// path, so they apply to entries created later too.
struct TreeRecords {
  std::map<std::string, Fault> listing_faults, read_faults, write_faults;
  std::map<std::string, int32_t> close_faults;
  std::map<std::string, std::vector<uint32_t>> read_lengths;
  std::vector<std::string> removed, created_dirs; // paths as passed
  std::map<std::string, std::vector<uint32_t>> read_sizes, write_sizes;
};

} // namespace detail

struct FileTree::Node {
  enum class Kind { directory, file, special };
  Kind kind = Kind::directory;
  std::string name;
  std::string contents;
  int64_t mtime_ns = 1700000000000000000;
  std::string ifmt;         // special entries only
  int64_t special_size = 0; // special entries only
  std::optional<Pairs> info;
  // What the entry answers from its info_later_from-th information request
  // on (set_info_from), and how many it has answered.
  std::optional<Pairs> info_later;
  int info_later_from = 0;
  int info_asked = 0;
  std::optional<std::vector<std::string>> listing;
  std::vector<std::shared_ptr<Node>> children;  // in insertion order
  std::unique_ptr<detail::TreeRecords> records; // the root's only
};

namespace detail {

struct Script {
  std::string op;
  std::optional<std::string> path;
  int32_t status;
  int times; // -1: unlimited
  int skip;
};

struct Service {
  int socket;
  FileTree *tree;
  am_service_connection *connection; // null for a plain handle
  bool released = false;
  bool taken_by_afc = false;
  int mover_end = -1; // the fake's end of a mover's socket pair
};

struct StagedReport {
  std::string path;
  std::string contents;
  int64_t mtime_ns;
};

struct FileHandle {
  afc_connection *connection;
  std::shared_ptr<FileTree::Node> node;
  std::string path; // normalised
  uint64_t mode;
  size_t position = 0;
  int reads = 0;
  int writes = 0;
  bool open = true;
};

struct DeviceSubscriber {
  am_device_notification_callback handler;
  CFRunLoopRef loop;
};

struct RestoreSubscriber {
  am_restore_device_notification_callback handlers[4]; // RestoreEvent order
  CFRunLoopRef loop;
};

struct Model {
  std::mutex mutex;
  std::condition_variable subscribed;
  uint64_t generation = 0; // bumped by reset(); stale deliveries are dropped

  std::vector<Call> calls;
  size_t expect_hints = 0;
  bool expected_forgotten = true;
  std::vector<Script> scripts;

  std::vector<std::unique_ptr<am_device>> devices;
  std::vector<std::unique_ptr<am_recovery_device>> recovery_devices;

  int next_socket = 100;
  std::vector<Service> services;
  std::vector<std::unique_ptr<am_service_connection>> service_connections;

  std::vector<std::unique_ptr<afc_connection>> afc_connections;
  std::vector<std::unique_ptr<afc_dictionary>> infos;
  std::vector<std::unique_ptr<afc_directory>> directories;
  std::map<AFCFileRef, FileHandle> files;
  AFCFileRef next_file = 1;

  std::vector<DeviceSubscriber> device_subscribers;
  std::vector<RestoreSubscriber> restore_subscribers;
  std::vector<std::unique_ptr<am_device_notification>> subscriptions;
  CFRunLoopRef last_subscriber_loop = nullptr;
  uint32_t last_notification_msg = 0;

  FileTree afc_tree;
  FileTree crash_tree;

  CrashMover crash_mover;
  std::vector<StagedReport> staged_reports;
  int crash_mover_runs = 0;
};

// Immortal, so that handlers still running at exit find it intact.
Model &model();

// ---- Helpers; the caller holds model().mutex.

// Closes both ends of a mover service's socket pair.
void close_mover(Service &service);

void log_call(Model &m, const char *op, std::vector<std::string> args);
// The status a script imposes on this call of `op`, if any.
std::optional<int32_t> scripted(Model &m, const char *op,
                                const char *path = nullptr);

std::string text(const char *string);
std::string text(CFStringRef string);
std::string number(int64_t value);
std::string pointer(const void *pointer);
std::string device_text(Model &m, AMDeviceRef device);
std::string recovery_text(Model &m, AMRecoveryDeviceRef device);

am_device *find_device(Model &m, AMDeviceRef device);
am_recovery_device *find_recovery_device(Model &m, AMRecoveryDeviceRef device);
Service *find_service(Model &m, int socket);

// Waits here while a call of AMDeviceCopyValue on `device` is held
// (hold_next_copy_value). Called without the model's mutex.
void pass_copy_value_hold(AMDeviceRef device);

// Queues one normal-mode notification for every current subscriber.
void queue_device_notification(Model &m, AMDeviceRef device, uint32_t msg);

// Paths split at "/", empty components dropped.
std::vector<std::string> split_path(const std::string &path);
std::string join_path(const std::vector<std::string> &parts);

} // namespace detail

// FileTree's private parts, reached by the fake's own code only.
struct TreeAccess {
  using Node = FileTree::Node;
  static std::shared_ptr<Node> find(FileTree &tree, const std::string &path);
  // The directory that would hold `path`, or null (also for the root).
  static std::shared_ptr<Node> parent_of(FileTree &tree,
                                         const std::string &path);
  static std::shared_ptr<Node> make_dirs(FileTree &tree,
                                         const std::vector<std::string> &parts);
  static bool remove(FileTree &tree, const std::string &path);
  // FileTree::add_file for a caller that holds model().mutex.
  static void add_file(FileTree &tree, const std::string &path,
                       const std::string &contents, int64_t mtime_ns);
  static FileTree::Pairs info_pairs(const Node &node);
  static void clear(FileTree &tree);

  static detail::TreeRecords &records(FileTree &tree);
};

} // namespace lumafex::fake

#endif
