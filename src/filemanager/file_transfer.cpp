// Copying one file between the local disk and the device, a chunk at a
// time, with a progress report after every chunk and cancellation from it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "Lumafex.h"
#include "MobileDevice.h"
#include "afc_handles.h"
#include "copy_results.h"
#include "info_pair.h"

namespace lumafex::filemanager {
namespace {

constexpr uint32_t kChunkSize = 131072;
constexpr int32_t kLocalFileUnusable = -1;
// A download that received fewer bytes than the device's size for the file.
constexpr int32_t kDeviceFileShort = -1;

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
LocalStream open_upload_source(const char *path) {
  const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0)
    return nullptr;
  LocalStream stream(fdopen(descriptor, "rb"));
  if (stream == nullptr) {
    close(descriptor);
    return nullptr;
  }
  // A directory opens, but every read of it fails: it is no file to send.
  struct stat about;
  if (fstat(fileno(stream.get()), &about) != 0 || S_ISDIR(about.st_mode))
    return nullptr;
  return stream;
}

// The destination of a download, created or emptied like fopen's "wb",
// but opened without blocking: a named pipe of the same name with no reader
// fails at once instead of waiting for one that may never come.
LocalStream open_download_destination(const char *path) {
  const int descriptor =
      open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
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

// The length of the source, measured by seeking to its end. A source that
// cannot seek (a pipe, a socket) has no length to measure and is sent as an
// empty file rather than waiting for data that may never come.
int64_t measured_length(std::FILE *stream) {
  if (fseeko(stream, 0, SEEK_END) != 0)
    return 0;
  const off_t end = ftello(stream);
  if (end < 0 || fseeko(stream, 0, SEEK_SET) != 0)
    return 0;
  return end;
}

int32_t put_file(AFCConnectionRef afc, const char *local_path,
                 const char *device_path, ProgressCallback progress,
                 void *context) {
  // Declared first so that it is closed last: the local stream goes first.
  DeviceFile destination(afc);
  // The source is opened before the destination, so that a source that
  // cannot be read leaves the device as it was.
  LocalStream source = open_upload_source(local_path);
  if (source == nullptr)
    return kLocalFileUnusable;
  int32_t status = destination.open(device_path, kAFCModeWrite);
  if (status != 0)
    return status;

  const int64_t total = measured_length(source.get());
  char buffer[kChunkSize];
  int64_t done = 0;
  bool cancelled = false;
  while (done < total) {
    const size_t read =
        std::fread(buffer, 1, chunk_length(done, total), source.get());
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
    if (!report(progress, done, total, context)) {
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

// The device file's size from its "st_size" pair (the first one wins), or
// -1 in `total` when the pairs end without one. Returns the status of a
// failed AFCFileInfoOpen or AFCKeyValueRead, else 0.
int32_t read_device_size(AFCConnectionRef afc, const char *path,
                         int64_t &total) {
  std::optional<std::string> size;
  const int32_t status = read_info_value(afc, path, "st_size", size);
  total = size ? _atoi64(size->c_str()) : -1;
  return status;
}

int32_t get_file(AFCConnectionRef afc, const char *device_path,
                 const char *local_path, ProgressCallback progress,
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
  LocalStream destination = open_download_destination(local_path);
  if (destination == nullptr)
    return kLocalFileUnusable;

  char buffer[kChunkSize];
  int64_t done = 0;
  bool cancelled = false;
  while (done < total) {
    const uint32_t wanted = chunk_length(done, total);
    uint32_t length = wanted;
    status = AFCFileRefRead(afc, source.get(), buffer, &length);
    if (status != 0)
      return status;
    // Only the bytes a read delivered are written. One that delivers
    // nothing before the size is reached (a file cut short meanwhile, or a
    // device that answers without data) leaves the copy incomplete; one
    // that claims more than was asked for answers some other request.
    if (length == 0 || length > wanted)
      return kDeviceFileShort;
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
    std::remove(local_path);
    return kCancelled;
  }
  return written ? 0 : kLocalFileUnusable;
}

} // namespace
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
      static_cast<AFCConnectionRef>(connection), device_path, local_path,
      progress, context);
}
