// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_files.h"

#include <dirent.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace lumafex_e2e {

namespace fs = std::filesystem;

std::vector<std::string> walk_order(const std::string &directory) {
  std::vector<std::string> names;
  if (DIR *listing = opendir(directory.c_str())) {
    while (dirent *entry = readdir(listing)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..")
        names.insert(names.begin(), name);
    }
    closedir(listing);
  }
  return names;
}

std::vector<std::string> serving(const std::string &root,
                                 const std::vector<std::string> &faults) {
  std::vector<std::string> arguments = {"--afc-root", root};
  for (const std::string &fault : faults) {
    arguments.push_back("--fault");
    arguments.push_back(fault);
  }
  return arguments;
}

int files_held_open(pid_t pid, const std::string &root) {
  int count = 0;
  std::error_code error;
  for (const auto &entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target.string().rfind(root + "/", 0) == 0)
      ++count;
  }
  return count;
}

int files_held_after_a_request(AttachedDevice &attached, void *afc,
                               const std::string &root) {
  AFCFileInfo_t info;
  EXPECT_EQ(AFCGetFileInfoEx(afc, "/", &info), 0);
  return files_held_open(attached.vdevice().pid(), root);
}

} // namespace lumafex_e2e
