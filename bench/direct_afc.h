// SPDX-License-Identifier: LGPL-2.1-or-later
// The baseline a developer would write instead of using the library:
// libimobiledevice's AFC client called directly, one request at a time
// (131072-byte reads and writes, one file-information request per entry,
// one listing per directory).
#ifndef LUMAFEX_BENCH_DIRECT_AFC_H
#define LUMAFEX_BENCH_DIRECT_AFC_H

#include <memory>
#include <string>
#include <vector>

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>

#include "page_buffer.h"

namespace lumafex_bench {

struct DirectTotals {
  long long bytes = 0;
  long long files = 0;
  long long dirs = 0; // below the root
};

class DirectAfc {
public:
  // Connects to the device with `udid` over the usbmuxd socket and starts
  // its AFC service; throws when that fails.
  explicit DirectAfc(const std::string &udid);
  ~DirectAfc();
  DirectAfc(const DirectAfc &) = delete;
  DirectAfc &operator=(const DirectAfc &) = delete;

  // Each returns 0 or the first failing status.
  int get_file(const std::string &device_path, const std::string &local_path);
  int put_file(const std::string &local_path, const std::string &device_path);
  int summarize(const std::string &device_path, DirectTotals *totals);
  // With `measure_first`, the tree is summed up first, as a copy that
  // reports progress against a total must do.
  int download_tree(const std::string &device_path,
                    const std::string &local_path, bool measure_first);
  int upload_tree(const std::string &local_path,
                  const std::string &device_path);

private:
  // st_size and whether st_ifmt is S_IFDIR, from one request.
  int file_info(const std::string &path, long long *size, bool *directory);
  int list(const std::string &path, std::vector<std::string> *names);

  idevice_t device_ = nullptr;
  afc_client_t afc_ = nullptr;
  PageBuffer chunk_;
};

// The UDIDs of the devices attached over USB, in the order usbmuxd lists
// them.
std::vector<std::string> usb_device_udids();

} // namespace lumafex_bench

#endif
