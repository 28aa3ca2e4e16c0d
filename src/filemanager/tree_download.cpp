// SPDX-License-Identifier: LGPL-2.1-or-later
// Copying a device tree to the local disk: every directory is created
// locally, every symbolic link is made again where that is safe
// (device_link.h), every other entry is copied as a file, and the host hears
// after each of them how far the copy has come.
//
// Below the local root nothing is named by a path. Every entry is a name
// inside a local directory the walk holds open (local_directory.h), so a
// symbolic link found on the way, or put there while the copy runs (by the
// progress function, or by anyone who may write into the destination), is
// never followed out of it, and nothing in an entry's way is written
// through: a file is written under a new name and renamed over what is
// there (local_destination.h says what each kind of entry meets), and a
// link where a directory goes is replaced by the directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "Lumafex.h"
#include "afc_prefetch.h"
#include "copy_results.h"
#include "device_directory.h"
#include "device_link.h"
#include "file_info.h"
#include "file_transfer.h"
#include "local_directory.h"
#include "local_entry.h"
#include "path_stack.h"
#include "tree_download.h"
#include "tree_paths.h"

namespace lumafex::filemanager {
namespace {

constexpr int32_t kLocalEntryUnusable = -1;
// A device root that is a symbolic link: made again locally, it would make
// the local root point wherever the device's link does.
constexpr int32_t kRootIsALink = -1;

// One entry still to copy: its device path, and the directory and name its
// copy goes to. Entries listed in one directory share that directory's
// descriptor, which closes once the last of them is done.
struct DownloadEntry {
  std::string source;
  // Null for the root, whose `name` is the local root as the host gave it.
  std::shared_ptr<const FileDescriptor> parent;
  std::string name;

  bool is_root() const { return parent == nullptr; }
  LocalTarget target() const {
    if (is_root())
      return {LocalTarget::Way::through_name, AT_FDCWD, name.c_str()};
    return {LocalTarget::Way::replace_entry, parent->get(), name.c_str()};
  }
};

// The local root: a path as the host gave it, or a directory the caller
// holds open (`descriptor` >= 0), which is never looked up by name; and
// whether what is made below it keeps the device's modification times.
struct LocalRoot {
  const char *path;
  int descriptor;
  bool keep_times;
  // What the caller hears besides the progress, with `context`.
  DownloadNotices notices = {};
  void *context = nullptr;

  void time_not_kept(const std::string &device_path, int error) const {
    if (notices.time_not_kept != nullptr)
      notices.time_not_kept(device_path.c_str(), error, context);
  }
};

// The modification time in an entry's record (nanoseconds since the
// epoch, in decimal), if it has one.
std::optional<timespec> modification_time(const AFCFileInfo_t &entry) {
  const std::string text(entry.timestamp);
  if (text.empty() || text.size() > 19 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // Nineteen digits may be more than a 64-bit count holds: such a time is
  // no time, not a reason to stop the copy.
  errno = 0;
  const long long nanoseconds = strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE)
    return std::nullopt;
  return timespec{static_cast<time_t>(nanoseconds / 1000000000),
                  static_cast<long>(nanoseconds % 1000000000)};
}

// A local directory of the copy. Given a time, it takes it as its
// modification time once everything in it is done: when the last entry
// listed in it lets it go (making those entries changed the time).
// A time the file system will not set is told to the caller (the root
// outlives every directory of its copy).
class CopiedDirectory : public FileDescriptor {
public:
  CopiedDirectory(std::optional<timespec> modified, const LocalRoot &root,
                  std::string device_path)
      : FileDescriptor(-1), modified_(modified), root_(root),
        device_path_(std::move(device_path)) {}
  ~CopiedDirectory() {
    if (modified_ && is_open()) {
      const timespec times[2] = {{0, UTIME_OMIT}, *modified_};
      if (futimens(get(), times) != 0)
        root_.time_not_kept(device_path_, errno);
    }
  }
  CopiedDirectory(const CopiedDirectory &) = delete;
  CopiedDirectory &operator=(const CopiedDirectory &) = delete;

private:
  std::optional<timespec> modified_;
  const LocalRoot &root_;
  std::string device_path_;
};

// The local directory of `entry`, made if missing, or null.
std::shared_ptr<const FileDescriptor>
make_local_directory(const DownloadEntry &entry, const LocalRoot &root,
                     const AFCFileInfo_t &record) {
  // The owner comes first, so that no descriptor is left without one if
  // memory runs out.
  auto directory = std::make_shared<CopiedDirectory>(
      root.keep_times ? modification_time(record) : std::nullopt, root,
      entry.source);
  if (entry.is_root() && root.descriptor >= 0)
    directory->reset(fcntl(root.descriptor, F_DUPFD_CLOEXEC, 0));
  else
    directory->reset(entry.is_root()
                         ? open_local_root(entry.name.c_str())
                         : open_local_child_directory(entry.parent->get(),
                                                      entry.name.c_str()));
  if (!directory->is_open())
    return nullptr;
  return directory;
}

// The entries the walk comes to next, told to the platform so that their
// requests can be on their way while the current file is copied
// (afc_prefetch.h); what was asked ahead and not taken is dropped however
// the walk ends. Local files are still made one at a time, in walk order.
class ExpectedFiles {
public:
  explicit ExpectedFiles(AFCConnectionRef afc) : afc_(afc) {}
  ~ExpectedFiles() { PlatformAFCForgetExpected(afc_); }
  ExpectedFiles(const ExpectedFiles &) = delete;
  ExpectedFiles &operator=(const ExpectedFiles &) = delete;

  // `current` and the entries after it on the work list, in the order the
  // walk takes them (children of a directory not listed yet come first,
  // which only makes a guess wrong, never a copy).
  void tell(const DownloadEntry &current,
            const WorkList<DownloadEntry> &pending) {
    const char *paths[kAhead];
    size_t count = 0;
    paths[count++] = current.source.c_str();
    for (size_t depth = 0; depth < pending.size() && count < kAhead; ++depth)
      paths[count++] = pending.peek(depth).source.c_str();
    PlatformAFCExpectFiles(afc_, paths, count, kAFCModeRead);
  }

private:
  static constexpr size_t kAhead = 64;
  AFCConnectionRef afc_;
};

int32_t download_tree(void *connection, const char *device_path,
                      const LocalRoot &root, ProgressCallback progress,
                      void *context) {
  AFCFileInfo_t totals;
  std::memset(&totals, 0, sizeof totals);
  char local_root[kLocalRootBufferSize] = "";
  char device_root[kDeviceRootBufferSize];
  if (connection == nullptr ||
      (root.descriptor < 0 &&
       !copy_trimmed_local_root(root.path, local_root, sizeof local_root)) ||
      !copy_trimmed_root(device_path, device_root, sizeof device_root))
    return -1;
  auto afc = static_cast<AFCConnectionRef>(connection);

  // The total is only needed for the progress reports.
  if (progress != nullptr &&
      AFCGetDirectoryInfoEx(connection, device_root, &totals) != 0)
    return -1;
  if (progress != nullptr && root.notices.measured != nullptr)
    root.notices.measured(root.context);

  WorkList<DownloadEntry> pending;
  pending.push({device_root, nullptr, local_root});
  ExpectedFiles ahead(afc);
  int64_t bytes_done = 0;
  int32_t status = 0;
  AFCFileInfo_t entry;
  std::optional<std::string> size_text;
  while (!pending.empty() && status == 0) {
    DownloadEntry current = pending.pop();
    ahead.tell(current, pending);
    std::memset(&entry, 0, sizeof entry);
    status =
        read_file_info(connection, current.source.c_str(), &entry, &size_text);
    if (status != 0)
      return status;

    if (is_device_directory(entry)) {
      // A directory that cannot be made or opened ends the copy here, before
      // anything is asked of the device for it.
      std::shared_ptr<const FileDescriptor> directory =
          make_local_directory(current, root, entry);
      if (directory == nullptr)
        return kLocalEntryUnusable;
      // Only names that are one path component reach the local side, so
      // nothing a device lists can lead the copy outside its destination.
      status =
          read_device_directory(afc, current.source, [&](const char *name) {
            pending.push({join_path(current.source, name), directory, name});
          });
      continue;
    }

    // A local root held open is a directory: a file has no name to go by.
    if (current.is_root() && root.descriptor >= 0)
      return kLocalEntryUnusable;
    if (is_device_link(entry)) {
      if (current.is_root())
        return kRootIsALink;
      status = copy_device_link(afc, current.source, current.parent->get(),
                                current.name.c_str());
    } else {
      // The walk has just read the file's size: the copy need not ask
      // again (get_file asks if the file has changed since).
      std::optional<int64_t> known_size;
      if (size_text)
        known_size = download_size(size_text);
      std::optional<timespec> modified;
      if (root.keep_times)
        modified = modification_time(entry);
      int time_error = 0;
      LocalTarget target = current.target();
      target.modified = modified ? &*modified : nullptr;
      target.time_error = &time_error;
      status = get_file(afc, current.source.c_str(), target, nullptr, nullptr,
                        known_size);
      if (status == 0 && time_error != 0)
        root.time_not_kept(current.source, time_error);
    }
    if (status != 0)
      return status;
    bytes_done = add_device_size(bytes_done, entry.size);
    if (progress != nullptr && progress(bytes_done, totals.size, context) != 0)
      return kCancelled;
  }
  return status;
}

} // namespace

int32_t download_tree_into(void *connection, const char *device_path,
                           int local_root, ProgressCallback progress,
                           void *context, const DownloadNotices &notices) {
  if (local_root < 0)
    return kLocalEntryUnusable;
  try {
    return download_tree(connection, device_path,
                         {nullptr, local_root, true, notices, context},
                         progress, context);
  } catch (...) {
    return -1;
  }
}

} // namespace lumafex::filemanager

int AFCDownloadDir(void *connection, char const *device_path,
                   char const *local_path,
                   int (*progress)(long long, long long, void *),
                   void *context) {
  try {
    return lumafex::filemanager::download_tree(
        connection, device_path, {local_path, -1, false}, progress, context);
  } catch (...) {
    return -1;
  }
}
