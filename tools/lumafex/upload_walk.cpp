// SPDX-License-Identifier: LGPL-2.1-or-later
#include "upload_walk.h"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

namespace lumafex_tool {
namespace {

std::string without_trailing_slash(std::string path) {
  if (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
    path.pop_back();
  return path;
}

struct Pending {
  std::string local;
  std::string device;
};

} // namespace

std::optional<UploadStep> upload_file_at(const std::string &local_root,
                                         const std::string &device_root,
                                         long long files_done) {
  std::vector<Pending> pending{{without_trailing_slash(local_root),
                                without_trailing_slash(device_root)}};
  std::vector<std::string> folders;
  long long files = 0;
  while (!pending.empty()) {
    const Pending current = std::move(pending.back());
    pending.pop_back();
    // Followed as the library follows it: a link to a folder is a folder.
    struct stat status {};
    if (stat(current.local.c_str(), &status) != 0)
      return std::nullopt;
    if (!S_ISDIR(status.st_mode)) {
      if (files++ == files_done)
        return UploadStep{current.local, current.device,
                          static_cast<long long>(status.st_size), folders};
      folders.clear();
      continue;
    }
    folders.push_back(current.device);
    DIR *listing = opendir(current.local.c_str());
    if (listing == nullptr)
      return std::nullopt;
    while (const dirent *entry = readdir(listing))
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
        pending.push_back({current.local + "/" + entry->d_name,
                           current.device + "/" + entry->d_name});
    closedir(listing);
  }
  return std::nullopt;
}

} // namespace lumafex_tool
