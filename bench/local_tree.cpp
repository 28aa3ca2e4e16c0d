// SPDX-License-Identifier: LGPL-2.1-or-later
#include "local_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "settings.h"

namespace lumafex_bench {
namespace {

std::string numbered(char letter, long long index) {
  char name[32];
  std::snprintf(name, sizeof name, "%c%04lld", letter, index);
  return name;
}

// Sizes spread over min_bytes..max_bytes without a pattern the file system
// could favour.
long long size_of_file(long long index, const TreeShape &shape) {
  unsigned long long mixed =
      static_cast<unsigned long long>(index) * 0x9E3779B97F4A7C15ULL;
  return shape.min_bytes +
         static_cast<long long>((mixed >> 33) %
                                static_cast<unsigned long long>(
                                    shape.max_bytes - shape.min_bytes + 1));
}

void make_file(const std::string &path, long long bytes, bool sparse) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    throw std::runtime_error("cannot create " + path);
  bool ok = true;
  if (sparse) {
    ok = ftruncate(fd, bytes) == 0;
  } else {
    static char pattern[1 << 16];
    if (pattern[1] == 0) {
      for (size_t i = 0; i < sizeof pattern; ++i)
        pattern[i] = static_cast<char>((i * 131 + 7) & 0xff);
    }
    long long left = bytes;
    while (ok && left > 0) {
      size_t part = left < static_cast<long long>(sizeof pattern)
                        ? static_cast<size_t>(left)
                        : sizeof pattern;
      ok = write(fd, pattern, part) == static_cast<ssize_t>(part);
      left -= static_cast<long long>(part);
    }
  }
  if (close(fd) != 0 || !ok)
    throw std::runtime_error("cannot write " + path);
}

int remove_one(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

} // namespace

ScratchDir::ScratchDir(const std::string &label) {
  std::string pattern =
      settings().scratch_parent + "/lumafex-bench-" + label + "-XXXXXX";
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  if (mkdtemp(text.data()) == nullptr)
    throw std::runtime_error("cannot make a directory under " +
                             settings().scratch_parent);
  path_ = text.data();
}

ScratchDir::~ScratchDir() { remove_tree(path_); }

TreeShape shape_for_entries(long long entries) {
  // 10 top directories; the rest of the directories below them; every
  // leaf with the same number of files.
  TreeShape shape;
  long long dirs = entries / 100;
  shape.top_dirs = 10;
  shape.sub_dirs = static_cast<int>((dirs - shape.top_dirs) / shape.top_dirs);
  long long leaves =
      shape.sub_dirs > 0
          ? static_cast<long long>(shape.top_dirs) * shape.sub_dirs
          : shape.top_dirs;
  shape.files_per_leaf = static_cast<int>((entries - dirs) / leaves);
  shape.sparse = true;
  return shape;
}

TreeTotals totals_of(const TreeShape &shape) {
  TreeTotals totals;
  long long leaves =
      shape.sub_dirs > 0
          ? static_cast<long long>(shape.top_dirs) * shape.sub_dirs
          : shape.top_dirs;
  totals.dirs = shape.top_dirs + (shape.sub_dirs > 0 ? leaves : 0);
  totals.files = leaves * shape.files_per_leaf;
  for (long long i = 0; i < totals.files; ++i)
    totals.bytes += size_of_file(i, shape);
  return totals;
}

TreeTotals make_tree(const std::string &root, const TreeShape &shape) {
  make_directories(root);
  long long file_index = 0;
  auto fill_leaf = [&](const std::string &leaf) {
    for (int f = 0; f < shape.files_per_leaf; ++f, ++file_index)
      make_file(leaf + "/" + numbered('f', f), size_of_file(file_index, shape),
                shape.sparse);
  };
  for (int t = 0; t < shape.top_dirs; ++t) {
    std::string top = root + "/" + numbered('t', t);
    make_directories(top);
    if (shape.sub_dirs == 0) {
      fill_leaf(top);
      continue;
    }
    for (int s = 0; s < shape.sub_dirs; ++s) {
      std::string leaf = top + "/" + numbered('s', s);
      make_directories(leaf);
      fill_leaf(leaf);
    }
  }
  return totals_of(shape);
}

void write_file(const std::string &path, long long bytes) {
  make_file(path, bytes, false);
}

void make_directories(const std::string &path) {
  for (size_t slash = 1; slash != std::string::npos;) {
    slash = path.find('/', slash + 1);
    std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
      throw std::runtime_error("cannot make " + part);
  }
}

void remove_tree(const std::string &path) {
  if (path.empty())
    return;
  nftw(path.c_str(), remove_one, 64, FTW_DEPTH | FTW_PHYS);
}

} // namespace lumafex_bench
