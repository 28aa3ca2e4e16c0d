// SPDX-License-Identifier: LGPL-2.1-or-later
// A private temporary directory, removed with everything in it when the
// holder goes out of scope.
#ifndef LUMAFEX_TOOL_TEMP_DIRECTORY_H
#define LUMAFEX_TOOL_TEMP_DIRECTORY_H

#include <filesystem>
#include <string>

namespace lumafex_tool {

class TempDirectory {
public:
  // Makes "<TMPDIR or /tmp>/<prefix>.XXXXXX", readable by the owner only.
  // Throws ToolFailure when it cannot.
  explicit TempDirectory(const std::string &prefix);
  ~TempDirectory();
  TempDirectory(const TempDirectory &) = delete;
  TempDirectory &operator=(const TempDirectory &) = delete;

  const std::filesystem::path &path() const { return path_; }
  // Removes it now; true when nothing is left.
  bool remove();

private:
  std::filesystem::path path_;
};

} // namespace lumafex_tool

#endif
