// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_tree_removal.h"

#include <chrono>
#include <vector>

#include "Lumafex.h"
#include "device_listing.h"
#include "interrupts.h"
#include "result_text.h"
#include "tool_extras.h"
#include "tool_failure.h"
#include "units.h"

namespace lumafex_tool {
namespace {

// The device's status for a directory that still holds entries.
constexpr int kDirectoryNotEmpty = 33;
// A device's answers to an operation it does not have.
constexpr int kUnknownRequest = 6;
constexpr int kNotSupported = 15;

// A count redrawn in place on a terminal, at most ten times a second.
class CountLine {
public:
  explicit CountLine(FILE *terminal) : terminal_(terminal) {}
  ~CountLine() { finish(); }
  CountLine(const CountLine &) = delete;
  CountLine &operator=(const CountLine &) = delete;

  void show(const std::string &text, bool now = false) {
    if (terminal_ == nullptr)
      return;
    auto at = std::chrono::steady_clock::now();
    if (!now && drawn_ && at - last_ < std::chrono::milliseconds(100))
      return;
    last_ = at;
    fprintf(terminal_, "\r%s\033[K", text.c_str());
    fflush(terminal_);
    drawn_ = true;
  }

  void finish() {
    if (terminal_ != nullptr && drawn_) {
      fprintf(terminal_, "\r\033[K");
      fflush(terminal_);
    }
    drawn_ = false;
  }

private:
  FILE *terminal_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

std::string count_words(long long count, const char *one, const char *many) {
  return group_digits(count) + " " + (count == 1 ? one : many);
}

struct TreeEntries {
  std::vector<std::string> files;       // and links and the like
  std::vector<std::string> directories; // parents before their children
};

// Every entry below `root`, or a ToolFailure naming what keeps the tree
// from being read whole: a directory that will not list, an entry that
// will not say what it is, a name that is not one plain name.
TreeEntries read_tree(void *connection, const std::string &root,
                      CountLine &line) {
  TreeEntries entries;
  auto visit = [&](const std::string &directory,
                   const std::vector<DeviceEntry> &listed) {
    if (interrupted())
      throw ToolFailure(root + ": interrupted while reading the tree");
    for (const DeviceEntry &entry : listed) {
      if (!entry.plain_name)
        throw ToolFailure(shown_name(directory) + ": the device listed " +
                          shown_name(entry.name) +
                          ", which is not one plain name");
      if (entry.info_status != 0)
        throw ToolFailure(shown_name(entry.path) +
                          ": the device will not describe it (" +
                          status_text(entry.info_status) + ")");
      if (entry.is_directory())
        entries.directories.push_back(entry.path);
      else
        entries.files.push_back(entry.path);
    }
    line.show("reading " + root + ": " +
              count_words(static_cast<long long>(entries.files.size() +
                                                 entries.directories.size()),
                          "entry", "entries"));
  };
  try {
    walk_device_tree(connection, root, visit);
  } catch (const ToolFailure &failure) {
    throw ToolFailure(std::string(failure.what()) + "; nothing was removed");
  }
  return entries;
}

// The path with its empty and "." parts dropped ("/" for the root). A ".."
// is refused: where it leads on the device depends on what is there (a
// link climbs elsewhere than its name), and the whole tree goes in one
// request, so the root must never be reached by a path that does not look
// like it.
std::string removal_root(const std::string &path) {
  std::string root;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos)
      end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part == "..")
      throw ToolFailure(path + ": refusing a path with \"..\" in it; name "
                               "the directory itself");
    if (!part.empty() && part != ".")
      root += "/" + part;
    at = end + 1;
  }
  return root.empty() ? "/" : root;
}

} // namespace

RemovedTree remove_device_tree(void *connection, const std::string &path,
                               FILE *terminal) {
  const std::string root = removal_root(path);
  if (root == "/")
    throw ToolFailure("refusing to remove the device's root");

  DeviceEntry top = examine_device_path(connection, root);
  if (top.info_status != 0)
    throw ToolFailure(path + ": " + status_text(top.info_status));
  if (top.is_directory()) {
    int status =
        lumafex::tool_extras::remove_path_and_contents(connection, root);
    if (status == 0)
      return RemovedTree{0, 0, false};
    if (status != kUnknownRequest && status != kNotSupported)
      throw ToolFailure(
          path + ": the device could not remove it with all it holds (" +
          status_text(status) +
          "); it may have removed part of it: lumafex ls -R " + path +
          " shows what stays");
  }
  // A file, or a directory that is empty already, goes at once.
  int result = AFCDeleteFile(connection, root.c_str());
  if (result == 0)
    return top.is_directory() ? RemovedTree{0, 1} : RemovedTree{1, 0};
  if (!top.is_directory() || result != kDirectoryNotEmpty)
    throw ToolFailure(path + ": " +
                      describe_result(LibraryCall::AFCDeleteFile, result));

  catch_interrupts("stopping; nothing was removed yet");
  CountLine line(terminal);
  TreeEntries entries = read_tree(connection, root, line);

  set_interrupt_notice("stopping after the current entry");
  RemovedTree removed;
  long long total = static_cast<long long>(entries.files.size() +
                                           entries.directories.size()) +
                    1;
  auto remove_entry = [&](const std::string &target, long long &count) {
    if (interrupted())
      throw ToolFailure(
          path + ": interrupted after removing " +
          count_words(removed.files, "file", "files") + " and " +
          count_words(removed.directories, "directory", "directories"));
    int status = AFCDeleteFile(connection, target.c_str());
    if (status != 0)
      throw ToolFailure(
          shown_name(target) + ": " +
          describe_result(LibraryCall::AFCDeleteFile, status) + " (" +
          count_words(removed.files, "file", "files") + " and " +
          count_words(removed.directories, "directory", "directories") +
          " were removed before)");
    ++count;
    line.show("removing " + root + ": " +
              group_digits(removed.files + removed.directories) + " of " +
              count_words(total, "entry", "entries"));
  };
  for (const std::string &file : entries.files)
    remove_entry(file, removed.files);
  for (auto it = entries.directories.rbegin(); it != entries.directories.rend();
       ++it)
    remove_entry(*it, removed.directories);
  remove_entry(root, removed.directories);
  line.finish();
  return removed;
}

} // namespace lumafex_tool
