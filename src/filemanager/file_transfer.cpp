// SPDX-License-Identifier: LGPL-2.1-or-later
// Copying one file between the local disk and the device, with a progress
// report after every chunk of 131072 bytes and cancellation from it.
//
// The bytes move in requests of kRequestSize, larger than a chunk: on a
// phone each request costs a round trip, and the host's CPU goes mostly to
// the kernel's work per request. The reports stay one per chunk, in the
// same order and with the same figures as when each chunk was a request;
// a cancel stops the copy before its next request. Local files are read
// and written with read(2) and write(2) of whole buffers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "Lumafex.h"
#include "MobileDevice.h"
#include "afc_handles.h"
#include "copy_results.h"
#include "file_transfer.h"
#include "info_pair.h"
#include "local_destination.h"
#include "local_entry.h"

namespace lumafex::filemanager {
namespace {

// What the progress reports count in, and what a device request carries
// at most.
constexpr uint32_t kChunkSize = 131072;
constexpr uint32_t kRequestSize = 1u << 20;
constexpr int32_t kLocalFileUnusable = -1;
// A download that received fewer or more bytes than the device's size for
// the file.
constexpr int32_t kDeviceFileWrongLength = -1;

// The bytes of the next request: a whole request, or what is left.
uint32_t request_length(int64_t done, int64_t total) {
  const int64_t left = total - done;
  return left <= kRequestSize ? static_cast<uint32_t>(left) : kRequestSize;
}

bool report(ProgressCallback progress, int64_t done, int64_t total,
            void *context) {
  return progress == nullptr || progress(done, total, context) == 0;
}

// The reports for the bytes up to `done`: one after every whole chunk, and
// one for the bytes past the last whole chunk when the copy has them all
// (`finished`), as when every chunk was a request. False once the progress
// function asks to stop. `reported` is how far the reports have come.
bool report_chunks(ProgressCallback progress, int64_t &reported, int64_t done,
                   bool finished, int64_t total, void *context) {
  while (reported + kChunkSize <= done) {
    reported += kChunkSize;
    if (!report(progress, reported, total < 0 ? reported : total, context))
      return false;
  }
  if (finished && reported < done) {
    reported = done;
    return report(progress, done, total < 0 ? done : total, context);
  }
  return true;
}

// A buffer for one request and the byte a download's last request asks
// beyond the size, on the heap: a thread of the host's may have far less
// stack than that.
std::unique_ptr<char[]> request_buffer() {
  return std::unique_ptr<char[]>(new (std::nothrow) char[kRequestSize + 1]);
}

// Writes all `length` bytes, or fails; a write of nothing is a failure.
bool write_whole(int descriptor, const char *bytes, size_t length) {
  while (length > 0) {
    const ssize_t written = write(descriptor, bytes, length);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// Reads up to `wanted` bytes, fewer only at the end of the file or where
// a read failed (`failed`); what came before a failure is kept.
size_t read_whole(int descriptor, char *into, size_t wanted, bool &failed) {
  size_t got = 0;
  failed = false;
  while (got < wanted) {
    const ssize_t read_now = read(descriptor, into + got, wanted - got);
    if (read_now < 0 && errno == EINTR)
      continue;
    if (read_now < 0)
      failed = true;
    if (read_now <= 0)
      break;
    got += static_cast<size_t>(read_now);
  }
  return got;
}

// The source of an upload, or -1 when it cannot be read as a file. It is
// opened without blocking, so a named pipe without a writer, or a device
// node waiting for a peer, cannot hang the copy.
int open_upload_source(const char *path, struct stat &about) {
  FileDescriptor source(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // A directory opens, but every read of it fails: it is no file to send.
  if (!source.is_open() || fstat(source.get(), &about) != 0 ||
      S_ISDIR(about.st_mode))
    return -1;
  return source.release();
}

constexpr int64_t kUnknownLength = -1;

// The length of the source, measured by seeking to its end, or
// kUnknownLength for a regular file whose length seeking cannot tell: the
// kernel's own files (/proc) refuse the seek or measure 0 whatever they
// hold, and are read to their end instead. Any other source that cannot
// seek (a pipe, a terminal) is sent as an empty file rather than waiting
// for data that may never come.
int64_t measured_length(int descriptor, const struct stat &about) {
  const bool regular = S_ISREG(about.st_mode);
  const off_t end = lseek(descriptor, 0, SEEK_END);
  if (end < 0 || lseek(descriptor, 0, SEEK_SET) != 0)
    return regular ? kUnknownLength : 0;
  return end == 0 && regular ? kUnknownLength : end;
}

} // namespace

int32_t put_file(AFCConnectionRef afc, const char *local_path,
                 const char *device_path, ProgressCallback progress,
                 void *context, bool *closed_later) {
  // Declared first so that it is closed last: the local file goes first.
  DeviceFile destination(afc);
  // The source is opened before the destination, so that a source that
  // cannot be read leaves the device as it was.
  struct stat about;
  FileDescriptor source(open_upload_source(local_path, about));
  std::unique_ptr<char[]> buffer = request_buffer();
  if (!source.is_open() || buffer == nullptr)
    return kLocalFileUnusable;
  int32_t status = destination.open(device_path, kAFCModeWrite);
  if (status != 0)
    return status;

  // A source of unknown length is sent to its end, each report counting
  // what was read so far as the total.
  const int64_t length = measured_length(source.get(), about);
  const bool to_the_end = length == kUnknownLength;
  int64_t done = 0;
  int64_t reported = 0;
  bool cancelled = false;
  while (to_the_end || done < length) {
    const size_t wanted =
        to_the_end ? kRequestSize : request_length(done, length);
    bool failed = false;
    const size_t read = read_whole(source.get(), buffer.get(), wanted, failed);
    if (read > 0) {
      status = AFCFileRefWrite(afc, destination.get(), buffer.get(),
                               static_cast<uint32_t>(read));
      if (status != 0)
        return status;
      done += static_cast<int64_t>(read);
    }
    // Short of what was asked, the source has ended (or shrank since it
    // was measured, or failed): its last bytes are reported now.
    const bool ended = read < wanted || (!to_the_end && done >= length);
    if (!report_chunks(progress, reported, done, ended,
                       to_the_end ? -1 : length, context)) {
      cancelled = true;
      break;
    }
    // A failing disk must not pass for a finished copy.
    if (failed)
      return kLocalFileUnusable;
    if (read < wanted)
      break;
  }

  source.close();
  // The device may keep the last data back until the file is closed, so a
  // refused close can leave the file short of what was sent.
  bool later = false;
  const int32_t closed = closed_later != nullptr && !cancelled
                             ? destination.close_later(&later)
                             : destination.close();
  if (closed_later != nullptr)
    *closed_later = later;
  if (cancelled) {
    AFCDeleteFile(afc, device_path);
    return kCancelled;
  }
  return closed;
}

namespace {

// A size as devices write it: decimal digits and nothing else.
bool is_decimal(const std::string &text) {
  return !text.empty() &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// The device file's size from its "st_size" pair (the first one wins), or
// -1 in `total` when the pairs end without one, or when its value is not a
// number ("-1", "12abc", ""): _atoi64 would read that as 0, and the copy
// would make an empty file of one that is not. Returns the status of a
// failed AFCFileInfoOpen or AFCKeyValueRead, else 0.
int32_t read_device_size(AFCConnectionRef afc, const char *path,
                         int64_t &total) {
  std::optional<std::string> size;
  const int32_t status = read_info_value(afc, path, "st_size", size);
  total = download_size(size);
  return status;
}

// The bytes to ask for next. The last request asks for one byte more than
// the size leaves: a file longer than the size then shows in the last
// answer, at no cost of a request of its own.
uint32_t download_request_length(int64_t done, int64_t total) {
  return total - done <= kRequestSize ? request_length(done, total) + 1
                                      : kRequestSize;
}

} // namespace

int64_t download_size(const std::optional<std::string> &size_text) {
  return size_text && is_decimal(*size_text) ? _atoi64(size_text->c_str()) : -1;
}

int32_t get_file(AFCConnectionRef afc, const char *device_path,
                 const LocalTarget &target, ProgressCallback progress,
                 void *context, std::optional<int64_t> known_size) {
  int64_t total = -1;
  int32_t status = 0;
  if (known_size) {
    total = *known_size;
  } else {
    status = read_device_size(afc, device_path, total);
    if (status != 0)
      return status;
  }
  if (total < 0)
    return kLocalFileUnusable;
  std::unique_ptr<char[]> buffer = request_buffer();
  if (buffer == nullptr)
    return kLocalFileUnusable;

  // Declared first so that it is closed last: the local file goes first.
  DeviceFile source(afc);
  status = source.open(device_path, kAFCModeRead);
  if (status != 0)
    return status;
  LocalDestination destination(target);
  if (!destination.open())
    return kLocalFileUnusable;

  int64_t done = 0;
  int64_t reported = 0;
  bool cancelled = false;
  while (done < total) {
    const uint32_t left = request_length(done, total);
    const uint32_t asked = download_request_length(done, total);
    uint32_t length = asked;
    status = AFCFileRefRead(afc, source.get(), buffer.get(), &length);
    if (status != 0)
      return status;
    // No more than the buffer holds is ever taken from a read, whatever
    // length the device's answer claims.
    if (length > asked)
      return kDeviceFileWrongLength;
    // A size the caller knew from before the copy may be out of date: the
    // file may have changed since. Then the device is asked for the size
    // now, as a copy that had not known it would have asked, and the copy
    // goes on to that size (every byte read so far is the file's, in
    // order).
    if (known_size && (length == 0 || length > left)) {
      int64_t now = -1;
      known_size.reset();
      status = read_device_size(afc, device_path, now);
      if (status != 0)
        return status;
      if (now < done + length)
        return kDeviceFileWrongLength;
      total = now;
    } else if (length == 0 || length > left) {
      // Only the bytes a read delivered are written. One that delivers
      // nothing before the size is reached (a file cut short meanwhile, or
      // a device that answers without data) leaves the copy incomplete;
      // one that delivers more than the size leaves is of a file longer
      // than the device said, or answers some other request.
      return kDeviceFileWrongLength;
    }
    // A full or failing disk must not pass for a finished copy.
    if (!write_whole(destination.descriptor(), buffer.get(), length))
      return kLocalFileUnusable;
    done += length;
    const bool finished = done >= total || length < left;
    if (!report_chunks(progress, reported, done, finished, total, context)) {
      cancelled = true;
      break;
    }
  }

  if (cancelled) {
    destination.discard_cancelled();
    return kCancelled;
  }
  // A file system may report a failed write only at the close.
  const bool written = destination.commit();
  // Every byte is in the local file by now; a device that then refuses to
  // close a file it only read from has lost nothing.
  source.close();
  return written ? 0 : kLocalFileUnusable;
}

} // namespace lumafex::filemanager

extern "C" int AFCPutFile(void *connection, const char *local_path,
                          const char *device_path, ProgressCallback progress,
                          void *context) {
  if (connection == nullptr || local_path == nullptr || device_path == nullptr)
    return lumafex::filemanager::kLocalFileUnusable;
  return lumafex::filemanager::put_file(
      static_cast<AFCConnectionRef>(connection), local_path, device_path,
      progress, context, nullptr);
}

extern "C" int AFCGetFile(void *connection, const char *device_path,
                          const char *local_path, ProgressCallback progress,
                          void *context) {
  if (connection == nullptr || device_path == nullptr || local_path == nullptr)
    return lumafex::filemanager::kLocalFileUnusable;
  return lumafex::filemanager::get_file(
      static_cast<AFCConnectionRef>(connection), device_path,
      {lumafex::filemanager::LocalTarget::Way::through_name, AT_FDCWD,
       local_path},
      progress, context, std::nullopt);
}
