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
  plist_t parsed = record.get();
  if (parsed == nullptr || plist_get_node_type(parsed) != PLIST_DICT)
    return {};
  plist_t host_id = plist_dict_get_item(parsed, "HostID");
  if (host_id == nullptr || plist_get_node_type(host_id) != PLIST_STRING)
    return {};
  char *text = nullptr;
  plist_get_string_val(host_id, &text);
  std::unique_ptr<char, FreeWithFree> owned(text);
  return text ? std::string(text) : std::string();
}

} // namespace lumafex::imobiledevice
