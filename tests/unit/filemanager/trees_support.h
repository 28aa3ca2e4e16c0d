// SPDX-License-Identifier: LGPL-2.1-or-later
// Shared fixtures of the listing and tree-copy tests: a fake device with an
// AFC connection to its tree, and a temporary local directory.
#ifndef LUMAFEX_TESTS_UNIT_FILEMANAGER_TREES_SUPPORT_H
#define LUMAFEX_TESTS_UNIT_FILEMANAGER_TREES_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Lumafex.h"
#include "fake/fake_platform.h"

namespace lumafex_filemanager_test {

namespace fake = lumafex::fake;
namespace fs = std::filesystem;

// A fresh directory under the test temporary directory, removed with all it
// holds at the end of the test.
class LocalDir {
public:
  LocalDir() {
    std::string pattern = fs::temp_directory_path().string() + "/trees-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
      ADD_FAILURE() << "mkdtemp failed";
    path_ = buffer.data();
  }
  ~LocalDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  LocalDir(const LocalDir &) = delete;
  LocalDir &operator=(const LocalDir &) = delete;

  const std::string &path() const { return path_; }
  std::string operator/(const std::string &relative) const {
    return path_ + "/" + relative;
  }

  void add_dir(const std::string &relative) const {
    fs::create_directories(*this / relative);
  }
  void add_file(const std::string &relative,
                const std::string &contents) const {
    fs::path file = *this / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
  }

  // Every entry below the directory, as relative paths ("d", "d/z"); a
  // symbolic link by its own name, not followed.
  std::set<std::string> entries() const {
    std::set<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(path_))
      found.insert(entry.path().lexically_relative(path_).string());
    return found;
  }

private:
  std::string path_;
};

inline std::string read_local(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A directory path of exactly `length` bytes below `base`, made of nested
// directories (each name within the file system's limit).
inline std::string make_path_of_length(const std::string &base, size_t length) {
  std::string path = base;
  while (path.size() < length) {
    size_t room = length - path.size() - 1; // one byte for the "/"
    size_t name = std::min<size_t>(room, 200);
    if (room - name == 1) // leave no room for a lone "/"
      name -= 1;
    path += "/" + std::string(name, 'p');
    fs::create_directory(path);
  }
  return path;
}

// The platform calls of the ops named, each as "op path" for the calls that
// take a path and as "op" for the others, in call order.
inline std::vector<std::string> trace(const std::vector<std::string> &ops) {
  static const std::set<std::string> with_path = {
      "AFCFileInfoOpen", "AFCDirectoryOpen", "AFCFileRefOpen",
      "AFCDirectoryCreate", "AFCRemovePath"};
  std::vector<std::string> lines;
  for (const fake::Call &call : fake::calls()) {
    bool wanted = false;
    for (const std::string &op : ops)
      wanted = wanted || op == call.op;
    if (!wanted)
      continue;
    if (with_path.count(call.op) != 0 && call.args.size() > 1)
      lines.push_back(call.op + " " + call.args[1]);
    else
      lines.push_back(call.op);
  }
  return lines;
}

// The progress reports a transfer made, and the answer it gives them.
struct ProgressLog {
  std::vector<std::pair<long long, long long>> reports;
  size_t cancel_at = 0; // 1-based report that answers "stop"; 0: never

  static int record(long long done, long long total, void *context) {
    auto *log = static_cast<ProgressLog *>(context);
    log->reports.emplace_back(done, total);
    return log->reports.size() == log->cancel_at ? 1 : 0;
  }
};

// Each test starts from an empty fake platform and an AFC connection to the
// fake's tree; at its end no handle may be left open.
class FakeDeviceTest : public ::testing::Test {
protected:
  void SetUp() override {
    fake::reset();
    connection = fake::open_afc(tree());
    fake::clear_calls();
  }
  void TearDown() override { EXPECT_EQ(fake::open_handle_count(), 0u); }

  static fake::FileTree &tree() { return fake::afc_tree(); }

  void *connection = nullptr;
};

inline AFCFileInfo_t zeroed_record() {
  AFCFileInfo_t record;
  std::memset(&record, 0, sizeof record);
  return record;
}

} // namespace lumafex_filemanager_test

#endif // LUMAFEX_TESTS_UNIT_FILEMANAGER_TREES_SUPPORT_H
