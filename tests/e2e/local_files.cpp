// SPDX-License-Identifier: LGPL-2.1-or-later
// Local file helpers of the tests.
#include "local_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

namespace lumafex_e2e {
namespace {

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

uint64_t digest_of(const std::string &path, int64_t *size) {
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr)
    throw std::runtime_error("cannot read " + path);
  uint64_t digest = 14695981039346656037ull; // FNV-1a
  int64_t length = 0;
  std::vector<unsigned char> block(1 << 16);
  for (size_t got; (got = fread(block.data(), 1, block.size(), file)) > 0;) {
    for (size_t i = 0; i < got; ++i)
      digest = (digest ^ block[i]) * 1099511628211ull;
    length += static_cast<int64_t>(got);
  }
  fclose(file);
  *size = length;
  return digest;
}

void walk(const std::string &root, const std::string &relative,
          std::map<std::string, Entry> &entries) {
  std::string directory = relative.empty() ? root : root + "/" + relative;
  std::unique_ptr<DIR, int (*)(DIR *)> stream(opendir(directory.c_str()),
                                              closedir);
  if (!stream)
    throw std::runtime_error("cannot list " + directory);
  while (dirent *entry = readdir(stream.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    std::string child = relative.empty() ? name : relative + "/" + name;
    struct stat status;
    if (lstat((root + "/" + child).c_str(), &status) != 0)
      throw std::runtime_error("cannot examine " + child);
    Entry &found = entries[child];
    if (S_ISDIR(status.st_mode)) {
      found.directory = true;
      walk(root, child, entries);
    } else {
      found.digest = digest_of(root + "/" + child, &found.size);
    }
  }
}

} // namespace

TempDir::TempDir() {
  char pattern[] = "/tmp/lumafex-e2e-files-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Make everything removable first: a test may have taken permissions.
  nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void make_directories(const std::string &path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    mkdir(prefix.c_str(), 0755);
    if (slash == std::string::npos)
      break;
  }
}

void write_pattern_file(const std::string &path, int64_t size, uint32_t seed) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0)
    make_directories(path.substr(0, slash));
  FILE *file = fopen(path.c_str(), "wb");
  if (file == nullptr)
    throw std::runtime_error("cannot write " + path);
  std::vector<unsigned char> block(1 << 16);
  uint32_t state = seed * 2654435761u + 1;
  for (int64_t done = 0; done < size;) {
    size_t length = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(block.size()), size - done));
    for (size_t i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      block[i] = static_cast<unsigned char>(state >> 16);
    }
    fwrite(block.data(), 1, length, file);
    done += static_cast<int64_t>(length);
  }
  fclose(file);
}

bool exists(const std::string &path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

void set_age(const std::string &path, time_t seconds_ago) {
  timespec times[2];
  times[0].tv_sec = time(nullptr) - seconds_ago;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("cannot set the time of " + path);
}

void PrintTo(const Entry &entry, std::ostream *out) {
  if (entry.directory)
    *out << "directory";
  else
    *out << "file of " << entry.size << " bytes, digest " << std::hex
         << entry.digest << std::dec;
}

Entry entry_of(const std::string &path) {
  Entry entry;
  struct stat status;
  if (lstat(path.c_str(), &status) != 0)
    throw std::runtime_error("cannot examine " + path);
  if (S_ISDIR(status.st_mode))
    entry.directory = true;
  else
    entry.digest = digest_of(path, &entry.size);
  return entry;
}

std::map<std::string, Entry> snapshot(const std::string &root) {
  std::map<std::string, Entry> entries;
  walk(root, "", entries);
  return entries;
}

TreeTotals totals_of(const std::string &root) {
  TreeTotals totals;
  for (const auto &[path, entry] : snapshot(root)) {
    if (entry.directory) {
      ++totals.directories;
    } else {
      ++totals.files;
      totals.bytes += entry.size;
    }
  }
  return totals;
}

CapturedStdout::CapturedStdout() {
  fflush(stdout);
  char pattern[] = "/tmp/lumafex-e2e-stdout-XXXXXX";
  file_fd_ = mkstemp(pattern);
  if (file_fd_ < 0)
    throw std::runtime_error("mkstemp failed");
  unlink(pattern);
  saved_fd_ = dup(STDOUT_FILENO);
  dup2(file_fd_, STDOUT_FILENO);
}

CapturedStdout::~CapturedStdout() {
  fflush(stdout);
  dup2(saved_fd_, STDOUT_FILENO);
  close(saved_fd_);
  close(file_fd_);
}

std::string CapturedStdout::text() {
  fflush(stdout);
  std::string captured;
  char buffer[4096];
  for (off_t at = 0;;) {
    ssize_t got = pread(file_fd_, buffer, sizeof buffer, at);
    if (got <= 0)
      break;
    captured.append(buffer, static_cast<size_t>(got));
    at += got;
  }
  return captured;
}

} // namespace lumafex_e2e
