// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tree_sync.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "Lumafex.h"
#include "copy_diagnosis.h"
#include "device_listing.h"
#include "device_tree_removal.h"
#include "interrupts.h"
#include "local_descriptor.h"
#include "local_replacement.h"
#include "progress_bar.h"
#include "result_text.h"
#include "tool_extras.h"
#include "tool_failure.h"
#include "transfer.h"
#include "units.h"

namespace lumafex_tool {
namespace {

namespace extras = lumafex::tool_extras;
using Clock = std::chrono::steady_clock;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr long long kNanoseconds = 1000000000LL;

// The device path of `relative` below the device directory `top`.
std::string device_path_below(const std::string &top,
                              const std::string &relative) {
  return top + (top == "/" ? "" : "/") + relative;
}

// The path of the device directory `directory` below `top`, "" for `top`.
std::string relative_below(const std::string &top,
                           const std::string &directory) {
  return directory.size() > top.size()
             ? directory.substr(top.size() + (top == "/" ? 0 : 1))
             : "";
}

// A copy is up to date when it is a file of the source's size and
// modification time, to the second (what every file system keeps).
bool up_to_date(long long size, long long modified_ns, long long other_size,
                std::optional<long long> other_modified_ns) {
  return other_modified_ns && size == other_size &&
         modified_ns / kNanoseconds == *other_modified_ns / kNanoseconds;
}

std::string below(const std::string &relative, const std::string &name) {
  return relative.empty() ? name : relative + "/" + name;
}

std::string local_path_of(const std::string &root,
                          const std::string &relative) {
  if (relative.empty())
    return root;
  return root + (!root.empty() && root.back() == '/' ? "" : "/") + relative;
}

// The local directory `relative` below the one held as `root`, made where
// missing, each level opened without following a link; an unusable one
// (a link or a file in the way) gives a descriptor that is not open.
LocalDescriptor open_local_level(int root, const std::string &relative) {
  LocalDescriptor at(openat(root, ".", kDirectoryFlags));
  size_t start = 0;
  while (at.is_open() && start < relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string::npos)
      slash = relative.size();
    const std::string name = relative.substr(start, slash - start);
    if (mkdirat(at.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
      return LocalDescriptor();
    at = LocalDescriptor(
        openat(at.get(), name.c_str(), kDirectoryFlags | O_NOFOLLOW));
    start = slash + 1;
  }
  return at;
}

// The names in the local directory held as `directory`.
std::set<std::string> local_names(int directory) {
  std::set<std::string> names;
  LocalDescriptor own(openat(directory, ".", kDirectoryFlags));
  DIR *listing = own.is_open() ? fdopendir(own.get()) : nullptr;
  if (listing == nullptr)
    return names;
  own.release();
  while (const dirent *entry = readdir(listing))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      names.insert(entry->d_name);
  closedir(listing);
  return names;
}

// A file the sync copies.
struct Pending {
  std::string relative; // of its directory
  std::string name;
  std::string source;
  long long size = 0;
  long long modified_ns = -1;
};

// The bar over the whole sync, one report per file copied.
class SyncProgress {
public:
  SyncProgress(FILE *terminal, const std::string &label, long long bytes,
               long long files)
      : bar_(terminal, label, true,
             [bytes, files] {
               return std::optional<CopyTotals>(CopyTotals{bytes, files});
             }),
        total_(bytes) {}
  void file_done(long long size) {
    done_ += size;
    bar_.update(done_, total_);
  }
  void finish() { bar_.finish(); }

private:
  ProgressBar bar_;
  long long total_;
  long long done_ = 0;
};

[[noreturn]] void stop_sync(const std::string &what, const SyncReport &report,
                            const std::string &why) {
  throw ToolFailure(what + ": " + why + "; " + group_digits(report.copied) +
                    (report.copied == 1 ? " file was" : " files were") +
                    " brought up to date before, and every file is whole");
}

} // namespace

long long local_modification_ns(const struct stat &status) {
  return static_cast<long long>(status.st_mtim.tv_sec) * kNanoseconds +
         status.st_mtim.tv_nsec;
}

SyncReport sync_download(void *connection, const std::string &device_root,
                         const std::string &local_root, bool remove_extra,
                         FILE *terminal) {
  const auto start = Clock::now();
  SyncReport report;
  const std::string top = trimmed_device_path(device_root);
  if (mkdir(local_root.c_str(), 0777) != 0 && errno != EEXIST)
    throw ToolFailure("cannot make " + local_root + ": " + strerror(errno));
  // The destination itself is taken as the user names it.
  LocalDescriptor root(open(local_root.c_str(), kDirectoryFlags));
  if (!root.is_open())
    throw ToolFailure(local_root + ": " + strerror(errno));

  // First what is to be done, folder by folder, as the device lists them.
  std::vector<Pending> to_copy;
  long long bytes_to_copy = 0;
  // Folders whose local copy is in the way, with all below them.
  std::set<std::string> blocked;
  auto is_blocked = [&blocked](const std::string &relative) {
    for (const std::string &folder : blocked)
      if (relative == folder ||
          relative.compare(0, folder.size() + 1, folder + "/") == 0)
        return true;
    return false;
  };
  walk_device_tree(
      connection, top,
      [&](const std::string &directory,
          const std::vector<DeviceEntry> &entries) {
        const std::string relative = relative_below(top, directory);
        if (is_blocked(relative))
          return;
        LocalDescriptor level = open_local_level(root.get(), relative);
        if (!level.is_open()) {
          report.in_the_way.push_back(relative);
          blocked.insert(relative);
          return;
        }
        std::set<std::string> listed;
        for (const DeviceEntry &entry : entries) {
          if (!entry.plain_name)
            throw ToolFailure(
                "the device listed " + shown_name(entry.name) + " in " +
                shown_name(directory) +
                ", which is not one plain name; nothing was copied");
          listed.insert(entry.name);
          if (entry.info_status != 0)
            throw ToolFailure(shown_name(entry.path) +
                              ": the device will not describe it (" +
                              status_text(entry.info_status) + ")");
          if (entry.ifmt == "S_IFLNK") {
            ++report.links_left_out;
            continue;
          }
          struct stat there {};
          const bool exists = fstatat(level.get(), entry.name.c_str(), &there,
                                      AT_SYMLINK_NOFOLLOW) == 0;
          if (entry.is_directory()) {
            if (exists && !S_ISDIR(there.st_mode)) {
              report.in_the_way.push_back(below(relative, entry.name));
              blocked.insert(below(relative, entry.name));
            }
            continue;
          }
          if (exists && S_ISDIR(there.st_mode)) {
            report.in_the_way.push_back(below(relative, entry.name));
            continue;
          }
          if (exists && S_ISREG(there.st_mode) &&
              up_to_date(entry.size, local_modification_ns(there),
                         there.st_size, entry.modified_ns)) {
            ++report.skipped;
            continue;
          }
          to_copy.push_back({relative, entry.name, entry.path, entry.size,
                             entry.modified_ns.value_or(-1)});
          bytes_to_copy += entry.size > 0 ? entry.size : 0;
        }
        if (!remove_extra)
          return;
        for (const std::string &name : local_names(level.get())) {
          if (listed.count(name) != 0)
            continue;
          struct stat there {};
          if (fstatat(level.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) !=
              0)
            continue;
          const std::string problem =
              S_ISDIR(there.st_mode)
                  ? remove_local_tree(level.get(), name)
                  : (unlinkat(level.get(), name.c_str(), 0) == 0
                         ? ""
                         : name + ": " + strerror(errno));
          if (!problem.empty())
            throw ToolFailure("cannot remove " +
                              local_path_of(local_root, below(relative, name)) +
                              ", which the device no longer has: " + problem);
          ++report.removed;
        }
      });

  // Then the copies, each beside its file and renamed over it once whole,
  // the next ones asked ahead meanwhile.
  SyncProgress progress(terminal, trimmed_device_path(device_root),
                        bytes_to_copy, static_cast<long long>(to_copy.size()));
  struct ForgetExpected {
    void *connection;
    ~ForgetExpected() { extras::forget_expected_downloads(connection); }
  } forget{connection};
  std::string open_relative;
  LocalDescriptor level;
  for (size_t at = 0; at < to_copy.size(); ++at) {
    const Pending &file = to_copy[at];
    std::vector<std::string> next;
    for (size_t ahead = at; ahead < to_copy.size() && ahead < at + 8; ++ahead)
      next.push_back(to_copy[ahead].source);
    extras::expect_downloads(connection, next);
    const std::string shown =
        local_path_of(local_root, below(file.relative, file.name));
    if (interrupted())
      stop_sync(file.source + " -> " + shown, report, "interrupted");
    if (!level.is_open() || open_relative != file.relative) {
      level = open_local_level(root.get(), file.relative);
      open_relative = file.relative;
      if (!level.is_open())
        stop_sync(shown, report,
                  std::string("cannot open its directory: ") + strerror(errno));
    }
    LocalFileReplacement replacement(level.get(), file.name, shown);
    TransferOutcome outcome =
        run_transfer(TransferKind::download_file, connection, file.source,
                     shown, nullptr, file.name, {}, replacement.descriptor());
    if (outcome.result != 0)
      stop_sync(file.source + " -> " + shown, report,
                outcome.cancelled()
                    ? "cancelled"
                    : describe_result(LibraryCall::AFCGetFile, outcome.result));
    if (file.modified_ns >= 0)
      if (int error = replacement.set_modified(file.modified_ns))
        report.local_times.note(file.source, error);
    replacement.commit();
    ++report.copied;
    report.copied_bytes += file.size > 0 ? file.size : 0;
    progress.file_done(file.size > 0 ? file.size : 0);
  }
  progress.finish();
  report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return report;
}

namespace {

// A local entry of an upload: its path below the root, and its status.
struct LocalEntry {
  std::string relative;
  struct stat status {};
};

// The local tree below `root`, folders before what they hold; links are
// counted and left out.
std::vector<LocalEntry> read_local_tree(const std::string &root,
                                        long long &links) {
  std::vector<LocalEntry> entries;
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string relative = std::move(pending.back());
    pending.pop_back();
    const std::string path = local_path_of(root, relative);
    DIR *listing = opendir(path.c_str());
    if (listing == nullptr)
      throw ToolFailure("cannot read " + path + ": " + strerror(errno));
    std::vector<std::string> names;
    while (const dirent *entry = readdir(listing))
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
        names.push_back(entry->d_name);
    closedir(listing);
    std::sort(names.begin(), names.end());
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      LocalEntry entry;
      entry.relative = below(relative, *it);
      if (lstat(local_path_of(root, entry.relative).c_str(), &entry.status) !=
          0)
        continue;
      if (S_ISLNK(entry.status.st_mode)) {
        ++links;
        continue;
      }
      if (S_ISDIR(entry.status.st_mode))
        pending.push_back(entry.relative);
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

} // namespace

TimesRefused give_device_times(void *connection, const std::string &local_root,
                               const std::string &device_root) {
  TimesRefused refused;
  long long links = 0;
  const std::string top = trimmed_device_path(device_root);
  for (const LocalEntry &entry : read_local_tree(local_root, links)) {
    if (!S_ISREG(entry.status.st_mode))
      continue;
    int status = extras::set_modification_time(
        connection, device_path_below(top, entry.relative),
        local_modification_ns(entry.status));
    if (status != 0 && refused.count++ == 0)
      refused.status = status;
  }
  return refused;
}

std::string refused_times_words(long long count, int status) {
  if (count == 0)
    return "";
  return "the device kept its own modification time for " +
         group_digits(count) + (count == 1 ? " file" : " files") + " (" +
         status_text(status) + ")";
}

SyncReport sync_upload(void *connection, const std::string &local_root,
                       const std::string &device_root, bool remove_extra,
                       FILE *terminal) {
  const auto start = Clock::now();
  SyncReport report;
  const std::string top = trimmed_device_path(device_root);
  std::vector<LocalEntry> local =
      read_local_tree(local_root, report.links_left_out);

  DeviceEntry there = examine_device_path(connection, top);
  if (there.info_status == 0 && !there.is_directory())
    throw ToolFailure(top + " exists on the device and is not a directory");
  if (there.info_status != 0) {
    int made = AFCMkdir(connection, top.c_str());
    if (made != 0)
      throw ToolFailure(top + ": " +
                        describe_result(LibraryCall::AFCMkdir, made));
  }
  // What the device holds there, by path below the root.
  std::map<std::string, DeviceEntry> on_device;
  walk_device_tree(connection, top,
                   [&](const std::string &directory,
                       const std::vector<DeviceEntry> &entries) {
                     const std::string relative =
                         relative_below(top, directory);
                     for (const DeviceEntry &entry : entries)
                       if (entry.plain_name)
                         on_device[below(relative, entry.name)] = entry;
                   });

  std::set<std::string> blocked; // folders whose contents are not synced
  auto is_blocked = [&blocked](const std::string &relative) {
    for (const std::string &folder : blocked)
      if (relative.compare(0, folder.size() + 1, folder + "/") == 0)
        return true;
    return false;
  };
  std::vector<const LocalEntry *> to_copy;
  long long bytes_to_copy = 0;
  std::set<std::string> local_paths;
  for (const LocalEntry &entry : local) {
    local_paths.insert(entry.relative);
    if (is_blocked(entry.relative))
      continue;
    auto found = on_device.find(entry.relative);
    const bool directory = S_ISDIR(entry.status.st_mode);
    const std::string device_path = device_path_below(top, entry.relative);
    if (found == on_device.end()) {
      if (directory) {
        int made = AFCMkdir(connection, device_path.c_str());
        if (made != 0)
          stop_sync(device_path, report,
                    describe_result(LibraryCall::AFCMkdir, made));
      } else {
        to_copy.push_back(&entry);
        bytes_to_copy += entry.status.st_size;
      }
      continue;
    }
    const DeviceEntry &device = found->second;
    // The device follows its own links: nothing is written through one.
    if (device.is_directory() != directory || device.ifmt == "S_IFLNK") {
      report.in_the_way.push_back(entry.relative);
      if (directory)
        blocked.insert(entry.relative);
      continue;
    }
    if (directory)
      continue;
    if (up_to_date(entry.status.st_size, local_modification_ns(entry.status),
                   device.size, device.modified_ns)) {
      ++report.skipped;
      continue;
    }
    to_copy.push_back(&entry);
    bytes_to_copy += entry.status.st_size;
  }

  if (remove_extra) {
    std::string removed_folder; // entries below it went with it
    for (const auto &[relative, entry] : on_device) {
      if (local_paths.count(relative) != 0 || is_blocked(relative))
        continue;
      if (!removed_folder.empty() &&
          relative.compare(0, removed_folder.size() + 1,
                           removed_folder + "/") == 0)
        continue;
      const std::string device_path = device_path_below(top, relative);
      if (entry.is_directory()) {
        remove_device_tree(connection, device_path, nullptr);
        removed_folder = relative;
      } else {
        int status = AFCDeleteFile(connection, device_path.c_str());
        if (status != 0)
          stop_sync(device_path, report,
                    describe_result(LibraryCall::AFCDeleteFile, status));
      }
      ++report.removed;
    }
  }

  SyncProgress progress(terminal, local_root, bytes_to_copy,
                        static_cast<long long>(to_copy.size()));
  for (const LocalEntry *entry : to_copy) {
    const std::string source = local_path_of(local_root, entry->relative);
    const std::string device_path = device_path_below(top, entry->relative);
    if (interrupted())
      stop_sync(source + " -> " + device_path, report, "interrupted");
    TransferOutcome outcome =
        run_transfer(TransferKind::upload_file, connection, source, device_path,
                     nullptr, entry->relative);
    if (outcome.cancelled())
      stop_sync(source + " -> " + device_path, report,
                "cancelled (the partly written device file was removed)");
    if (outcome.result != 0) {
      std::string why = describe_result(LibraryCall::AFCPutFile, outcome.result);
      if (std::optional<std::string> cut = cut_short_upload_words(
              connection, TransferKind::upload_file, source, device_path,
              outcome))
        why += "; " + *cut;
      stop_sync(source + " -> " + device_path, report, why);
    }
    int timed = extras::set_modification_time(
        connection, device_path, local_modification_ns(entry->status));
    if (timed != 0) {
      if (report.times_refused++ == 0)
        report.time_status = timed;
    }
    ++report.copied;
    report.copied_bytes += entry->status.st_size;
    progress.file_done(entry->status.st_size);
  }
  progress.finish();
  report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return report;
}

} // namespace lumafex_tool
