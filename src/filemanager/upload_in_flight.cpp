// SPDX-License-Identifier: LGPL-2.1-or-later
#include "upload_in_flight.h"

#include "afc_prefetch.h"
#include "copy_results.h"

namespace lumafex::filemanager {
namespace {

// An outcome promised and not given: the back end lost track of the file,
// which then cannot count as copied.
constexpr int32_t kOutcomeMissing = -1;

} // namespace

UploadsInFlight::~UploadsInFlight() { PlatformAFCForgetNewFiles(afc_); }

void UploadsInFlight::expect(const std::vector<const char *> &destinations) {
  if (!destinations.empty())
    PlatformAFCExpectNewFiles(afc_, destinations.data(), destinations.size());
}

int32_t UploadsInFlight::copied(const std::string &source,
                                const std::string &destination, int64_t size,
                                bool closed_later) {
  pending_.push_back({source, destination, size, closed_later});
  return take(false);
}

int32_t UploadsInFlight::failed(int32_t status, const std::string &source,
                                const std::string &destination,
                                bool made_here) {
  const int32_t earlier = take(true);
  if (earlier != 0) {
    if (made_here)
      AFCRemovePath(afc_, destination.c_str());
    return earlier;
  }
  tell_stopped_at(source, destination);
  return status;
}

int32_t UploadsInFlight::finish(int32_t status) {
  const int32_t earlier = take(true);
  return earlier != 0 ? earlier : status;
}

void UploadsInFlight::tell_stopped_at(const std::string &source,
                                      const std::string &destination) const {
  if (notices_.stopped_at != nullptr)
    notices_.stopped_at(source.c_str(), destination.c_str(), context_);
}

int32_t UploadsInFlight::take(bool wait) {
  while (!pending_.empty()) {
    int32_t status = 0;
    if (pending_.front().closed_later &&
        !PlatformAFCTakeOutcome(afc_, wait, &status)) {
      if (!wait)
        return 0;
      status = kOutcomeMissing;
    }
    const File file = pending_.front();
    pending_.pop_front();
    if (status != 0) {
      // The first failure in walk order; the failing file stays as its
      // copy left it.
      remove_pending();
      tell_stopped_at(file.source, file.destination);
      return status;
    }
    bytes_done_ += file.size;
    if (progress_ != nullptr && progress_(bytes_done_, total_, context_) != 0) {
      remove_pending();
      return kCancelled;
    }
  }
  return 0;
}

void UploadsInFlight::remove_pending() {
  for (const File &file : pending_)
    AFCRemovePath(afc_, file.destination.c_str());
  pending_.clear();
}

} // namespace lumafex::filemanager
