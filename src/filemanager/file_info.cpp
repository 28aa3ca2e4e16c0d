// SPDX-License-Identifier: LGPL-2.1-or-later
// The file information record of one device object.
//
// The device describes an object as text pairs. They are matched by key,
// since nothing promises their order: "st_size" gives the size, "st_ifmt"
// the type, "st_mtime" the modification time (nanoseconds since the epoch)
// and "st_nlink" the link count kept in extra_text.
#include <cstring>
#include <optional>
#include <string>

#include "Lumafex.h"
#include "MobileDevice.h"
#include "afc_handles.h"
#include "file_info.h"

namespace lumafex::filemanager {
namespace {

constexpr int kBadArgument = -1;
// A device describes an object in six pairs; more are never read.
constexpr int kMostPairReads = 6;

// One field of the record and the key whose value fills it. The first pair
// of a key counts, as it does for the size a download takes.
struct TextField {
  const char *key;
  char *field;
  int size;
  bool seen;
};

class RecordFiller {
public:
  explicit RecordFiller(AFCFileInfo_t &record)
      : record_(record), texts_{{"st_ifmt", record.ifmt, sizeof record.ifmt,
                                 false},
                                {"st_mtime", record.timestamp,
                                 sizeof record.timestamp, false},
                                {"st_nlink", record.extra_text,
                                 sizeof record.extra_text, false}} {}

  void take(const char *key, const char *value) {
    if (std::strcmp(key, "st_size") == 0) {
      if (!size_seen_) {
        record_.size = _atoi64(value);
        size_text_ = value;
      }
      size_seen_ = true;
      return;
    }
    for (TextField &text : texts_) {
      if (text.seen || std::strcmp(key, text.key) != 0)
        continue;
      text.seen = true;
      // A value too long for its field is refused and the field stays
      // empty: a cut type or time would read as a different one.
      strcpy_s(text.field, text.size, value);
    }
  }

  const std::optional<std::string> &size_text() const { return size_text_; }

private:
  AFCFileInfo_t &record_;
  bool size_seen_ = false;
  std::optional<std::string> size_text_;
  TextField texts_[3];
};

void fill_record(AFCDictionaryRef info, AFCFileInfo_t &record,
                 std::optional<std::string> *size_text) {
  RecordFiller filler(record);
  struct Keep {
    RecordFiller &filler;
    std::optional<std::string> *into;
    ~Keep() {
      if (into != nullptr)
        *into = filler.size_text();
    }
  } keep{filler, size_text};
  for (int read = 0; read < kMostPairReads; ++read) {
    // Cleared before each read: a failed read leaves them as they were,
    // and then ends the pairs like the end of the list does.
    char *key = nullptr;
    char *value = nullptr;
    AFCKeyValueRead(info, &key, &value);
    if (key == nullptr && value == nullptr)
      return;
    if (key != nullptr && value != nullptr)
      filler.take(key, value);
  }
}

} // namespace

int32_t read_file_info(void *connection, const char *path, AFCFileInfo_t *info,
                       std::optional<std::string> *size_text) {
  // Cleared whatever happens next, so a caller never reads stale totals.
  if (info != nullptr)
    std::memset(info, 0, sizeof *info);
  if (size_text != nullptr)
    size_text->reset();
  if (connection == nullptr || path == nullptr || info == nullptr)
    return kBadArgument;

  FileInfo pairs;
  const int32_t status =
      pairs.open(static_cast<AFCConnectionRef>(connection), path);
  if (status != 0)
    return status;
  fill_record(pairs.get(), *info, size_text);
  return 0;
}

} // namespace lumafex::filemanager

extern "C" int AFCGetFileInfoEx(void *connection, const char *path,
                                AFCFileInfo_t *info) {
  return lumafex::filemanager::read_file_info(connection, path, info, nullptr);
}
