// SPDX-License-Identifier: LGPL-2.1-or-later
#include "copy_diagnosis.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "device_listing.h"
#include "file_info_text.h"
#include "tool_failure.h"
#include "units.h"

namespace lumafex_tool {
namespace {

// The errno of writing one byte into `fd`, or 0.
int write_one_byte(int fd) {
  char byte = 0;
  ssize_t written = write(fd, &byte, 1);
  return written == 1 ? 0 : errno;
}

// A link target that could lead a copy out of its tree.
bool leads_outside(const std::string &target) {
  if (target.empty() || target[0] == '/')
    return true;
  size_t at = 0;
  while (at <= target.size()) {
    size_t slash = target.find('/', at);
    if (slash == std::string::npos)
      slash = target.size();
    if (target.compare(at, slash - at, "..") == 0 && slash - at == 2)
      return true;
    at = slash + 1;
  }
  return false;
}

} // namespace

std::optional<std::string> local_write_problem(const std::string &local_path) {
  struct stat status {};
  int error = 0;
  if (stat(local_path.c_str(), &status) == 0 && S_ISCHR(status.st_mode)) {
    int fd = open(local_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
      return std::string(strerror(errno));
    error = write_one_byte(fd);
    close(fd);
  } else {
    std::string directory = local_path;
    if (stat(local_path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      size_t slash = local_path.rfind('/');
      directory = slash == std::string::npos ? "."
                  : slash == 0               ? "/"
                                             : local_path.substr(0, slash);
    }
    std::string probe = directory + "/.lumafex-probe-XXXXXX";
    int fd = mkstemp(probe.data());
    if (fd < 0)
      return std::string(strerror(errno));
    error = write_one_byte(fd);
    if (error == 0 && fsync(fd) != 0)
      error = errno;
    close(fd);
    unlink(probe.c_str());
  }
  if (error == 0)
    return std::nullopt;
  return std::string(strerror(error));
}

std::optional<std::string> hostile_name_below(void *connection,
                                              const std::string &root) {
  std::optional<std::string> found;
  try {
    walk_device_tree(connection, root,
                     [&](const std::string &directory,
                         const std::vector<DeviceEntry> &entries) {
                       for (const DeviceEntry &entry : entries)
                         if (!entry.plain_name && !found)
                           found = "the device listed " +
                                   shown_name(entry.name) + " in " +
                                   shown_name(directory) +
                                   ", which is not one plain name";
                       if (found)
                         throw ToolFailure(*found); // stop the walk
                     });
  } catch (const ToolFailure &) {
  }
  return found;
}

std::optional<std::string> descriptor_shortage(void *connection,
                                               const std::string &root) {
  // The directory itself, a file being written and its temporary name's
  // check besides the levels.
  constexpr long kBesideTheLevels = 3;
  const std::string top = trimmed_device_path(root);
  const auto depth_of = [&top](const std::string &path) {
    return static_cast<long>(std::count(
        path.begin() + static_cast<long>(std::min(top.size(), path.size())),
        path.end(), '/'));
  };
  long deepest = 0;
  try {
    walk_device_tree(
        connection, root,
        [&](const std::string &directory, const std::vector<DeviceEntry> &) {
          deepest = std::max(deepest, depth_of(directory) + 1);
        });
  } catch (const ToolFailure &) {
  }
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::nullopt;
  // Open ones numbered beyond the limit (inherited) take no room below it.
  const long allowed = static_cast<long>(limit.rlim_cur);
  long in_use = 0;
  if (DIR *open_now = opendir("/proc/self/fd")) {
    while (const dirent *entry = readdir(open_now))
      in_use += entry->d_name[0] != '.' && atol(entry->d_name) < allowed;
    closedir(open_now);
    --in_use; // the listing's own
  }
  if (in_use + deepest + kBesideTheLevels <= allowed)
    return std::nullopt;
  return "the copy keeps a file descriptor open for each level of folders "
         "it is in, and the tree is " +
         std::to_string(deepest) +
         " levels deep, while this process may open " +
         std::to_string(allowed) + " in all, of which " +
         std::to_string(in_use) +
         " are in use (raise the limit with ulimit -n)";
}

std::optional<std::string> unreadable_folder_below(void *connection,
                                                   const std::string &root) {
  std::vector<std::string> pending{trimmed_device_path(root)};
  while (!pending.empty()) {
    std::string directory = std::move(pending.back());
    pending.pop_back();
    std::vector<DeviceEntry> entries;
    try {
      entries = read_device_directory(connection, directory, true);
    } catch (const ToolFailure &) {
      return directory;
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (!it->plain_name)
        continue;
      // An entry the device will not describe lies in a folder its user
      // may list but not enter.
      if (it->info_status == kPermissionDenied)
        return directory;
      if (it->info_status == 0 && it->is_directory())
        pending.push_back(it->path);
    }
  }
  return std::nullopt;
}

std::string permission_refusal_words(LibraryCall call, void *connection,
                                     const std::string &device_path) {
  std::string text = std::string(call_name(call)) + " returned 10: ";
  const std::string shown = shown_name(device_path);
  switch (call) {
  case LibraryCall::AFCGetFile:
    return text + "the device does not let its user read " + shown +
           "; a phone keeps some files from its computer, and only the "
           "ones it lets its user read can be copied";
  case LibraryCall::AFCPutFile:
    return text + "the device does not let its user write " + shown +
           " (a file it may only read, or a folder it may not change)";
  case LibraryCall::AFCUploadDir:
    return text + "the device does not let its user write into " + shown +
           " or a folder inside it; copy the tree to a folder it may change";
  case LibraryCall::AFCMkdir:
  case LibraryCall::AFCDeleteFile:
    return text +
           "the device does not let its user change the folder that "
           "holds " +
           shown;
  default:
    break;
  }
  // The tree calls: a folder inside could not be read.
  std::optional<std::string> folder =
      unreadable_folder_below(connection, device_path);
  if (!folder)
    return text +
           "the device does not let its user read a file or folder "
           "in " +
           shown;
  return text + "the device does not let its user read the folder " +
         shown_name(*folder) +
         "; a phone keeps some folders from its computer: copy or measure "
         "the folders beside it instead";
}

std::vector<LeftOutLink> links_left_out(void *connection,
                                        const std::string &root) {
  std::vector<LeftOutLink> links;
  try {
    walk_device_tree(
        connection, root,
        [&](const std::string &, const std::vector<DeviceEntry> &entries) {
          for (const DeviceEntry &entry : entries)
            if (entry.plain_name && entry.ifmt == "S_IFLNK" &&
                leads_outside(entry.link_target))
              links.push_back({entry.path, entry.link_target});
        });
  } catch (const ToolFailure &) {
    // What could be read is what can be told.
  }
  return links;
}

std::optional<std::string>
cut_short_upload_words(void *connection, TransferKind kind,
                       const std::string &source,
                       const std::string &destination,
                       const TransferOutcome &outcome) {
  if (outcome.result != kNoSpaceLeft)
    return std::nullopt;
  std::string device_path = destination;
  long long size = -1;
  struct stat status {};
  if (kind == TransferKind::upload_file && stat(source.c_str(), &status) == 0)
    size = status.st_size;
  if (kind == TransferKind::upload_tree) {
    // The library names the file it was writing; no name, no file cut
    // (a folder could not be made, say).
    if (outcome.stopped_destination.empty() ||
        stat(outcome.stopped_source.c_str(), &status) != 0)
      return std::nullopt;
    device_path = outcome.stopped_destination;
    size = status.st_size;
  }
  std::optional<AFCFileInfo_t> left = device_entry(connection, device_path);
  if (!left || is_device_directory(*left) || left->size >= size)
    return std::nullopt;
  const std::string shown = shown_name(device_path);
  if (AFCDeleteFile(connection, device_path.c_str()) == 0 &&
      !device_entry(connection, device_path))
    return "the partly written file " + shown + " was removed";
  return "the partly written file " + shown + " stays there incomplete (" +
         group_digits(left->size) + " of " + group_digits(size) + " bytes)";
}


} // namespace lumafex_tool
