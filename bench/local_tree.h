// SPDX-License-Identifier: LGPL-2.1-or-later
// Files and trees on the local disk for the benchmark to serve and copy.
#ifndef LUMAFEX_BENCH_LOCAL_TREE_H
#define LUMAFEX_BENCH_LOCAL_TREE_H

#include <string>

namespace lumafex_bench {

// A directory of its own under the scratch parent, removed with all it
// holds when the object goes.
class ScratchDir {
public:
  explicit ScratchDir(const std::string &label);
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const {
    return path_ + "/" + name;
  }

private:
  std::string path_;
};

// root/tNNN (top directories), each with `sub_dirs` directories
// root/tNNN/sNNN (none: the files go into the top directories), each leaf
// holding `files_per_leaf` files. File sizes run from `min_bytes` to
// `max_bytes`;
// with `sparse` the files have their sizes but no data written.
struct TreeShape {
  int top_dirs = 0;
  int sub_dirs = 0;
  int files_per_leaf = 0;
  int min_bytes = 0;
  int max_bytes = 8192;
  bool sparse = false;
};

struct TreeTotals {
  long long files = 0;
  long long dirs = 0; // below the root
  long long bytes = 0;
};

// The shape of a tree of about `entries` entries (files and directories)
// in `entries` / 100 directories.
TreeShape shape_for_entries(long long entries);
TreeTotals totals_of(const TreeShape &shape);

// Makes the tree (the root is created); throws when it cannot.
TreeTotals make_tree(const std::string &root, const TreeShape &shape);

// A file of `bytes` bytes of a pattern.
void write_file(const std::string &path, long long bytes);

// Makes the directory (and its parents).
void make_directories(const std::string &path);

// Removes a path and everything below it; quietly does nothing when absent.
void remove_tree(const std::string &path);

} // namespace lumafex_bench

#endif
