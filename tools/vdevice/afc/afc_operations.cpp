// SPDX-License-Identifier: LGPL-2.1-or-later
// What each AFC request does, over the confined root.
#include "phone_models.h"
#include "afc_session.h"

#include "net/socket_io.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace lumafex_vdevice::afc {

namespace {

constexpr std::size_t kMaxOpenFiles = 256;
// First size of the read buffer when the file's remaining length is not
// worth more; it grows up to kMaxReadLength as clients ask for more.
constexpr std::size_t kSmallestReadBuffer = 64u << 10;
// Most file data read or written at once: big enough that system calls
// cost little, small enough to stay in the cache.
constexpr std::size_t kReadPiece = 1u << 20;
constexpr std::size_t kWriteChunk = 1u << 20;

// How a failed system call reads on the wire. `fallback` is the status of
// the operation's own kind of failure (read error, write error, ...).
std::uint64_t status_from_errno(int error, std::uint64_t fallback) {
  switch (error) {
  case 0:
    return status::kSuccess;
  case ENOENT:
  case ENOTDIR:
    return status::kObjectNotFound;
  case EISDIR:
    return status::kObjectIsDirectory;
  case EACCES:
  case EPERM:
  case EROFS:
    return status::kPermissionDenied;
  case EEXIST:
    return status::kObjectExists;
  case ENOTEMPTY:
    return status::kUnknownError; // what devices say for a full directory
  case ENOSPC:
  case EDQUOT:
  case EFBIG:
    return status::kNoSpaceLeft;
  case EBUSY:
  case ETXTBSY:
    return status::kObjectBusy;
  case EWOULDBLOCK:
    return status::kOpWouldBlock;
  case EINTR:
    return status::kOpInterrupted;
  case EINVAL:
  case ENAMETOOLONG:
  case ELOOP:
  case EBADF:
  case ENXIO:
    return status::kInvalidArgument;
  case ENOMEM:
  case EMFILE:
  case ENFILE:
    return status::kNoResources;
  case EIO:
    return status::kIoError;
  case ENOSYS:
    return status::kInternalError;
  default:
    return fallback;
  }
}

const char *type_name(mode_t type) {
  switch (type) {
  case S_IFREG:
    return "S_IFREG";
  case S_IFDIR:
    return "S_IFDIR";
  case S_IFLNK:
    return "S_IFLNK";
  case S_IFBLK:
    return "S_IFBLK";
  case S_IFCHR:
    return "S_IFCHR";
  case S_IFIFO:
    return "S_IFIFO";
  case S_IFSOCK:
    return "S_IFSOCK";
  default:
    return "S_IFREG";
  }
}

void append_string(std::string &out, std::string_view text) {
  out.append(text.data(), text.size());
  out.push_back('\0');
}

void append_pair(std::string &out, std::string_view key,
                 std::string_view value) {
  append_string(out, key);
  append_string(out, value);
}

void append_pair(std::string &out, std::string_view key, std::uint64_t value) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%" PRIu64, value);
  append_pair(out, key, std::string_view(digits));
}

void append_signed_pair(std::string &out, std::string_view key,
                        std::int64_t value) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%" PRId64, value);
  append_pair(out, key, std::string_view(digits));
}

// The NUL-terminated copy of a request string: a view into the header data
// may run on to the next field.
std::string c_string(std::string_view view) { return std::string(view); }

int open_flags_for_mode(std::uint64_t mode) {
  switch (mode) {
  case 1:
    return O_RDONLY;
  case 2:
    return O_RDWR | O_CREAT;
  case 3:
    return O_WRONLY | O_CREAT | O_TRUNC;
  case 4:
    return O_RDWR | O_CREAT | O_TRUNC;
  case 5:
    return O_WRONLY | O_APPEND | O_CREAT;
  case 6:
    return O_RDWR | O_APPEND | O_CREAT;
  default:
    return -1;
  }
}

ssize_t read_some(int fd, char *into, std::size_t length) {
  for (;;) {
    ssize_t got = ::read(fd, into, length);
    if (got >= 0 || errno != EINTR)
      return got;
  }
}

// Reads exactly `length` bytes: 0, or an errno value (EIO for a file that
// ended early).
int read_whole(int fd, char *into, std::size_t length) {
  while (length > 0) {
    ssize_t got = read_some(fd, into, length);
    if (got < 0)
      return errno;
    if (got == 0)
      return EIO;
    into += got;
    length -= static_cast<std::size_t>(got);
  }
  return 0;
}

int write_whole(int fd, const char *from, std::size_t length) {
  while (length > 0) {
    ssize_t put = ::write(fd, from, length);
    if (put < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    from += put;
    length -= static_cast<std::size_t>(put);
  }
  return 0;
}

} // namespace

AfcSession::Next AfcSession::reply_errno(int error, std::uint64_t fallback) {
  return reply_status(status_from_errno(error, fallback));
}

AfcSession::Next AfcSession::get_file_info(const Request &request) {
  EntryInfo info;
  if (int error = root_.stat_entry(c_string(request.path).c_str(), info))
    return reply_errno(error, status::kUnknownError);
  text_.clear();
  // The keys in the order devices send them.
  if (faults_.size_text)
    append_pair(text_, "st_size", std::string_view(*faults_.size_text));
  else
    append_pair(text_, "st_size", info.size);
  append_pair(text_, "st_blocks", info.blocks);
  append_pair(text_, "st_nlink", info.links);
  append_pair(text_, "st_ifmt", type_name(info.type));
  append_signed_pair(text_, "st_mtime", info.modified_ns);
  append_signed_pair(text_, "st_birthtime", info.born_ns);
  if (info.type == S_IFLNK)
    append_pair(text_, "LinkTarget", info.link_target);
  if (info.type == S_IFREG)
    text_.append(faults_.info_padding, '\0');
  return reply_data(text_.data(), text_.size());
}

AfcSession::Next AfcSession::read_directory(const Request &request) {
  std::vector<std::string> names;
  std::string path = c_string(request.path);
  if (int error = root_.list_directory(path.c_str(), names)) {
    // afcd reads a file it is asked to list and fails as a read does.
    EntryInfo info;
    if (error == ENOTDIR && root_.stat_entry(path.c_str(), info) == 0 &&
        info.type != S_IFDIR)
      return reply_status(status::kReadError);
    return reply_errno(error, status::kUnknownError);
  }
  text_.clear();
  append_string(text_, ".");
  append_string(text_, "..");
  for (const std::string &name : names)
    append_string(text_, name);
  if (faults_.hostile_names) {
    append_string(text_, "../escape");
    append_string(text_, "a/b");
  }
  text_.append(faults_.listing_padding, '\0');
  return reply_data(text_.data(), text_.size());
}

AfcSession::Next AfcSession::get_device_info() {
  struct statvfs fs {};
  if (int error = root_.file_system_stats(fs))
    return reply_errno(error, status::kUnknownError);
  text_.clear();
  append_pair(text_, "Model", identity_.model);
  std::uint64_t total = static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize;
  std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (identity_.disk_capacity > 0) {
    DiskFigures disk = phone_disk(identity_.disk_capacity,
                                  static_cast<int64_t>(free));
    total = static_cast<std::uint64_t>(disk.data_capacity);
    free = static_cast<std::uint64_t>(disk.data_available);
  }
  append_pair(text_, "FSTotalBytes", total);
  append_pair(text_, "FSFreeBytes", free);
  append_pair(text_, "FSBlockSize", static_cast<std::uint64_t>(fs.f_bsize));
  return reply_data(text_.data(), text_.size());
}

AfcSession::Next AfcSession::make_directory(const Request &request) {
  return reply_errno(root_.make_directory(c_string(request.path).c_str()),
                     status::kUnknownError);
}

AfcSession::Next AfcSession::remove_path(const Request &request,
                                         bool with_contents) {
  std::string path = c_string(request.path);
  int error = with_contents ? root_.remove_tree(path.c_str())
                            : root_.remove(path.c_str());
  return reply_errno(error, status::kUnknownError);
}

AfcSession::Next AfcSession::rename_path(const Request &request) {
  return reply_errno(root_.rename(c_string(request.path).c_str(),
                                  c_string(request.second_path).c_str()),
                     status::kUnknownError);
}

AfcSession::Next AfcSession::make_link(const Request &request) {
  if (!identity_.makes_links)
    return reply_status(status::kOpNotSupported);
  std::string target = c_string(request.path);
  std::string link = c_string(request.second_path);
  int error;
  switch (request.numbers[0]) {
  case 1:
    error = root_.make_hard_link(target.c_str(), link.c_str());
    break;
  case 2:
    error = root_.make_symlink(target.c_str(), link.c_str());
    break;
  default:
    return reply_status(status::kInvalidArgument);
  }
  return reply_errno(error, status::kUnknownError);
}

AfcSession::Next AfcSession::set_file_modified_time(const Request &request) {
  auto modified_ns = static_cast<std::int64_t>(request.numbers[0]);
  return reply_errno(
      root_.set_modified_time(c_string(request.path).c_str(), modified_ns),
      status::kUnknownError);
}

AfcSession::Next AfcSession::truncate_path(const Request &request) {
  return reply_errno(
      root_.truncate(c_string(request.path).c_str(), request.numbers[0]),
      status::kWriteError);
}

int AfcSession::handle_fd(std::uint64_t handle) const {
  auto found = files_.find(handle);
  return found == files_.end() ? -1 : found->second.get();
}

AfcSession::Next AfcSession::file_open(const Request &request) {
  int flags = open_flags_for_mode(request.numbers[0]);
  if (flags < 0)
    return reply_status(status::kInvalidArgument);
  if (files_.size() >= kMaxOpenFiles)
    return reply_status(status::kNoResources);
  // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are
  // served, so it changes nothing else.
  UniqueFd file;
  if (int error = root_.open_file(c_string(request.path).c_str(),
                                  flags | O_NONBLOCK | O_NOCTTY, file))
    return reply_errno(error, status::kUnknownError);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0)
    return reply_errno(errno, status::kUnknownError);
  if (S_ISDIR(st.st_mode))
    return reply_status(status::kObjectIsDirectory);
  if (!S_ISREG(st.st_mode))
    return reply_status(status::kInvalidArgument);
  std::uint64_t handle = next_handle_++;
  files_.emplace(handle, std::move(file));
  return reply_value(op::kFileOpenResult, handle);
}

AfcSession::Next AfcSession::file_read(const Request &request) {
  int fd = handle_fd(request.numbers[0]);
  if (fd < 0)
    return reply_status(status::kInvalidArgument);
  std::uint64_t wanted =
      std::min<std::uint64_t>(request.numbers[1], kMaxReadLength);
  if (wanted > kSmallestReadBuffer) {
    // Promise no more than the file holds: a huge request for a small file
    // then costs nothing, and a streamed answer can keep its promise.
    struct stat st {};
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (::fstat(fd, &st) == 0 && at >= 0) {
      auto left =
          static_cast<std::uint64_t>(st.st_size > at ? st.st_size - at : 0);
      wanted =
          std::min(wanted, std::max<std::uint64_t>(left, kSmallestReadBuffer));
    }
  }
  std::size_t piece =
      static_cast<std::size_t>(std::min<std::uint64_t>(wanted, kReadPiece));
  char *data = file_buffer(piece);
  ssize_t got = read_some(fd, data, piece);
  if (got < 0)
    return reply_errno(errno, status::kReadError);
  // Larger answers go out a piece at a time behind one header, so the
  // buffer stays small enough to live in the cache.
  std::uint64_t total = static_cast<std::size_t>(got) < piece
                            ? static_cast<std::uint64_t>(got)
                            : wanted;
  return send_file_data(fd, static_cast<std::size_t>(got), total);
}

AfcSession::Next AfcSession::send_file_data(int fd, std::size_t in_buffer,
                                            std::uint64_t total) {
  if (faults_.reply_delay_ms > 0)
    std::this_thread::sleep_for(
        std::chrono::milliseconds(faults_.reply_delay_ms));
  next_in_flight_ = watches_in_flight() && request_waiting();
  unsigned char raw[kHeaderSize];
  encode_header(raw, op::kData, header_.packet_num, 0, total);
  if ((holds_reply() || trades_reply()) && !dropping()) {
    // Made whole, to be kept back, or to go out traded with the one kept.
    std::vector<char> whole(raw, raw + sizeof raw);
    whole.insert(whole.end(), buffer_.data(), buffer_.data() + in_buffer);
    std::size_t kept = in_buffer;
    whole.resize(sizeof raw + total);
    if (read_whole(fd, whole.data() + sizeof raw + kept, total - kept) != 0)
      return Next::hang_up;
    return hold_or_trade(std::move(whole));
  }
  bool header_sent = false;
  std::uint64_t remaining = total;
  for (;;) {
    // The link goes down at the byte that exhausts the allowance, in the
    // middle of the packet if that is where it falls.
    std::size_t allowed = in_buffer;
    if (dropping())
      allowed = static_cast<std::size_t>(
          std::min<std::uint64_t>(allowed, drop_budget()));
    iovec parts[2] = {{raw, header_sent ? 0 : sizeof raw},
                      {buffer_.data(), allowed}};
    header_sent = true;
    if (write_all_vectored(socket_, parts, 2) != IoResult::ok)
      return Next::hang_up;
    file_bytes_ += allowed;
    if (allowed < in_buffer)
      return Next::hang_up;
    remaining -= in_buffer;
    if (remaining == 0)
      break;
    std::size_t piece = static_cast<std::size_t>(
        std::min<std::uint64_t>(remaining, kReadPiece));
    // The header is out: a file that shrank meanwhile leaves no honest way
    // to finish the packet.
    if (read_whole(fd, buffer_.data(), piece) != 0)
      return Next::hang_up;
    in_buffer = piece;
  }
  if (dropping() && total > 0 && drop_budget() == 0)
    return Next::hang_up;
  return faults_.trade_reply_numbers ? Next::carry_on : send_held_reply();
}

int AfcSession::write_within_room(int fd, const char *from, std::size_t length) {
  if (faults_.full_after_bytes < 0)
    return write_whole(fd, from, length);
  const auto room = static_cast<std::uint64_t>(faults_.full_after_bytes);
  const std::uint64_t left = written_bytes_ >= room ? 0 : room - written_bytes_;
  const std::size_t fits =
      static_cast<std::size_t>(std::min<std::uint64_t>(left, length));
  const int error = write_whole(fd, from, fits);
  written_bytes_ += fits;
  return error != 0 ? error : fits < length ? ENOSPC : 0;
}

AfcSession::Next AfcSession::file_write(const Request &request) {
  int fd = handle_fd(request.numbers[0]);
  std::uint64_t remaining = header_.payload_length();
  if (fd < 0) {
    if (!drain(remaining))
      return Next::hang_up;
    return reply_status(status::kInvalidArgument);
  }
  // Streamed to the file as it arrives; after a failed write the rest is
  // still read so the next request starts where it should.
  int error = 0;
  while (remaining > 0) {
    std::size_t chunk = static_cast<std::size_t>(
        std::min<std::uint64_t>(remaining, kWriteChunk));
    if (dropping()) {
      std::uint64_t budget = drop_budget();
      if (budget == 0)
        return Next::hang_up;
      chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, budget));
    }
    if (faults_.stop_reading_after >= 0) {
      auto limit = static_cast<std::uint64_t>(faults_.stop_reading_after);
      if (file_bytes_ >= limit) {
        wait_until_closed_unread();
        return Next::hang_up;
      }
      chunk = static_cast<std::size_t>(
          std::min<std::uint64_t>(chunk, limit - file_bytes_));
    }
    char *into = file_buffer(chunk);
    if (read_exact(socket_, into, chunk) != IoResult::ok)
      return Next::hang_up;
    if (error == 0)
      error = write_within_room(fd, into, chunk);
    file_bytes_ += chunk;
    remaining -= chunk;
  }
  if (dropping() && header_.payload_length() > 0 && drop_budget() == 0)
    return Next::hang_up;
  return reply_errno(error, status::kWriteError);
}

AfcSession::Next AfcSession::file_seek(const Request &request) {
  int fd = handle_fd(request.numbers[0]);
  if (fd < 0)
    return reply_status(status::kInvalidArgument);
  int whence;
  switch (request.numbers[1]) {
  case 0:
    whence = SEEK_SET;
    break;
  case 1:
    whence = SEEK_CUR;
    break;
  case 2:
    whence = SEEK_END;
    break;
  default:
    return reply_status(status::kInvalidArgument);
  }
  auto offset = static_cast<std::int64_t>(request.numbers[2]);
  if (::lseek(fd, static_cast<off_t>(offset), whence) < 0)
    return reply_errno(errno, status::kInvalidArgument);
  return reply_status(status::kSuccess);
}

AfcSession::Next AfcSession::file_tell(const Request &request) {
  int fd = handle_fd(request.numbers[0]);
  if (fd < 0)
    return reply_status(status::kInvalidArgument);
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0)
    return reply_errno(errno, status::kUnknownError);
  return reply_value(op::kFileTellResult, static_cast<std::uint64_t>(at));
}

AfcSession::Next AfcSession::file_close(const Request &request) {
  if (files_.erase(request.numbers[0]) == 0)
    return reply_status(status::kInvalidArgument);
  return reply_status(status::kSuccess);
}

AfcSession::Next AfcSession::file_set_size(const Request &request) {
  int fd = handle_fd(request.numbers[0]);
  if (fd < 0 || request.numbers[1] > static_cast<std::uint64_t>(INT64_MAX))
    return reply_status(status::kInvalidArgument);
  if (::ftruncate(fd, static_cast<off_t>(request.numbers[1])) != 0)
    return reply_errno(errno, status::kWriteError);
  return reply_status(status::kSuccess);
}

AfcSession::Next AfcSession::file_lock(const Request &request) {
  int fd = handle_fd(request.numbers[0]);
  if (fd < 0)
    return reply_status(status::kInvalidArgument);
  // The operations are flock's own numbers (5 = LOCK_SH | LOCK_NB, ...).
  // Waiting would stall the connection, so a lock never blocks.
  std::uint64_t kind =
      request.numbers[1] & ~static_cast<std::uint64_t>(LOCK_NB);
  if (kind != LOCK_SH && kind != LOCK_EX && kind != LOCK_UN)
    return reply_status(status::kInvalidArgument);
  int operation = static_cast<int>(kind) | LOCK_NB;
  for (;;) {
    if (::flock(fd, operation) == 0)
      return reply_status(status::kSuccess);
    if (errno != EINTR)
      return reply_errno(errno, status::kUnknownError);
  }
}

} // namespace lumafex_vdevice::afc
