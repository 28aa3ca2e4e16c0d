// SPDX-License-Identifier: LGPL-2.1-or-later
// Requests in flight on one AFC connection, over AfcClient's tickets. A
// phone answers a connection's requests in order and takes the next one
// before it has answered the one before, so the link need not idle between
// them:
//   - reads ahead within a file, up to what its information said it holds:
//     one more read in flight while the caller takes the current one;
//   - writes back to back, across files: a write's status is taken once
//     the bytes sent after it pass the write window (about what the link
//     carries in one round trip, both measured by AfcClient), and at the
//     latest by its file's close. The first failing one is its file's
//     result, and the connection then takes one request at a time: a
//     write's bytes are not kept to be sent again;
//   - for a tree upload, the opening (and so the making) of the next files
//     that its folder's listing showed absent (afc_prefetch.h), and the
//     close of each file written right behind its writes, its outcome (the
//     first failure among its writes and its close) taken later in order
//     (close_later, take_outcome). A file made ahead and not taken is
//     closed and removed: it was not there before;
//   - the close of a file read from goes out without its answer being
//     waited for (reading has lost nothing a close could refuse); one
//     that failed is asked again alone when its answer comes;
//   - the listing of a folder the walk comes to: for a tree download once
//     the folder's information is back, however far off the folder is
//     (its entries then count among the next paths, in the walk's order,
//     once the walk names the folder among them), for a tree upload right
//     behind the folder's making;
//   - for a tree download, the information and opening of the next files
//     (afc_prefetch.h), and the first read of each once it is open (also
//     while the caller waits for a read: an opening answered meanwhile
//     does not wait for that read's data), as long as the data asked
//     ahead stays within the read window: twice what the link carries in
//     one round trip, as measured. More paths
//     are asked as reads go out, so the small requests go between the
//     reads, not in a long run ahead of them. A file opened ahead and not
//     taken is closed.
// What is held ahead stays small whatever the device sends: the
// information of at most 16 paths, each within afc_client.h's bound, and
// the first reads of at most 3 files.
// What a caller sees stays what one request at a time gives: every answer
// reaches it in its order, each request keeps its own deadline, and a
// request in flight that failed is asked again on its own before its
// failure counts. A device that refused a request in flight and then
// granted it alone turns the connection to one request at a time for good.
//
// So does a reply out of order, and it makes every request then in flight
// untrustworthy (afc_client.h): a device that did read n+1 before read n,
// or numbered its replies wrongly, gives data that the numbers cannot
// place. Nothing of those replies reaches the caller: the data of every
// read in flight, and what was read ahead, is dropped, and the file is
// read again alone from the position the caller has reached; files opened
// ahead are closed, whatever handle came for them, and opened again alone
// when the caller comes to them; information is asked again alone. A
// write's bytes are not kept: writes and closes then in flight succeed
// only if none of the untrusted replies failed, and otherwise fail with
// the first failure among them.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_AFC_PIPELINE_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_AFC_PIPELINE_H

#include <stdint.h>

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "afc_client.h"

namespace lumafex::imobiledevice {

class AfcPipeline {
public:
  explicit AfcPipeline(AfcClient &client) : client_(client) {}
  AfcPipeline(const AfcPipeline &) = delete;
  AfcPipeline &operator=(const AfcPipeline &) = delete;

  int32_t file_info(const char *path, AfcTexts *pairs);
  int32_t open_file(const char *path, uint64_t mode, uint64_t *handle);
  int32_t read_file(uint64_t handle, void *buffer, uint32_t wanted,
                    uint32_t *delivered);
  int32_t write_file(uint64_t handle, const void *data, uint32_t length);
  int32_t close_file(uint64_t handle);

  int32_t read_directory(const char *path, AfcTexts *names);
  int32_t make_directory(const char *path);
  int32_t remove_path(const char *path);

  void expect_files(const char *const *paths, size_t count, uint64_t mode);
  void forget_expected();

  // The caller lists `path` next; if it makes `path` first, the listing
  // goes right behind the making (afc_prefetch.h).
  void expect_listing(const char *path);

  // Tree uploads (afc_prefetch.h).
  void expect_new_files(const char *const *paths, size_t count);
  int32_t close_later(uint64_t handle, bool *later);
  bool take_outcome(bool wait, int32_t *status);
  void forget_new_files();

  bool one_at_a_time() const { return one_at_a_time_; }

private:
  struct InFlightRead {
    uint64_t ticket = 0;
    uint32_t size = 0;
  };
  // What no device gives as a handle: none came.
  static constexpr uint64_t kNoHandle = UINT64_MAX;
  static constexpr uint64_t kFirstFileGuessBytes = 32 << 10;

  struct OpenFile {
    // What the file's information said it holds, or -1.
    int64_t expected_size = -1;
    uint64_t position = 0;   // bytes handed to the caller
    uint64_t requested = 0;  // bytes asked of the device so far
    uint32_t ahead_size = 0; // what each read sent ahead asks for
    std::deque<InFlightRead> reads;
    std::vector<char> leftover; // read ahead beyond what the caller took
    size_t leftover_at = 0;
    uint64_t written_id = 0; // its Written, for a file opened to write
    bool read_only = false;  // opened with AFC's read-only mode
    // Reads in flight were dropped: the device's position is not the
    // caller's.
    bool seek_before_read = false;
  };
  // A file opened to write, until its outcome is taken: the first failure
  // among its writes, its close's status, and how many of them are still
  // in flight (in writes_).
  struct Written {
    uint64_t handle = 0;
    int32_t failure = 0;
    int32_t close_status = 0;
    size_t unanswered = 0;
    bool closed_later = false;
  };
  // A write or the close of a file written, in flight, in the order sent.
  struct WriteInFlight {
    uint64_t ticket = 0;
    uint32_t bytes = 0;
    uint64_t written_id = 0;
    bool is_close = false;
  };
  // A file of a tree upload opened (so made) ahead.
  struct MadeAhead {
    std::string path;
    uint64_t open_ticket = 0;
    bool open_here = false;
    int32_t open_status = 0;
    uint64_t handle = kNoHandle;
  };

  // The close of a file opened for reading, whose answer the caller does
  // not wait for.
  struct InFlightClose {
    uint64_t ticket = 0;
    uint64_t handle = 0;
  };
  // A path asked ahead: its information and its opening in flight or here.
  struct Expected {
    std::string path;
    uint64_t mode = 0;
    uint64_t info_ticket = 0;
    uint64_t open_ticket = 0;
    bool info_here = false; // taken off the link: info_status, info, size
    int32_t info_status = 0;
    AfcTexts info;
    int64_t size = -1;      // regular_file_size of its information
    bool near = false;      // among the walk's next paths when last told
    bool open_here = false; // open_status, handle
    int32_t open_status = 0;
    uint64_t handle = kNoHandle; // any that came, to be closed if not taken
    InFlightRead first_read;     // sent ahead once open
    bool info_taken = false;     // handed to the caller
  };

  void fall_back();
  // Replies came out of order: see the header comment.
  void distrust_in_flight();
  void check_order();
  // The status of a write or of the close of a file written, with an
  // untrusted one settled as the header comment says.
  int32_t written(int32_t status);
  // A request that may have gone out while others were in flight: if it
  // failed, it is asked again alone, and if that succeeds the device
  // refused it for being in flight.
  template <typename Ask> int32_t alone_if_refused(Ask ask);
  // Takes the status of the oldest write or close in flight into its file.
  void settle_oldest_write();
  // Bytes of writes in flight beyond which the oldest is waited for.
  uint64_t write_window() const;
  // Takes statuses of writes in flight until those before the newest (of
  // `newest` bytes) are within the write window.
  void make_room_for_writes(uint32_t newest);
  Written *written_file(uint64_t id);
  void take_open(MadeAhead &entry);
  // Closes the first `count` files made ahead and removes them.
  void remove_made_ahead(size_t count);
  int32_t open_to_write(const char *path, uint64_t mode, uint64_t *handle);
  int32_t open_again_if_failed(const char *path, uint64_t mode,
                               uint64_t *handle, int32_t status);
  Expected *find_expected(const std::string &path);
  // The paths asked ahead, for looking many up at once.
  std::unordered_map<std::string_view, Expected *> expected_by_path();
  void take_info(Expected &entry);
  void take_open(Expected &entry);
  void release(Expected &entry);
  void release_passed(const std::string &asked);
  void read_ahead_next_file();
  // The listing of `path` sent ahead (one at a time: a listing may be
  // large).
  void list_ahead(const std::string &path);
  void drop_listing_ahead();
  void list_next_folder_ahead(
      const std::unordered_map<std::string_view, Expected *> &by_path);
  void take_listing_if_here();
  void place_listed_paths();
  // Sends the information and opening of `path` ahead; false when the
  // link failed.
  bool ask_ahead(const std::string &path);
  void ask_ahead_within_window();
  void let_far_files_go(const std::string &current);
  // Bytes of first reads ahead beyond which no more are sent.
  uint64_t read_window() const;
  uint64_t bytes_ahead(const Expected &entry) const;
  // Takes the answers of closes in flight that are here (all of them, with
  // `wait`); one that failed is asked again alone.
  void settle_closes(bool wait);
  int32_t read_again_alone(uint64_t handle, OpenFile &file, void *buffer,
                           uint32_t wanted, uint32_t *delivered);

  AfcClient &client_;
  std::map<uint64_t, OpenFile> files_;
  std::deque<Expected> expected_;
  std::deque<InFlightClose> closes_;
  std::map<uint64_t, Written> written_; // by id: in the order opened
  uint64_t next_written_id_ = 0;
  std::deque<WriteInFlight> writes_;
  uint64_t write_bytes_in_flight_ = 0;
  std::deque<MadeAhead> made_ahead_;
  std::string current_path_;            // the file the walk is at
  std::vector<std::string> next_paths_; // the files after the current one
  uint64_t expected_mode_ = 0;
  std::string listing_path_; // a listing asked ahead, and its ticket
  uint64_t listing_ticket_ = 0;
  bool listing_here_ = false; // taken off the link: status, names, paths
  int32_t listing_status_ = 0;
  AfcTexts listing_;
  std::vector<std::string> listed_paths_; // in the walk's order
  std::string listing_after_making_;      // expect_listing's path
  // What the files of a tree download have held, a running average.
  uint64_t average_file_bytes_ = kFirstFileGuessBytes;
  std::string last_info_path_;
  int64_t last_info_size_ = -1;
  bool one_at_a_time_ = false;
  bool distrusted_ = false;
};

// The size a file's information gives ("st_size"), or -1 when it is not a
// regular file or gives none.
int64_t regular_file_size(const AfcTexts &pairs);
// Whether a file's information says it is a folder.
bool is_directory(const AfcTexts &pairs);

} // namespace lumafex::imobiledevice

#endif
