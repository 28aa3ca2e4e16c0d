// SPDX-License-Identifier: LGPL-2.1-or-later
#include "direct_afc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "bare_walk.h"

namespace lumafex_bench {
namespace {

constexpr uint32_t kChunk = 131072;

struct FileCloser {
  void operator()(FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct TextList {
  char **items = nullptr;
  ~TextList() { afc_dictionary_free(items); }
};

struct PathPair {
  std::string source;
  std::string destination;
};

} // namespace

DirectAfc::DirectAfc(const std::string &udid) : chunk_(kChunk) {
  if (idevice_new_with_options(&device_, udid.c_str(), IDEVICE_LOOKUP_USBMUX) !=
      IDEVICE_E_SUCCESS)
    throw std::runtime_error("libimobiledevice cannot find " + udid);
  afc_error_t error = afc_client_start_service(device_, &afc_, "bench");
  if (error != AFC_E_SUCCESS) {
    idevice_free(device_);
    throw std::runtime_error("cannot start AFC on " + udid + ": " +
                             std::to_string(error));
  }
}

DirectAfc::~DirectAfc() {
  afc_client_free(afc_);
  idevice_free(device_);
}

int DirectAfc::file_info(const std::string &path, long long *size,
                         bool *directory) {
  TextList info;
  afc_error_t error = afc_get_file_info(afc_, path.c_str(), &info.items);
  if (error != AFC_E_SUCCESS)
    return error;
  *size = -1;
  *directory = false;
  for (size_t i = 0; info.items != nullptr && info.items[i] != nullptr &&
                     info.items[i + 1] != nullptr;
       i += 2) {
    if (std::strcmp(info.items[i], "st_size") == 0)
      *size = std::atoll(info.items[i + 1]);
    else if (std::strcmp(info.items[i], "st_ifmt") == 0)
      *directory = std::strcmp(info.items[i + 1], "S_IFDIR") == 0;
  }
  return 0;
}

int DirectAfc::list(const std::string &path, std::vector<std::string> *names) {
  TextList listing;
  afc_error_t error = afc_read_directory(afc_, path.c_str(), &listing.items);
  if (error != AFC_E_SUCCESS)
    return error;
  names->clear();
  for (size_t i = 0; listing.items != nullptr && listing.items[i] != nullptr;
       ++i) {
    if (std::strcmp(listing.items[i], ".") != 0 &&
        std::strcmp(listing.items[i], "..") != 0)
      names->push_back(listing.items[i]);
  }
  return 0;
}

int DirectAfc::get_file(const std::string &device_path,
                        const std::string &local_path) {
  long long total = -1;
  bool directory = false;
  int status = file_info(device_path, &total, &directory);
  if (status != 0)
    return status;
  if (total < 0)
    return -1;
  uint64_t handle = 0;
  afc_error_t error =
      afc_file_open(afc_, device_path.c_str(), AFC_FOPEN_RDONLY, &handle);
  if (error != AFC_E_SUCCESS)
    return error;
  File local(std::fopen(local_path.c_str(), "wb"));
  if (!local) {
    afc_file_close(afc_, handle);
    return -1;
  }
  long long done = 0;
  while (done < total) {
    uint32_t wanted =
        total - done > kChunk ? kChunk : static_cast<uint32_t>(total - done);
    uint32_t got = 0;
    error = afc_file_read(afc_, handle, chunk_.data(), wanted, &got);
    if (error != AFC_E_SUCCESS)
      break;
    if (std::fwrite(chunk_.data(), 1, got, local.get()) == 0)
      break;
    done += got;
  }
  local.reset();
  afc_file_close(afc_, handle);
  return error;
}

int DirectAfc::put_file(const std::string &local_path,
                        const std::string &device_path) {
  uint64_t handle = 0;
  afc_error_t error =
      afc_file_open(afc_, device_path.c_str(), AFC_FOPEN_WRONLY, &handle);
  if (error != AFC_E_SUCCESS)
    return error;
  File local(std::fopen(local_path.c_str(), "rb"));
  if (!local) {
    afc_file_close(afc_, handle);
    return -1;
  }
  std::fseek(local.get(), 0, SEEK_END);
  long long total = ftello(local.get());
  std::fseek(local.get(), 0, SEEK_SET);
  long long done = 0;
  while (done < total) {
    size_t wanted =
        total - done > kChunk ? kChunk : static_cast<size_t>(total - done);
    size_t got = std::fread(chunk_.data(), 1, wanted, local.get());
    if (got == 0)
      break;
    uint32_t written = 0;
    error = afc_file_write(afc_, handle, chunk_.data(),
                           static_cast<uint32_t>(got), &written);
    if (error != AFC_E_SUCCESS || written != got)
      break;
    done += static_cast<long long>(got);
  }
  local.reset();
  afc_file_close(afc_, handle);
  return error;
}

int DirectAfc::summarize(const std::string &device_path, DirectTotals *totals) {
  std::vector<std::string> pending{device_path};
  std::vector<std::string> names;
  bool first = true;
  while (!pending.empty()) {
    std::string current = std::move(pending.back());
    pending.pop_back();
    long long size = 0;
    bool directory = false;
    int status = file_info(current, &size, &directory);
    if (status != 0)
      return status;
    if (!directory) {
      totals->bytes += size;
      totals->files += 1;
      continue;
    }
    if (!first)
      totals->dirs += 1;
    first = false;
    status = list(current, &names);
    if (status != 0)
      return status;
    for (const std::string &name : names)
      pending.push_back(current + "/" + name);
  }
  return 0;
}

int DirectAfc::download_tree(const std::string &device_path,
                             const std::string &local_path,
                             bool measure_first) {
  if (measure_first) {
    DirectTotals totals;
    int status = summarize(device_path, &totals);
    if (status != 0)
      return status;
  }
  std::vector<PathPair> pending{{device_path, local_path}};
  std::vector<std::string> names;
  while (!pending.empty()) {
    PathPair current = std::move(pending.back());
    pending.pop_back();
    long long size = 0;
    bool directory = false;
    int status = file_info(current.source, &size, &directory);
    if (status != 0)
      return status;
    if (!directory) {
      status = get_file(current.source, current.destination);
      if (status != 0)
        return status;
      continue;
    }
    mkdir(current.destination.c_str(), 0755);
    status = list(current.source, &names);
    if (status != 0)
      return status;
    for (const std::string &name : names)
      pending.push_back(
          {current.source + "/" + name, current.destination + "/" + name});
  }
  return 0;
}

int DirectAfc::upload_tree(const std::string &local_path,
                           const std::string &device_path) {
  // The total for progress reports comes from a walk of the local tree.
  bare_totals measured{0, 0, 0};
  if (bare_walk(local_path.c_str(), &measured) != 0)
    return -1;
  std::vector<PathPair> pending{{local_path, device_path}};
  while (!pending.empty()) {
    PathPair current = std::move(pending.back());
    pending.pop_back();
    int fd = open(current.source.c_str(), O_RDONLY);
    struct stat status_of_entry;
    if (fd < 0)
      return -1;
    if (fstat(fd, &status_of_entry) != 0) {
      close(fd);
      return -1;
    }
    close(fd);
    if (!S_ISDIR(status_of_entry.st_mode)) {
      int status = put_file(current.source, current.destination);
      if (status != 0)
        return status;
      continue;
    }
    afc_error_t error = afc_make_directory(afc_, current.destination.c_str());
    if (error != AFC_E_SUCCESS)
      return error;
    DIR *dir = opendir(current.source.c_str());
    if (dir == nullptr)
      return -2;
    while (dirent *entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 ||
          std::strcmp(entry->d_name, "..") == 0)
        continue;
      pending.push_back({current.source + "/" + entry->d_name,
                         current.destination + "/" + entry->d_name});
    }
    closedir(dir);
  }
  return 0;
}

std::vector<std::string> usb_device_udids() {
  std::vector<std::string> udids;
  idevice_info_t *list = nullptr;
  int count = 0;
  if (idevice_get_device_list_extended(&list, &count) != IDEVICE_E_SUCCESS)
    return udids;
  for (int i = 0; i < count; ++i) {
    if (list[i]->conn_type == CONNECTION_USBMUXD)
      udids.push_back(list[i]->udid);
  }
  idevice_device_list_extended_free(list);
  return udids;
}

} // namespace lumafex_bench
