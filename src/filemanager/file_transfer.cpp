// Copying one file between the local disk and the device, a chunk at a
// time, with a progress report after every chunk and cancellation from it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "Lumafex.h"
#include "MobileDevice.h"
#include "afc_handles.h"
#include "copy_results.h"
#include "file_transfer.h"
#include "info_pair.h"

namespace lumafex::filemanager {
namespace {

constexpr uint32_t kChunkSize = 131072;
constexpr int32_t kLocalFileUnusable = -1;
// A download that received fewer or more bytes than the device's size for
// the file.
constexpr int32_t kDeviceFileWrongLength = -1;

// The bytes of the next chunk: a whole chunk, or what is left.
uint32_t chunk_length(int64_t done, int64_t total) {
  const int64_t left = total - done;
  return left <= kChunkSize ? static_cast<uint32_t>(left) : kChunkSize;
}

bool report(ProgressCallback progress, int64_t done, int64_t total,
            void *context) {
  return progress == nullptr || progress(done, total, context) == 0;
}

// The source of an upload, or null when it cannot be read as a file. It is
// opened without blocking, so a named pipe without a writer, or a device
// node waiting for a peer, cannot hang the copy.
LocalStream open_upload_source(const char *path, struct stat &about) {
  const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0)
    return nullptr;
  LocalStream stream(fdopen(descriptor, "rb"));
  if (stream == nullptr) {
    close(descriptor);
    return nullptr;
  }
  // A directory opens, but every read of it fails: it is no file to send.
  if (fstat(fileno(stream.get()), &about) != 0 || S_ISDIR(about.st_mode))
    return nullptr;
  return stream;
}

// The destination of a download, created or emptied like fopen's "wb",
// but opened without blocking: a named pipe of the same name with no reader
// fails at once instead of waiting for one that may never come.
int open_destination_descriptor(const LocalTarget &target) {
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC;
  if (!target.replace_link)
    return openat(target.directory, target.name, flags, 0666);
  const int descriptor =
      openat(target.directory, target.name, flags | O_NOFOLLOW, 0666);
  if (descriptor >= 0 || errno != ELOOP)
    return descriptor;
  // A link stands where the file goes. The link goes instead of what it
  // points to; if another one appears at once, the copy gives up.
  if (unlinkat(target.directory, target.name, 0) != 0)
    return -1;
  return openat(target.directory, target.name, flags | O_NOFOLLOW | O_EXCL,
                0666);
}

LocalStream open_download_destination(const LocalTarget &target) {
  const int descriptor = open_destination_descriptor(target);
  if (descriptor < 0)
    return nullptr;
  // Once open, writes may wait as they would with fopen.
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags >= 0)
    fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  LocalStream stream(fdopen(descriptor, "wb"));
  if (stream == nullptr)
    close(descriptor);
  return stream;
}

constexpr int64_t kUnknownLength = -1;

// The length of the source, measured by seeking to its end, or
// kUnknownLength for a regular file whose length seeking cannot tell: the
// kernel's own files (/proc) refuse the seek or measure 0 whatever they
// hold, and are read to their end instead. Any other source that cannot
// seek (a pipe, a terminal) is sent as an empty file rather than waiting
// for data that may never come.
int64_t measured_length(std::FILE *stream, const struct stat &about) {
  const bool regular = S_ISREG(about.st_mode);
  if (fseeko(stream, 0, SEEK_END) != 0)
    return regular ? kUnknownLength : 0;
  const off_t end = ftello(stream);
  if (end < 0 || fseeko(stream, 0, SEEK_SET) != 0)
    return regular ? kUnknownLength : 0;
  return end == 0 && regular ? kUnknownLength : end;
}

int32_t put_file(AFCConnectionRef afc, const char *local_path,
                 const char *device_path, ProgressCallback progress,
                 void *context) {
  // Declared first so that it is closed last: the local stream goes first.
  DeviceFile destination(afc);
  // The source is opened before the destination, so that a source that
  // cannot be read leaves the device as it was.
  struct stat about;
  LocalStream source = open_upload_source(local_path, about);
  if (source == nullptr)
    return kLocalFileUnusable;
  int32_t status = destination.open(device_path, kAFCModeWrite);
  if (status != 0)
    return status;

  // A source of unknown length is sent to its end, each report counting
  // what was read so far as the total.
  const int64_t length = measured_length(source.get(), about);
  const bool to_the_end = length == kUnknownLength;
  char buffer[kChunkSize];
  int64_t done = 0;
  bool cancelled = false;
  while (to_the_end || done < length) {
    const size_t wanted = to_the_end ? kChunkSize : chunk_length(done, length);
    const size_t read = std::fread(buffer, 1, wanted, source.get());
    if (read == 0) {
      // A file that shrank since it was measured ends the copy early; a
      // failing disk must not pass for a finished copy.
      if (std::ferror(source.get()) != 0)
        return kLocalFileUnusable;
      break;
    }
    status = AFCFileRefWrite(afc, destination.get(), buffer,
                             static_cast<uint32_t>(read));
    if (status != 0)
      return status;
    done += static_cast<int64_t>(read);
    if (!report(progress, done, to_the_end ? done : length, context)) {
      cancelled = true;
      break;
    }
  }

  source.reset();
  // The device may keep the last data back until the file is closed, so a
  // refused close can leave the file short of what was sent.
  const int32_t closed = destination.close();
  if (cancelled) {
    AFCDeleteFile(afc, device_path);
    return kCancelled;
  }
  return closed;
}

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
  total = size && is_decimal(*size) ? _atoi64(size->c_str()) : -1;
  return status;
}

// The bytes to ask for next. Short of a whole chunk, one byte more than the
// size leaves is asked for: a file longer than the device said then shows
// in the last answer, at no cost of a request of its own.
uint32_t download_request_length(int64_t done, int64_t total) {
  const uint32_t left = chunk_length(done, total);
  return left < kChunkSize ? left + 1 : left;
}

} // namespace

int32_t get_file(AFCConnectionRef afc, const char *device_path,
                 const LocalTarget &target, ProgressCallback progress,
                 void *context) {
  int64_t total = -1;
  int32_t status = read_device_size(afc, device_path, total);
  if (status != 0)
    return status;
  if (total < 0)
    return kLocalFileUnusable;

  // Declared first so that it is closed last: the local stream goes first.
  DeviceFile source(afc);
  status = source.open(device_path, kAFCModeRead);
  if (status != 0)
    return status;
  LocalStream destination = open_download_destination(target);
  if (destination == nullptr)
    return kLocalFileUnusable;

  char buffer[kChunkSize];
  int64_t done = 0;
  bool cancelled = false;
  while (done < total) {
    const uint32_t left = chunk_length(done, total);
    uint32_t length = download_request_length(done, total);
    status = AFCFileRefRead(afc, source.get(), buffer, &length);
    if (status != 0)
      return status;
    // Only the bytes a read delivered are written. One that delivers
    // nothing before the size is reached (a file cut short meanwhile, or a
    // device that answers without data) leaves the copy incomplete; one
    // that delivers more than the size leaves is of a file longer than the
    // device said, or answers some other request.
    if (length == 0 || length > left)
      return kDeviceFileWrongLength;
    // A full or failing disk must not pass for a finished copy.
    if (std::fwrite(buffer, 1, length, destination.get()) != length)
      return kLocalFileUnusable;
    done += length;
    if (!report(progress, done, total, context)) {
      cancelled = true;
      break;
    }
  }

  // What stdio still buffers reaches the disk only now, so this close can
  // fail where every write before it succeeded.
  const bool written = std::fclose(destination.release()) == 0;
  // Every byte is in the local file by now; a device that then refuses to
  // close a file it only read from has lost nothing.
  source.close();
  if (cancelled) {
    unlinkat(target.directory, target.name, 0);
    return kCancelled;
  }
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
      progress, context);
}

extern "C" int AFCGetFile(void *connection, const char *device_path,
                          const char *local_path, ProgressCallback progress,
                          void *context) {
  if (connection == nullptr || device_path == nullptr || local_path == nullptr)
    return lumafex::filemanager::kLocalFileUnusable;
  return lumafex::filemanager::get_file(
      static_cast<AFCConnectionRef>(connection), device_path,
      {AT_FDCWD, local_path, false}, progress, context);
}
