// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading the pair record of a device through usbmuxd.
#include "pair_record.h"

#include <stdlib.h>

#include <memory>

#include <plist/plist.h>
#include <usbmuxd.h>

#include "plist_parse.h"

namespace lumafex::imobiledevice {
namespace {

struct FreeWithFree {
  void operator()(void *memory) const { free(memory); }
};

} // namespace

std::string pair_record_host_id(const std::string &udid) {
  char *data = nullptr;
  uint32_t size = 0;
  if (usbmuxd_read_pair_record(udid.c_str(), &data, &size) < 0 ||
      data == nullptr)
    return {};
  std::unique_ptr<char, FreeWithFree> record_data(data);
  if (size == 0)
    return {};

  PlistHolder record = parse_plist(record_data.get(), size);
  return string_at(record.get(), "HostID");
}

} // namespace lumafex::imobiledevice
