// SPDX-License-Identifier: LGPL-2.1-or-later
#include "afc_pipeline.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "write_sleep.h"

namespace lumafex::imobiledevice {
namespace {

// Reads smaller than this are a file's last (or a caller that copies in
// small steps): nothing is read ahead for them.
constexpr uint32_t kSmallestReadAhead = 65536;
// The first read sent ahead for the next file of a tree copy: the whole of
// a small file (and one byte more, which shows a file that has grown), or
// this much of a larger one.
constexpr uint32_t kFirstReadLimit = (1u << 20) + 1;
// Bounds of the write window (write_window): at least a few small files'
// worth before the link is measured, and never more than a phone's link
// carries in a good part of a second.
constexpr double kSmallestWriteWindow = 256 << 10;
constexpr double kLargestWriteWindow = 16 << 20;
// Files of a tree upload made ahead at most: enough to cover a round trip
// of small files on a slow link.
constexpr size_t kMostMadeAhead = 32;
// AFC's writing open mode ("w": create or empty).
constexpr uint64_t kWriteMode = 3;
// Paths among the walk's next ones asked ahead at most, whatever their
// sizes: enough to keep a round trip of small files on a slow link in
// flight; and all paths asked ahead kept at most, folders far off too.
constexpr size_t kMostExpected = 64;
constexpr size_t kMostKept = 4 * kMostExpected;
// Paths asked ahead whose answers have not come, at most: the device works
// on their requests before the reads sent after them, and a folder, or a
// path the walk does not come to soon, brings no data for its cost.
constexpr size_t kMostUnanswered = 16;
// Bounds of the read window (read_window): at least a few files' worth
// before the link is measured, and never more than a phone's link carries
// in a good part of a second. What was read ahead waits here.
constexpr double kSmallestReadWindow = 256 << 10;
constexpr double kLargestReadWindow = 16 << 20;
// AFC's read-only open mode ("r").
constexpr uint64_t kReadOnlyMode = 1;

} // namespace

bool is_directory(const AfcTexts &pairs) {
  for (size_t i = 0; i + 1 < pairs.items.size(); i += 2) {
    const char *key = pairs.items[i];
    const char *value = pairs.items[i + 1];
    if (key == nullptr || value == nullptr)
      break;
    if (strcmp(key, "st_ifmt") == 0)
      return strcmp(value, "S_IFDIR") == 0;
  }
  return false;
}

int64_t regular_file_size(const AfcTexts &pairs) {
  int64_t size = -1;
  bool regular = false;
  for (size_t i = 0; i + 1 < pairs.items.size(); i += 2) {
    const char *key = pairs.items[i];
    const char *value = pairs.items[i + 1];
    if (key == nullptr || value == nullptr)
      break;
    if (strcmp(key, "st_size") == 0 && size < 0)
      size = strtoll(value, nullptr, 10);
    else if (strcmp(key, "st_ifmt") == 0)
      regular = strcmp(value, "S_IFREG") == 0;
  }
  return regular ? size : -1;
}

void AfcPipeline::fall_back() {
  if (one_at_a_time_)
    return;
  one_at_a_time_ = true;
  forget_expected();
  remove_made_ahead(made_ahead_.size());
  drop_listing_ahead();
  client_.settle();
}

// Replies came out of order: nothing then in flight is trusted. Files
// opened ahead are closed, whatever handle came for them, and opened again
// alone when the caller comes to them; the data of reads in flight, and
// what was read ahead, is dropped, and the next read asks again from what
// the caller has; writes in flight count as failed if any untrusted reply
// failed. Then one request at a time, for good.
void AfcPipeline::distrust_in_flight() {
  if (distrusted_)
    return;
  distrusted_ = true;
  one_at_a_time_ = true;
  if (client_.settle() != 0)
    return; // the link failed: every request from now on says so
  std::set<uint64_t> to_close;
  for (Expected &entry : expected_) {
    take_info(entry);
    take_open(entry);
    if (entry.first_read.ticket != 0)
      client_.discard(entry.first_read.ticket);
    if (entry.handle != kNoHandle)
      to_close.insert(entry.handle);
  }
  expected_.clear();
  next_paths_.clear();
  drop_listing_ahead();
  // Files made ahead are removed too, to be made again alone.
  std::vector<std::string> made;
  for (MadeAhead &entry : made_ahead_) {
    take_open(entry);
    if (entry.handle != kNoHandle)
      to_close.insert(entry.handle);
    if (entry.open_status == 0 || entry.open_status == kAfcUntrustedReply)
      made.push_back(entry.path);
  }
  made_ahead_.clear();
  // Every handle an untrusted reply gave, whichever request it went to.
  for (uint64_t handle : client_.take_untrusted_handles())
    to_close.insert(handle);
  for (auto &[handle, file] : files_) {
    to_close.erase(handle); // the caller's, trusted when it came
    for (const InFlightRead &read : file.reads)
      client_.discard(read.ticket);
    file.reads.clear();
    file.leftover.clear();
    file.leftover_at = 0;
    file.requested = file.position;
    file.seek_before_read = true;
  }
  while (!writes_.empty())
    settle_oldest_write();
  while (!closes_.empty()) {
    client_.status_result(closes_.front().ticket); // nothing to lose: read from
    closes_.pop_front();
  }
  for (uint64_t handle : to_close)
    client_.close_file(handle);
  for (const std::string &path : made)
    client_.remove_path(path.c_str());
}

void AfcPipeline::check_order() {
  if (client_.out_of_order())
    distrust_in_flight();
}

int32_t AfcPipeline::written(int32_t status) {
  if (status != kAfcUntrustedReply)
    return status;
  distrust_in_flight();
  return client_.settle() != 0 ? kAfcLinkFailed : client_.untrusted_failure();
}

template <typename Ask> int32_t AfcPipeline::alone_if_refused(Ask ask) {
  const bool others = !one_at_a_time_ && client_.awaiting_replies();
  int32_t status = ask();
  if (status == kAfcUntrustedReply) {
    // Asked again alone: only what is asked alone is known to be its own.
    distrust_in_flight();
    return ask();
  }
  if (status == 0 || status == kAfcLinkFailed || !others || one_at_a_time_)
    return status;
  client_.settle();
  status = ask();
  if (status == 0)
    fall_back();
  return status;
}

void AfcPipeline::list_ahead(const std::string &path) {
  if (one_at_a_time_ || listing_ticket_ != 0 || listing_here_)
    return;
  listing_ticket_ = client_.send_read_directory(path.c_str());
  listing_path_ = listing_ticket_ != 0 ? path : std::string();
}

void AfcPipeline::drop_listing_ahead() {
  if (listing_ticket_ != 0)
    client_.discard(listing_ticket_);
  listing_ticket_ = 0;
  listing_path_.clear();
  listing_here_ = false;
  listing_ = AfcTexts();
  listed_paths_.clear();
}

// A listing asked ahead that is here is taken, and the paths of its
// entries go into the walk's order right after the folder, last listed
// first, as the walk takes them: their information and first reads can
// then be on their way before the walk comes to the folder.
void AfcPipeline::take_listing_if_here() {
  if (listing_ticket_ == 0 || !client_.has_reply(listing_ticket_))
    return;
  listing_status_ = client_.file_info_result(listing_ticket_, &listing_);
  listing_ticket_ = 0;
  listing_here_ = true;
  if (client_.out_of_order())
    return distrust_in_flight();
  if (listing_status_ != 0)
    return;
  for (const char *name : listing_.items) {
    if (name == nullptr || *name == '\0' || strchr(name, '/') != nullptr ||
        strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
      continue;
    listed_paths_.insert(listed_paths_.begin(), listing_path_ + "/" + name);
  }
  // No further than the walk will say once it is there: it names its next
  // paths as many at a time, and lets go of the ones beyond.
  if (listed_paths_.size() > kMostExpected)
    listed_paths_.resize(kMostExpected);
  place_listed_paths();
}

void AfcPipeline::place_listed_paths() {
  if (listed_paths_.empty() ||
      std::find(next_paths_.begin(), next_paths_.end(),
                listed_paths_.front()) != next_paths_.end())
    return; // the walk says them itself
  // Right after the folder, or first when the walk is at the folder now.
  auto after = next_paths_.begin();
  if (current_path_ != listing_path_) {
    after = std::find(next_paths_.begin(), next_paths_.end(), listing_path_);
    if (after == next_paths_.end())
      return; // the walk has passed it
    ++after;
  }
  next_paths_.insert(after, listed_paths_.begin(), listed_paths_.end());
}

void AfcPipeline::expect_listing(const char *path) {
  listing_after_making_ = path;
}

int32_t AfcPipeline::read_directory(const char *path, AfcTexts *names) {
  if ((listing_ticket_ != 0 || listing_here_) && listing_path_ == path) {
    int32_t status = listing_status_;
    if (listing_here_)
      *names = std::move(listing_);
    else
      status = client_.file_info_result(listing_ticket_, names);
    listing_ticket_ = 0;
    drop_listing_ahead();
    check_order();
    if (status == 0 || status == kAfcLinkFailed)
      return status;
    // Untrusted, or a failure in flight: asked again alone.
    client_.settle();
    const int32_t alone = client_.read_directory(path, names);
    if (alone == 0 && status != kAfcUntrustedReply)
      fall_back();
    return alone;
  }
  drop_listing_ahead();
  return alone_if_refused([&] { return client_.read_directory(path, names); });
}

int32_t AfcPipeline::make_directory(const char *path) {
  const bool list_after = listing_after_making_ == path;
  listing_after_making_.clear();
  if (list_after && !one_at_a_time_) {
    drop_listing_ahead();
    uint64_t made = 0;
    {
      AfcClient::Batch together(client_);
      made = client_.send_make_directory(path);
      list_ahead(path);
    }
    const int32_t status = written(client_.status_result(made));
    if (status == 0 || status == kAfcLinkFailed)
      return status;
    drop_listing_ahead(); // and the making asked again alone
  }
  return alone_if_refused([&] { return client_.make_directory(path); });
}

int32_t AfcPipeline::remove_path(const char *path) {
  return alone_if_refused([&] { return client_.remove_path(path); });
}

AfcPipeline::Expected *AfcPipeline::find_expected(const std::string &path) {
  for (Expected &entry : expected_)
    if (entry.path == path)
      return &entry;
  return nullptr;
}

void AfcPipeline::take_info(Expected &entry) {
  if (entry.info_here)
    return;
  entry.info_status = client_.file_info_result(entry.info_ticket, &entry.info);
  entry.info_ticket = 0;
  entry.info_here = true;
  entry.size = entry.info_status == 0 ? regular_file_size(entry.info) : -1;
}

std::unordered_map<std::string_view, AfcPipeline::Expected *>
AfcPipeline::expected_by_path() {
  std::unordered_map<std::string_view, Expected *> by_path;
  for (Expected &entry : expected_)
    by_path.emplace(entry.path, &entry);
  return by_path;
}

void AfcPipeline::take_open(Expected &entry) {
  if (entry.open_here)
    return;
  entry.open_status = client_.open_result(entry.open_ticket, &entry.handle);
  entry.open_ticket = 0;
  entry.open_here = true;
  if (entry.open_status != 0 && entry.open_status != kAfcUntrustedReply)
    entry.handle = kNoHandle;
}

// Drops what was asked ahead for `entry`: a file it opened is closed, and
// the replies still to come are read and dropped.
void AfcPipeline::release(Expected &entry) {
  if (!entry.info_here)
    client_.discard(entry.info_ticket);
  take_open(entry);
  if (entry.first_read.ticket != 0)
    client_.discard(entry.first_read.ticket);
  if (entry.handle == kNoHandle)
    return;
  if (one_at_a_time_) {
    client_.settle();
    client_.close_file(entry.handle);
  } else {
    client_.discard(client_.send_close(entry.handle));
  }
}

// Paths whose information the caller has taken and that it did not open
// are passed once it asks about another one: the walk has moved on.
void AfcPipeline::release_passed(const std::string &asked) {
  for (auto at = expected_.begin(); at != expected_.end();) {
    if (at->info_taken && at->path != asked) {
      release(*at);
      at = expected_.erase(at);
    } else {
      ++at;
    }
  }
}

void AfcPipeline::expect_files(const char *const *paths, size_t count,
                               uint64_t mode) {
  if (one_at_a_time_ || count == 0)
    return;
  current_path_ = paths[0];
  next_paths_.assign(paths + 1, paths + count);
  place_listed_paths();
  expected_mode_ = mode;
  let_far_files_go(paths[0]);
  AfcClient::Batch together(client_);
  if (find_expected(paths[0]) == nullptr && expected_.size() < kMostExpected)
    ask_ahead(paths[0]);
  ask_ahead_within_window();
}

// Paths asked ahead that the walk no longer names among its next ones are
// far off: a folder it went into comes first. Left in the bounds, a
// folder's worth of them (the root's folders, say) would leave no room to
// ask its files ahead. Files among them are let go, their handles closed
// and their data dropped; folders, which hold neither, stay for when the
// walk comes to them, outside the bounds.
void AfcPipeline::let_far_files_go(const std::string &current) {
  std::unordered_set<std::string_view> near(next_paths_.begin(),
                                            next_paths_.end());
  near.insert(current);
  for (auto at = expected_.begin(); at != expected_.end();) {
    // One whose information has not come may be a folder too.
    const bool file =
        at->info_here && !(at->info_status == 0 && is_directory(at->info));
    if (at->info_taken || !file || near.count(at->path) != 0) {
      at->near = near.count(at->path) != 0;
      ++at;
      continue;
    }
    release(*at);
    at = expected_.erase(at);
  }
}

bool AfcPipeline::ask_ahead(const std::string &path) {
  Expected entry;
  entry.path = path;
  entry.mode = expected_mode_;
  entry.near = true;
  entry.info_ticket = client_.send_file_info(path.c_str());
  entry.open_ticket = client_.send_open(path.c_str(), expected_mode_);
  if (entry.info_ticket == 0 || entry.open_ticket == 0)
    return false; // the link failed: the caller's own request will say so
  expected_.push_back(std::move(entry));
  return true;
}

// Twice what the link carries in a round trip, as measured so far: the
// data of the next files is then on its way while the current one's comes.
uint64_t AfcPipeline::read_window() const {
  const double carried =
      2 * client_.bytes_per_second() * client_.round_trip_seconds();
  return static_cast<uint64_t>(std::min<double>(
      kLargestReadWindow, std::max<double>(kSmallestReadWindow, carried)));
}

// The bytes an entry asked ahead will bring: its first read, or what its
// information says, or what files have held so far.
uint64_t AfcPipeline::bytes_ahead(const Expected &entry) const {
  if (entry.first_read.ticket != 0)
    return entry.first_read.size;
  if (!entry.info_here)
    return average_file_bytes_;
  return entry.size > 0 ? std::min<uint64_t>(entry.size + 1, kFirstReadLimit)
                        : 0;
}

// More of the next paths are asked ahead while those asked and not read
// yet will bring no more than the read window: their first reads then go
// out as the window makes room, a round trip later, with no wait. Once
// the copy runs that is one or two at a time, so that the information and
// open requests go out between the reads, not in a long run ahead of
// them.
void AfcPipeline::ask_ahead_within_window() {
  uint64_t coming = 0;
  size_t near = 0;
  size_t unanswered = 0;
  std::unordered_set<std::string_view> asked;
  for (const Expected &entry : expected_) {
    asked.insert(entry.path);
    if (!entry.near)
      continue;
    ++near;
    unanswered += entry.info_here ? 0 : 1;
    if (!entry.info_taken && entry.first_read.ticket == 0)
      coming += bytes_ahead(entry);
  }
  const uint64_t window = read_window();
  AfcClient::Batch together(client_);
  for (const std::string &path : next_paths_) {
    if (coming >= window || near >= kMostExpected ||
        unanswered >= kMostUnanswered || expected_.size() >= kMostKept)
      return;
    if (asked.count(path) != 0)
      continue;
    if (!ask_ahead(path))
      return;
    coming += average_file_bytes_;
    ++near;
    ++unanswered;
  }
}

void AfcPipeline::settle_closes(bool wait) {
  while (!closes_.empty()) {
    const InFlightClose close = closes_.front();
    if (!wait && !client_.has_reply(close.ticket))
      return;
    closes_.pop_front();
    const int32_t status = client_.status_result(close.ticket);
    if (status == kAfcUntrustedReply) {
      distrust_in_flight();
      return;
    }
    if (status != 0 && status != kAfcLinkFailed) {
      // Refused, perhaps for being in flight: asked again alone.
      client_.settle();
      if (client_.close_file(close.handle) == 0)
        fall_back();
    }
  }
}

void AfcPipeline::forget_expected() {
  for (Expected &entry : expected_)
    release(entry);
  expected_.clear();
  drop_listing_ahead();
  settle_closes(true);
  next_paths_.clear();
}

int32_t AfcPipeline::file_info(const char *path, AfcTexts *pairs) {
  settle_closes(false);
  check_order();
  release_passed(path);
  Expected *entry = find_expected(path);
  if (entry != nullptr && !entry->info_taken) {
    take_info(*entry);
    check_order(); // which drops every path asked ahead
    entry = find_expected(path);
  }
  int32_t status;
  if (entry != nullptr && !entry->info_taken) {
    entry->info_taken = true;
    status = entry->info_status;
    if (status == 0) {
      *pairs = std::move(entry->info);
    } else if (status != kAfcLinkFailed) {
      // A failure in flight is not trusted until asked alone.
      client_.settle();
      status = client_.file_info(path, pairs);
      if (status == 0)
        fall_back();
    }
  } else {
    status = alone_if_refused([&] { return client_.file_info(path, pairs); });
  }
  check_order();
  last_info_path_ = path;
  last_info_size_ = status == 0 ? regular_file_size(*pairs) : -1;
  return status;
}

// An open that failed in flight is not trusted until asked alone; if that
// succeeds, the device refused it for being in flight.
int32_t AfcPipeline::open_again_if_failed(const char *path, uint64_t mode,
                                          uint64_t *handle, int32_t status) {
  if (status == 0 || status == kAfcLinkFailed)
    return status;
  client_.settle();
  status = client_.open_file(path, mode, handle);
  if (status == 0)
    fall_back();
  return status;
}

int32_t AfcPipeline::open_to_write(const char *path, uint64_t mode,
                                   uint64_t *handle) {
  size_t index = 0;
  while (index < made_ahead_.size() && made_ahead_[index].path != path)
    ++index;
  bool taken = false;
  int32_t status = 0;
  if (index < made_ahead_.size()) {
    // Those made ahead before it, the walk has passed.
    remove_made_ahead(index);
    take_open(made_ahead_.front());
    check_order(); // which removes what was made ahead
    if (!made_ahead_.empty()) {
      MadeAhead entry = std::move(made_ahead_.front());
      made_ahead_.pop_front();
      taken = true;
      *handle = entry.handle;
      status = open_again_if_failed(path, mode, handle, entry.open_status);
    }
  }
  if (!taken)
    status =
        alone_if_refused([&] { return client_.open_file(path, mode, handle); });
  check_order();
  if (status != 0)
    return status;
  OpenFile file;
  file.written_id = ++next_written_id_;
  written_[file.written_id].handle = *handle;
  files_[*handle] = std::move(file);
  return 0;
}

int32_t AfcPipeline::open_file(const char *path, uint64_t mode,
                               uint64_t *handle) {
  if (mode == kWriteMode)
    return open_to_write(path, mode, handle);
  Expected *entry = find_expected(path);
  if (entry != nullptr && entry->mode == mode) {
    take_open(*entry);
    check_order(); // which closes what was opened ahead
    entry = find_expected(path);
  }
  InFlightRead first_read;
  int32_t status;
  if (entry != nullptr && entry->mode == mode) {
    status = entry->open_status;
    *handle = entry->handle;
    first_read = entry->first_read;
    if (!entry->info_here)
      client_.discard(entry->info_ticket);
    status = open_again_if_failed(path, mode, handle, status);
    for (auto at = expected_.begin(); at != expected_.end(); ++at)
      if (&*at == entry) {
        expected_.erase(at);
        break;
      }
  } else {
    status =
        alone_if_refused([&] { return client_.open_file(path, mode, handle); });
  }
  check_order();
  if (status != 0)
    return status;
  OpenFile file;
  file.read_only = mode == kReadOnlyMode;
  if (last_info_path_ == path)
    file.expected_size = last_info_size_;
  if (first_read.ticket != 0) {
    file.reads.push_back(first_read);
    file.requested = first_read.size;
  }
  files_[*handle] = std::move(file);
  if (!one_at_a_time_)
    read_ahead_next_file();
  return 0;
}

// The next files of a tree copy get their first read on the way once
// their information and opening are back, so that their data follows the
// current file's without a round trip between them. Several files deep:
// a file's close is answered only after the reads sent before it.
void AfcPipeline::read_ahead_next_file() {
  take_listing_if_here();
  if (one_at_a_time_)
    return;
  // The bytes of first reads on their way or here, not taken yet.
  uint64_t ahead = 0;
  const uint64_t window = read_window();
  const auto by_path = expected_by_path();
  for (const std::string &path : next_paths_) {
    const auto found = by_path.find(path);
    if (found == by_path.end() || found->second->info_taken)
      continue;
    Expected *next = found->second;
    if (next->first_read.ticket != 0) {
      ahead += next->first_read.size;
      continue;
    }
    if (ahead >= window)
      break;
    if (!next->info_here) {
      const bool here = client_.has_reply(next->info_ticket);
      if (client_.out_of_order())
        return distrust_in_flight();
      if (!here)
        break;
      take_info(*next);
      if (next->info_status == 0 && is_directory(next->info))
        list_ahead(path);
    }
    if (!next->open_here) {
      const bool here = client_.has_reply(next->open_ticket);
      if (client_.out_of_order())
        return distrust_in_flight();
      if (!here)
        break;
      take_open(*next);
    }
    if (next->open_status != 0 || next->size <= 0)
      continue;
    const uint32_t wanted = static_cast<uint32_t>(std::min<int64_t>(
        next->size + 1, static_cast<int64_t>(kFirstReadLimit)));
    next->first_read = {client_.send_read(next->handle, wanted), wanted};
    ahead += wanted;
    average_file_bytes_ = (average_file_bytes_ * 7 + wanted) / 8;
  }
  list_next_folder_ahead(by_path);
  if (!one_at_a_time_)
    ask_ahead_within_window();
}

// The listing of the next folder the walk comes to goes out as soon as its
// information says it is one, however far off it is: then, by the time
// the walk is there, its entries are among the next paths and their
// requests on their way like any others', and the walk does not wait
// three round trips (the folder's information, its listing, its first
// files) at each folder. The first folder whose information is here,
// among the next paths and then among those kept from far off in the
// order asked; a wrong guess costs one listing, asked again alone.
void AfcPipeline::list_next_folder_ahead(
    const std::unordered_map<std::string_view, Expected *> &by_path) {
  if (one_at_a_time_ || listing_ticket_ != 0 || listing_here_)
    return;
  const auto is_folder = [](const Expected &entry) {
    return entry.info_here && !entry.info_taken && entry.info_status == 0 &&
           is_directory(entry.info);
  };
  for (const std::string &path : next_paths_) {
    const auto found = by_path.find(path);
    if (found != by_path.end() && is_folder(*found->second))
      return list_ahead(path);
  }
  for (Expected &entry : expected_) {
    if (entry.near || entry.info_taken)
      continue;
    if (!entry.info_here) {
      const bool here = client_.has_reply(entry.info_ticket);
      if (client_.out_of_order())
        return distrust_in_flight();
      if (!here)
        return;
      take_info(entry);
    }
    if (is_folder(entry))
      return list_ahead(entry.path);
  }
}

// A read in flight failed: the reads after it are dropped, the file is
// put back where the caller is, and the read is asked again alone. If that
// succeeds, the device refused it for being in flight.
int32_t AfcPipeline::read_again_alone(uint64_t handle, OpenFile &file,
                                      void *buffer, uint32_t wanted,
                                      uint32_t *delivered) {
  for (const InFlightRead &read : file.reads)
    client_.discard(read.ticket);
  file.reads.clear();
  file.leftover.clear();
  file.leftover_at = 0;
  client_.settle();
  int32_t status = client_.seek_file(handle, file.position);
  if (status == 0)
    status = client_.read_file(handle, buffer, wanted, delivered);
  if (status == 0) {
    file.position += *delivered;
    file.requested = file.position;
    file.seek_before_read = false;
    fall_back();
  }
  return status;
}

int32_t AfcPipeline::read_file(uint64_t handle, void *buffer, uint32_t wanted,
                               uint32_t *delivered) {
  *delivered = 0;
  auto found = files_.find(handle);
  if (found == files_.end())
    return client_.read_file(handle, buffer, wanted, delivered);
  OpenFile &file = found->second;
  if (file.seek_before_read)
    return read_again_alone(handle, file, buffer, wanted, delivered);
  char *at = static_cast<char *>(buffer);
  uint32_t room = wanted;
  file.ahead_size = std::max(file.ahead_size, wanted);

  if (file.leftover_at < file.leftover.size()) {
    const size_t left = file.leftover.size() - file.leftover_at;
    const uint32_t taken = static_cast<uint32_t>(std::min<size_t>(left, room));
    memcpy(at, file.leftover.data() + file.leftover_at, taken);
    file.leftover_at += taken;
    file.position += taken;
    at += taken;
    room -= taken;
    *delivered += taken;
  }

  // The caller gets what it asked for, fewer bytes only at the end of the
  // file, as from one read: the reads in flight may be of other sizes.
  AfcClient::Batch together(client_);
  while (room > 0) {
    if (file.reads.empty()) {
      file.reads.push_back({client_.send_read(handle, room), room});
      file.requested += room;
    }
    // One more on its way while this one comes, within what the file holds.
    if (!one_at_a_time_ && file.reads.size() < 2 && file.expected_size >= 0 &&
        file.ahead_size >= kSmallestReadAhead &&
        file.requested < static_cast<uint64_t>(file.expected_size)) {
      file.reads.push_back(
          {client_.send_read(handle, file.ahead_size), file.ahead_size});
      file.requested += file.ahead_size;
    }

    const InFlightRead read = file.reads.front();
    file.reads.pop_front();
    uint32_t got = 0;
    int32_t status;
    // While this read's data is on its way, the answers of the next
    // files' opening come: their first reads go out then, not after.
    const auto meanwhile = [this] {
      if (!one_at_a_time_)
        read_ahead_next_file();
    };
    if (read.size <= room) {
      status = client_.read_result(read.ticket, at, room, &got, meanwhile);
    } else {
      // Asked ahead for more than the caller takes now: the rest waits for
      // its next read.
      std::vector<char> all(read.size);
      uint32_t came = 0;
      status = client_.read_result(read.ticket, all.data(), read.size, &came,
                                   meanwhile);
      if (status == 0) {
        got = std::min(came, room);
        memcpy(at, all.data(), got);
        all.erase(all.begin(), all.begin() + got);
        all.resize(came - got);
        file.leftover = std::move(all);
        file.leftover_at = 0;
      }
    }
    if (status == kAfcUntrustedReply || client_.out_of_order()) {
      // Whatever came, this read is asked again alone from what the
      // caller has.
      distrust_in_flight();
      status = read_again_alone(handle, file, at, room, &got);
      if (status != 0)
        return status;
      *delivered += got;
      return 0;
    }
    if (status == 0)
      read_ahead_next_file();
    if (status != 0) {
      if (status == kAfcLinkFailed || one_at_a_time_)
        return status;
      status = read_again_alone(handle, file, at, room, &got);
      if (status != 0)
        return status;
      *delivered += got;
      return 0;
    }
    file.position += got;
    at += got;
    room -= got;
    *delivered += got;
    if (got < read.size && file.leftover_at >= file.leftover.size())
      break; // the end of the file
  }
  return 0;
}

AfcPipeline::Written *AfcPipeline::written_file(uint64_t id) {
  auto found = written_.find(id);
  return found == written_.end() ? nullptr : &found->second;
}

// What the link carries in one round trip, as measured so far: writes in
// flight beyond it would only wait in buffers, and fewer would leave the
// link idle while their statuses come back.
uint64_t AfcPipeline::write_window() const {
  const double carried =
      client_.bytes_per_second() * client_.round_trip_seconds();
  return static_cast<uint64_t>(std::min<double>(
      kLargestWriteWindow, std::max<double>(kSmallestWriteWindow, carried)));
}

// Takes the status of the oldest write or close in flight into its file.
// A failed write is its file's result: its bytes are no longer here to
// send again, and the writes after it may have been refused too. The
// connection then takes one request at a time, so that a device that
// refused it for being in flight takes the next copy.
void AfcPipeline::settle_oldest_write() {
  const WriteInFlight oldest = writes_.front();
  writes_.pop_front();
  write_bytes_in_flight_ -= oldest.bytes;
  const int32_t status = written(client_.status_result(oldest.ticket));
  Written *file = written_file(oldest.written_id);
  if (file != nullptr) {
    --file->unanswered;
    if (oldest.is_close)
      file->close_status = status;
    else if (file->failure == 0)
      file->failure = status;
  }
  if (status != 0 && !oldest.is_close)
    fall_back();
}

// The newest write may go beyond the window: a large one is still
// followed by the next without a wait. The writes before it wait for
// their statuses once they pass the window, after a sleep while the link
// carries them where that saves wakes (write_sleep.h).
void AfcPipeline::make_room_for_writes(uint32_t newest) {
  const uint64_t window = write_window();
  const auto over = [&] {
    return writes_.size() > 1 && write_bytes_in_flight_ - newest > window;
  };
  if (!over())
    return;
  const double seconds = write_sleep_seconds(
      {writes_.front().bytes, write_bytes_in_flight_ - newest, window,
       client_.bytes_per_second(), client_.round_trip_seconds()});
  if (seconds > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    while (!writes_.empty() && client_.has_reply(writes_.front().ticket))
      settle_oldest_write();
  }
  while (over())
    settle_oldest_write();
}

int32_t AfcPipeline::write_file(uint64_t handle, const void *data,
                                uint32_t length) {
  auto found = files_.find(handle);
  Written *file =
      found == files_.end() ? nullptr : written_file(found->second.written_id);
  if (file == nullptr)
    return client_.write_file(handle, data, length);
  if (file->failure != 0)
    return file->failure;
  if (one_at_a_time_) {
    file->failure = client_.write_file(handle, data, length);
    return file->failure;
  }
  const uint64_t ticket = client_.send_write(handle, data, length);
  if (ticket == 0)
    return file->failure = kAfcLinkFailed;
  const uint64_t id = found->second.written_id;
  writes_.push_back({ticket, length, id, false});
  write_bytes_in_flight_ += length;
  ++file->unanswered;
  make_room_for_writes(length);
  file = written_file(id);
  return file->failure;
}

int32_t AfcPipeline::close_file(uint64_t handle) {
  auto found = files_.find(handle);
  if (found == files_.end())
    return client_.close_file(handle);
  OpenFile &file = found->second;
  for (const InFlightRead &read : file.reads)
    client_.discard(read.ticket);
  file.reads.clear();
  if (!one_at_a_time_)
    read_ahead_next_file();
  const uint64_t id = file.written_id;
  if (file.read_only && !one_at_a_time_) {
    // Nothing a close could refuse was written: its answer is taken later.
    const uint64_t ticket = client_.send_close(handle);
    files_.erase(found);
    if (ticket == 0)
      return kAfcLinkFailed;
    closes_.push_back({ticket, handle});
    return 0;
  }
  files_.erase(found);
  Written *written = written_file(id);
  if (written == nullptr)
    return client_.close_file(handle);
  // The close goes out behind the writes; their statuses and its own come
  // back in one round trip.
  const bool close_in_flight = client_.awaiting_replies();
  const uint64_t close_ticket = client_.send_close(handle);
  writes_.push_back({close_ticket, 0, id, true});
  ++written->unanswered;
  while (written_file(id)->unanswered > 0)
    settle_oldest_write();
  written = written_file(id);
  const int32_t failure = written->failure;
  int32_t closed = written->close_status;
  written_.erase(id);
  if (closed != 0 && closed != kAfcLinkFailed && close_in_flight) {
    // A close refused for being in flight is asked again alone, so that
    // the device lets the file go even when a write failed.
    client_.settle();
    if (client_.close_file(handle) == 0) {
      closed = 0;
      fall_back();
    }
  }
  check_order();
  return failure != 0 ? failure : closed;
}

int32_t AfcPipeline::close_later(uint64_t handle, bool *later) {
  *later = false;
  auto found = files_.find(handle);
  Written *file =
      found == files_.end() ? nullptr : written_file(found->second.written_id);
  if (file == nullptr || one_at_a_time_ || file->failure != 0)
    return close_file(handle);
  const uint64_t id = found->second.written_id;
  files_.erase(found);
  const uint64_t ticket = client_.send_close(handle);
  if (ticket == 0) {
    written_.erase(id);
    return kAfcLinkFailed;
  }
  writes_.push_back({ticket, 0, id, true});
  ++file->unanswered;
  file->closed_later = true;
  *later = true;
  return 0;
}

bool AfcPipeline::take_outcome(bool wait, int32_t *status) {
  auto oldest = written_.begin();
  if (oldest == written_.end() || !oldest->second.closed_later)
    return false;
  const uint64_t id = oldest->first;
  while (written_file(id)->unanswered > 0) {
    if (!wait && !client_.has_reply(writes_.front().ticket))
      return false;
    settle_oldest_write();
  }
  Written file = *written_file(id);
  written_.erase(id);
  if (file.failure == 0 && file.close_status != 0 &&
      file.close_status != kAfcLinkFailed) {
    // Refused, perhaps for being in flight: asked again alone.
    client_.settle();
    if (client_.close_file(file.handle) == 0) {
      file.close_status = 0;
      fall_back();
    }
  }
  *status = file.failure != 0 ? file.failure : file.close_status;
  check_order();
  return true;
}

void AfcPipeline::take_open(MadeAhead &entry) {
  if (entry.open_here)
    return;
  entry.open_status = client_.open_result(entry.open_ticket, &entry.handle);
  entry.open_here = true;
  if (entry.open_status != 0 && entry.open_status != kAfcUntrustedReply)
    entry.handle = kNoHandle;
}

void AfcPipeline::expect_new_files(const char *const *paths, size_t count) {
  if (one_at_a_time_)
    return;
  AfcClient::Batch together(client_);
  for (size_t i = 0; i < count && made_ahead_.size() < kMostMadeAhead; ++i) {
    bool known = false;
    for (const MadeAhead &entry : made_ahead_)
      known = known || entry.path == paths[i];
    if (known)
      continue;
    MadeAhead entry;
    entry.path = paths[i];
    entry.open_ticket = client_.send_open(paths[i], kWriteMode);
    if (entry.open_ticket == 0)
      return; // the link failed: the caller's own request will say so
    made_ahead_.push_back(std::move(entry));
  }
}

void AfcPipeline::remove_made_ahead(size_t count) {
  std::deque<MadeAhead> made(
      std::make_move_iterator(made_ahead_.begin()),
      std::make_move_iterator(made_ahead_.begin() +
                              std::min(count, made_ahead_.size())));
  made_ahead_.erase(made_ahead_.begin(), made_ahead_.begin() + made.size());
  for (MadeAhead &entry : made) {
    take_open(entry);
    if (entry.handle != kNoHandle)
      client_.close_file(entry.handle);
    // Made by its open only if the open succeeded; a name refused is left.
    if (entry.open_status == 0 || entry.open_status == kAfcUntrustedReply)
      client_.remove_path(entry.path.c_str());
  }
}

void AfcPipeline::forget_new_files() {
  drop_listing_ahead();
  listing_after_making_.clear();
  remove_made_ahead(made_ahead_.size());
  while (!writes_.empty())
    settle_oldest_write();
  for (auto at = written_.begin(); at != written_.end();)
    at = at->second.closed_later ? written_.erase(at) : std::next(at);
}

} // namespace lumafex::imobiledevice
