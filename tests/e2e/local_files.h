// SPDX-License-Identifier: LGPL-2.1-or-later
// Local files and trees for the tests: temporary directories, files with
// known contents, snapshots of whole trees to compare, and captured
// standard output.
#ifndef LUMAFEX_TESTS_E2E_LOCAL_FILES_H
#define LUMAFEX_TESTS_E2E_LOCAL_FILES_H

#include <stdint.h>
#include <time.h>

#include <map>
#include <ostream>
#include <string>

namespace lumafex_e2e {

// A fresh directory, removed with everything in it at the end.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const {
    return path_ + "/" + name;
  }

private:
  std::string path_;
};

// Writes `size` bytes that depend on `seed` and on each byte's position, so
// that a byte out of place shows; makes missing parent directories.
void write_pattern_file(const std::string &path, int64_t size, uint32_t seed);
void make_directories(const std::string &path);
bool exists(const std::string &path);
std::string read_file(const std::string &path);
// Sets a file's modification time to `seconds_ago` before now.
void set_age(const std::string &path, time_t seconds_ago);

// One entry of a tree: a directory, or a file by its size and a digest of
// its bytes.
struct Entry {
  bool directory = false;
  int64_t size = 0;
  uint64_t digest = 0;
  bool operator==(const Entry &other) const {
    return directory == other.directory && size == other.size &&
           digest == other.digest;
  }
};
void PrintTo(const Entry &entry, std::ostream *out);

// The entry at `path` itself.
Entry entry_of(const std::string &path);

// Every entry below `root`, by its path relative to `root`.
std::map<std::string, Entry> snapshot(const std::string &root);

struct TreeTotals {
  int64_t bytes = 0;        // of everything that is not a directory
  unsigned files = 0;       // entries that are not directories
  unsigned directories = 0; // below the root
};
TreeTotals totals_of(const std::string &root);

// Standard output of this process while it lives, e.g. the library's
// printed lines.
class CapturedStdout {
public:
  CapturedStdout();
  ~CapturedStdout();
  CapturedStdout(const CapturedStdout &) = delete;
  CapturedStdout &operator=(const CapturedStdout &) = delete;
  // What was printed so far; the capture goes on.
  std::string text();

private:
  int saved_fd_;
  int file_fd_;
};

} // namespace lumafex_e2e

#endif
