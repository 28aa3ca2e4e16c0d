// SPDX-License-Identifier: LGPL-2.1-or-later
// Copying a local tree to the device: every directory is created on the
// device, every other entry is copied as a file, and the host hears after
// each file how far the copy has come.
//
// The device resolves every path it is given, following its own symbolic
// links, so a link in the device tree where an entry goes would take that
// entry (and, for a directory, all below it) outside the device root the
// host named. The upload therefore looks at what is already there before it
// writes: the root itself, and in every directory it has made the names
// that are listed there already. A link among them ends the upload with -1
// before anything is written through it; nothing is removed on the device.
// A fresh directory lists nothing, so the look costs one listing for each
// directory and one information request for each name that was there.
//
// The copies need not wait for each other (upload_in_flight.h): the next
// files that the fresh listing showed absent may be made ahead, and a
// file's close may be answered while the next ones are on their way. An
// existing name is looked at and opened (which empties it) only once
// everything before it is answered, so no existing file is emptied before
// its turn, or at all when an earlier file fails. The host still hears of
// each file once it is whole on the device, in walk order, and the first
// failure in walk order is the result; what a failure, a full device, a
// cancel or a cut link leave is told in upload_in_flight.h.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Lumafex.h"
#include "afc_prefetch.h"
#include "copy_results.h"
#include "device_directory.h"
#include "device_link.h"
#include "file_transfer.h"
#include "local_entry.h"
#include "local_listing.h"
#include "path_stack.h"
#include "tree_paths.h"
#include "tree_upload.h"
#include "upload_in_flight.h"

namespace lumafex::filemanager {
namespace {

constexpr int32_t kDeviceLinkInTheWay = -1;

// One entry still to copy, and whether the device has something of its
// name already (which then must not be a link).
struct UploadEntry {
  std::string source;
  std::string destination;
  bool already_on_device;
  // Absent from the device and listed locally as a regular file: a guess
  // that lets it be made ahead, checked again when it is opened.
  bool new_file;
};

// Files made ahead at most: the back end bounds them as well.
constexpr size_t kMadeAhead = 32;

// The run of new files the walk comes to from `current` on.
std::vector<const char *>
new_files_ahead(const UploadEntry &current,
                const WorkList<UploadEntry> &pending) {
  std::vector<const char *> paths;
  if (!current.new_file)
    return paths;
  paths.push_back(current.destination.c_str());
  for (size_t depth = 0; depth < pending.size() && paths.size() < kMadeAhead;
       ++depth) {
    const UploadEntry &next = pending.peek(depth);
    if (!next.new_file)
      break; // a folder comes first with its own files, or a name in use
    paths.push_back(next.destination.c_str());
  }
  return paths;
}

bool is_device_link_at(void *connection, const std::string &path) {
  AFCFileInfo_t entry;
  std::memset(&entry, 0, sizeof entry);
  return AFCGetFileInfoEx(connection, path.c_str(), &entry) == 0 &&
         is_device_link(entry);
}

// Every path below the roots, local and device alike, must fit this many
// bytes with its terminator.
constexpr size_t kChildPathBufferSize = 512;

int32_t upload_tree(void *connection, const char *local_path,
                    const char *device_path, ProgressCallback progress,
                    void *context, const UploadNotices &notices) {
  char local_root[kLocalRootBufferSize];
  char device_root[kDeviceRootBufferSize];
  if (connection == nullptr ||
      !copy_trimmed_local_root(local_path, local_root, sizeof local_root) ||
      !copy_trimmed_root(device_path, device_root, sizeof device_root))
    return -1;

  // Both paths of an entry below the roots must fit their buffers. The
  // device path is the local one with the other root in front.
  const size_t local_root_length = std::strlen(local_root);
  const size_t device_root_length = std::strlen(device_root);
  auto fits = [&](const std::string &local_child) {
    return local_child.size() < kChildPathBufferSize &&
           local_child.size() - local_root_length + device_root_length <
               kChildPathBufferSize;
  };

  // Measured whether or not anyone asks for progress: a tree that cannot be
  // walked, or holds a path too long to copy, is refused before anything
  // reaches the device.
  AFCFileInfo_t totals;
  std::memset(&totals, 0, sizeof totals);
  int measured = sum_local_tree(local_root, totals, fits);
  if (measured != 0)
    return measured;

  auto afc = static_cast<AFCConnectionRef>(connection);
  UploadsInFlight in_flight(afc, progress, context, totals.size, notices);
  WorkList<UploadEntry> pending;
  pending.push({local_root, device_root, true, false});
  int32_t status = 0;
  while (!pending.empty() && status == 0) {
    UploadEntry current = pending.pop();
    if (current.already_on_device) {
      status = in_flight.settle();
      if (status != 0)
        return status;
      if (is_device_link_at(connection, current.destination))
        return kDeviceLinkInTheWay;
    }
    struct stat entry;
    if (examine_local_entry(current.source.c_str(), entry) !=
        LocalEntryResult::ok)
      return in_flight.finish(-1);

    if (is_local_directory(entry)) {
      if (current.new_file) {
        // Taken for a file when its folder was listed, and perhaps made
        // ahead as one: that goes first.
        status = in_flight.settle();
        if (status != 0)
          return status;
        PlatformAFCForgetNewFiles(afc);
      }
      // A failed AFCMkdir ends the walk only after the directory has been
      // listed, so an unlistable directory still reports -2.
      PlatformAFCExpectListing(afc, current.destination.c_str());
      status = AFCMkdir(connection, current.destination.c_str());
      DirectoryStream listing(current.source.c_str());
      if (!listing.is_open())
        return in_flight.finish(-2);
      std::set<std::string> on_device;
      if (status == 0)
        status = read_device_directory(
            afc, current.destination,
            [&](const char *name) { on_device.insert(name); });
      while (const char *name = listing.next_name()) {
        if (is_dot_entry(name))
          continue;
        const bool in_use = on_device.count(name) != 0;
        UploadEntry child{join_path(current.source, name),
                          join_path(current.destination, name), in_use,
                          !in_use && listing.last_is_regular()};
        // Checked again: the tree may have changed since it was measured.
        if (!fits(child.source))
          return in_flight.finish(-1);
        pending.push(std::move(child));
      }
      continue;
    }

    // Whatever is not a directory is sent as the file it is; AFCPutFile
    // opens it without blocking, as it was opened here.
    in_flight.expect(new_files_ahead(current, pending));
    bool closed_later = false;
    status = put_file(afc, current.source.c_str(), current.destination.c_str(),
                      nullptr, nullptr, &closed_later);
    if (status != 0)
      return in_flight.failed(status, current.source, current.destination,
                              !current.already_on_device);
    status = in_flight.copied(current.source, current.destination,
                              entry.st_size, closed_later);
  }
  return in_flight.finish(status);
}

} // namespace

int32_t upload_tree_from(void *connection, const char *local_path,
                         const char *device_path, ProgressCallback progress,
                         void *context, const UploadNotices &notices) {
  try {
    return upload_tree(connection, local_path, device_path, progress, context,
                       notices);
  } catch (...) {
    return -1;
  }
}

} // namespace lumafex::filemanager

int AFCUploadDir(void *connection, char const *local_path,
                 char const *device_path,
                 int (*progress)(long long, long long, void *), void *context) {
  return lumafex::filemanager::upload_tree_from(connection, local_path,
                                                device_path, progress, context);
}
