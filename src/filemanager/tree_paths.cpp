// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tree_paths.h"

#include <cstring>

#include "Lumafex.h"

namespace lumafex::filemanager {

bool copy_trimmed_root(const char *path, char *buffer, int size) {
  if (path == nullptr || strcpy_s(buffer, size, path) != 0)
    return false;
  size_t length = std::strlen(buffer);
  if (length != 0 && (buffer[length - 1] == '/' || buffer[length - 1] == '\\'))
    buffer[length - 1] = '\0';
  return true;
}

bool copy_trimmed_local_root(const char *path, char *buffer, int size) {
  if (path == nullptr || path[std::strspn(path, "/\\")] == '\0')
    return false;
  return copy_trimmed_root(path, buffer, size);
}

bool is_dot_entry(const char *name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool is_single_component(const char *name) {
  return name[0] != '\0' && std::strchr(name, '/') == nullptr;
}

std::string join_path(const std::string &parent, const char *name) {
  std::string child;
  child.reserve(parent.size() + 1 + std::strlen(name));
  child.append(parent).append("/").append(name);
  return child;
}

} // namespace lumafex::filemanager
