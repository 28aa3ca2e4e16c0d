// SPDX-License-Identifier: LGPL-2.1-or-later
#include "temp_directory.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "tool_failure.h"

namespace lumafex_tool {

TempDirectory::TempDirectory(const std::string &prefix) {
  const char *base = getenv("TMPDIR");
  std::string pattern = (base != nullptr && base[0] != '\0') ? base : "/tmp";
  pattern += "/" + prefix + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
    throw ToolFailure("cannot make a temporary directory from " + pattern +
                      ": " + strerror(errno));
  path_ = buffer.data();
}

TempDirectory::~TempDirectory() { remove(); }

bool TempDirectory::remove() {
  if (path_.empty())
    return true;
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  if (error)
    return false;
  path_.clear();
  return true;
}

} // namespace lumafex_tool
