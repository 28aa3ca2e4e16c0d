// SPDX-License-Identifier: LGPL-2.1-or-later
// The files of a tree upload whose outcome is still to come, in walk order.
//
// A back end that keeps requests in flight makes the next new files ahead
// and leaves each file's close to be answered later (afc_prefetch.h), so a
// file's outcome may come while the next ones are on their way. The walk
// hands each file here once its copy has gone out; here the outcomes are
// taken in walk order, the host hears of each file once it is known to be
// whole on the device, and the first failure in walk order is the upload's
// result, as when every file was answered before the next began.
//
// What a failure or a cancel leaves on the device: every file before it
// whole; the failing file as the single-file upload leaves it (what was
// written of it); and nothing of the files after it. Those were all new
// names (an existing name is opened only once everything before it is
// answered, see settle()), so each is removed: the files the walk had
// copied and the files made ahead and not yet taken. A cut link leaves
// what it cut off: no request reaches the device after it, so files made
// ahead stay, empty or short.
#ifndef LUMAFEX_FILEMANAGER_UPLOAD_IN_FLIGHT_H
#define LUMAFEX_FILEMANAGER_UPLOAD_IN_FLIGHT_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Lumafex.h"
#include "MobileDevice.h"
#include "tree_upload.h"

namespace lumafex::filemanager {

class UploadsInFlight {
public:
  // The notices' `stopped_at` hears of the file whose copy failed.
  UploadsInFlight(AFCConnectionRef afc, ProgressCallback progress,
                  void *context, int64_t total, const UploadNotices &notices)
      : afc_(afc), progress_(progress), context_(context), total_(total),
        notices_(notices) {}
  // What was made ahead and not taken is removed; outcomes not taken are
  // dropped.
  ~UploadsInFlight();
  UploadsInFlight(const UploadsInFlight &) = delete;
  UploadsInFlight &operator=(const UploadsInFlight &) = delete;

  // The new files the walk comes to next, in its order.
  void expect(const std::vector<const char *> &destinations);
  // A file whose copy went out with nothing failing, its close answered
  // or left for later. 0 to go on, or the upload's result.
  int32_t copied(const std::string &source, const std::string &destination,
                 int64_t size, bool closed_later);
  // The copy of the file from `source` to `destination` failed with
  // `status`: the result is the first failure in walk order. A file the
  // upload made there is removed if an earlier file failed (`made_here`).
  int32_t failed(int32_t status, const std::string &source,
                 const std::string &destination, bool made_here);
  // Waits for every outcome still to come: before an existing name is
  // opened (which empties it), and at the end. 0, or the upload's result.
  int32_t settle() { return take(true); }
  // The upload ends with `status` (0 at the end of the walk, or a failure
  // of the walk's own): the result is the first failure in walk order.
  int32_t finish(int32_t status);

private:
  struct File {
    std::string source;
    std::string destination;
    int64_t size;
    bool closed_later;
  };
  // Takes the outcomes that are here (all of them, with `wait`) and reports
  // each file; 0, or the upload's result.
  int32_t take(bool wait);
  // Removes the files still pending: nothing of them is the host's yet.
  void remove_pending();
  void tell_stopped_at(const std::string &source,
                       const std::string &destination) const;

  AFCConnectionRef afc_;
  ProgressCallback progress_;
  void *context_;
  int64_t total_;
  UploadNotices notices_;
  int64_t bytes_done_ = 0;
  std::deque<File> pending_;
};

} // namespace lumafex::filemanager

#endif // LUMAFEX_FILEMANAGER_UPLOAD_IN_FLIGHT_H
