// SPDX-License-Identifier: LGPL-2.1-or-later
// Faults of the local disk that a test cannot make for real (the suites may
// run as root, where no permission keeps a directory from being listed).
// The C library's opendir, fread and ferror are taken over in the test
// program (local_faults.cpp); for the one file or directory named here they
// fail, for everything else they pass through. The file is recognised by
// its identity (device and inode), so any path that leads to it counts.
#ifndef LUMAFEX_TESTS_UNIT_FILEMANAGER_LOCAL_FAULTS_H
#define LUMAFEX_TESTS_UNIT_FILEMANAGER_LOCAL_FAULTS_H

#include <cstddef>
#include <string>

namespace lumafex_filemanager_test::local_faults {

// opendir of the directory at `path` fails with EACCES, after the first
// `succeed_first` calls for it have succeeded.
void fail_opendir(const std::string &path, int succeed_first = 0);

// Reads of the file at `path` deliver its first `bytes` bytes, then fail
// with an I/O error (read(2) fails, and ferror turns true on each stream
// that reads it).
void fail_reads_after(const std::string &path, size_t bytes);

// Every fault ends. Faults also end with the object below.
void reset();

struct Scope {
  Scope() = default;
  ~Scope() { reset(); }
  Scope(const Scope &) = delete;
  Scope &operator=(const Scope &) = delete;
};

} // namespace lumafex_filemanager_test::local_faults

#endif // LUMAFEX_TESTS_UNIT_FILEMANAGER_LOCAL_FAULTS_H
