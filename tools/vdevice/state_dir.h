// SPDX-License-Identifier: LGPL-2.1-or-later
// The --state directory: small files that only the owner can read, each
// replaced whole so a crash never leaves half a record behind.
#ifndef LUMAFEX_VDEVICE_STATE_DIR_H
#define LUMAFEX_VDEVICE_STATE_DIR_H

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumafex_vdevice {

class StateDirectory {
public:
  // Creates the directory (mode 0700) if it does not exist yet.
  static std::optional<StateDirectory> open(const std::filesystem::path &dir,
                                            std::string *error);

  // `name` is a file name, or "subdir/file" for one level of subdirectory;
  // callers pass only names they have checked.
  std::optional<std::string> read(const std::string &name) const;
  bool write(const std::string &name, std::string_view bytes) const;
  bool remove(const std::string &name) const;

private:
  explicit StateDirectory(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

} // namespace lumafex_vdevice

#endif
