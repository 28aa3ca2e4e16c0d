/*
 * Removes a whole tree from the device, where a directory can be deleted only once it is empty.
 * The entries are learned by downloading the tree to a temporary directory and walking that copy,
 * which is then thrown away. Everything that can be checked is checked before the first deletion
 * inside the tree: free room, a complete download and matching counts. After that the entries go
 * one by one, and a failure or Ctrl-C ends the work with a count of what is gone.
 */
#include "device_tree_removal.h"

#include <string.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "Lumafex.h"
#include "file_info_text.h"
#include "interrupts.h"
#include "result_text.h"
#include "temp_directory.h"
#include "tool_failure.h"
#include "transfer.h"
#include "units.h"

namespace fs = std::filesystem;

namespace lumafex_tool {
namespace {

// Room kept free beside the copy, for the rest of the system.
constexpr long long kSpareBytes = 64LL << 20;

// The root itself is in neither list; remove_device_tree deletes it last.
struct TreeEntries {
  std::vector<std::string> files;       // paths below the root
  std::vector<std::string> directories; // deepest first
};

// The entries of the local copy, by their paths below its root.
TreeEntries entries_of(const fs::path &copy) {
  TreeEntries entries;
  std::error_code error;
  // Directory links are not followed, so the walk stays inside the copy.
  for (fs::recursive_directory_iterator it(copy, error), end;
       !error && it != end; it.increment(error)) {
    std::string below = it->path().lexically_relative(copy).string();
    // is_directory() looks through a link, hence the second test. A link to a directory is listed
    // with the files and deleted as a single entry.
    if (it->is_directory(error) && !it->is_symlink(error))
      entries.directories.push_back(below);
    else
      entries.files.push_back(below);
  }
  if (error)
    throw ToolFailure("cannot read the copy in " + copy.string() + ": " +
                      error.message() + "; nothing was removed");
  auto depth = [](const std::string &path) {
    return std::count(path.begin(), path.end(), '/');
  };
  // Puts children before their parents: "a/b/c" has depth 2, "a/b" 1 and "a" 0, so they are
  // deleted in that order. Sorting by depth is enough, as directories of equal depth cannot
  // contain one another.
  std::stable_sort(entries.directories.begin(), entries.directories.end(),
                   [&depth](const std::string &a, const std::string &b) {
                     return depth(a) > depth(b);
                   });
  return entries;
}

std::string count_words(long long count, const char *one, const char *many) {
  return group_digits(count) + " " + (count == 1 ? one : many);
}

std::string entries_words(long long files, long long directories) {
  return count_words(files, "file", "files") + " and " +
         count_words(directories, "directory", "directories");
}

// An entry missing from the copy would never be removed, and the tree's
// own removal would fail only at the end, once all the rest had gone. The
// download leaves out a link that leads outside the tree, and the tree may
// change while it is read; either shows in the counts.
void require_whole_copy(const std::string &path, const AFCFileInfo_t &totals,
                        const TreeEntries &entries) {
  if (entries.files.size() == totals.file_count &&
      entries.directories.size() == totals.dir_count)
    return;
  throw ToolFailure(
      path + ": the tree holds " +
      entries_words(totals.file_count, totals.dir_count) +
      ", but reading it found " +
      entries_words(static_cast<long long>(entries.files.size()),
                    static_cast<long long>(entries.directories.size())) +
      " (a symbolic link that leads outside the tree is not copied, or the "
      "tree changed meanwhile); nothing was removed");
}

void require_room(const fs::path &in, long long bytes) {
  struct statvfs status {};
  // When the free room cannot be learned, the check is skipped and the download is left to show
  // whether there is enough.
  if (statvfs(in.c_str(), &status) != 0)
    return;
  // f_bavail counts the blocks open to ordinary users. 25600 blocks of 4096 bytes are 100 MiB: a
  // tree of 36 MiB just fits beside the 64 MiB spare, one of 40 MiB is refused.
  long long room = static_cast<long long>(status.f_bavail) *
                   static_cast<long long>(status.f_frsize);
  if (bytes + kSpareBytes > room)
    throw ToolFailure("the tree holds " + format_bytes(bytes) +
                      ", which rm -r copies to " + in.string() +
                      " to learn its entries, but only " + format_bytes(room) +
                      " is free there (set TMPDIR to a roomier place); "
                      "nothing was removed");
}

} // namespace

RemovedTree remove_device_tree(void *connection, const std::string &path,
                               FILE *terminal) {
  std::string root = path;
  // "/a//" becomes "/a", and "///" becomes "/", which the next test then refuses just like an
  // empty path.
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  if (root.empty() || root == "/")
    throw ToolFailure("refusing to remove the device's root");

  AFCFileInfo_t info;
  memset(&info, 0, sizeof info);
  // Asked before the deletion, as the kind of entry is needed afterwards to count it as a file or
  // a directory.
  int result = AFCGetFileInfoEx(connection, root.c_str(), &info);
  if (result != 0)
    throw ToolFailure(path + ": " +
                      describe_result(LibraryCall::AFCGetFileInfoEx, result));
  bool directory = is_device_directory(info);
  // A file, or a directory that is empty already, goes at once.
  result = AFCDeleteFile(connection, root.c_str());
  if (result == 0)
    return directory ? RemovedTree{0, 1} : RemovedTree{1, 0};
  // For a file the failed deletion is final. For a directory it is taken to mean that it still has
  // entries, and the long way begins.
  if (!directory)
    throw ToolFailure(path + ": " +
                      describe_result(LibraryCall::AFCDeleteFile, result));

  AFCFileInfo_t totals;
  memset(&totals, 0, sizeof totals);
  // These totals serve three times: for the room check, for the progress shown while reading, and
  // for the comparison with what the copy holds.
  result = AFCGetDirectoryInfoEx(connection, root.c_str(), &totals);
  if (result != 0)
    throw ToolFailure(
        path + ": " +
        describe_result(LibraryCall::AFCGetDirectoryInfoEx, result));
  TempDirectory scratch("lumafex-rm");
  std::string scratch_path = scratch.path().string();
  // Holds its own copy of the path, so it does not depend on the TempDirectory object.
  AbortAction remove_scratch(
      [scratch_path] {
        std::error_code ignored;
        fs::remove_all(scratch_path, ignored);
      },
      "nothing was removed from the device");
  require_room(scratch.path(), totals.size);
  fs::path copy = scratch.path() / "tree";

  catch_interrupts("stopping; nothing was removed yet");
  // A last look before the long read starts, when stopping still costs nothing.
  if (interrupted())
    throw ToolFailure("interrupted; nothing was removed");
  CopyTotals known{totals.size, totals.file_count};
  TransferOutcome outcome = run_transfer(
      TransferKind::download_tree, connection, root, copy.string(), terminal,
      "reading " + root, [known] { return std::optional<CopyTotals>(known); });
  // Tested before the result code, so that stopping the read is not reported as a failed call.
  if (outcome.cancelled())
    throw ToolFailure(path + ": cancelled while reading the tree; nothing was "
                             "removed");
  if (outcome.result != 0)
    throw ToolFailure(
        path + ": reading the tree to learn its entries failed: " +
        describe_result(LibraryCall::AFCDownloadDir, outcome.result) +
        "; nothing was removed");
  TreeEntries entries = entries_of(copy);
  // The entries are held as strings by now, so the copy can go and its room is free again during
  // the removal.
  scratch.remove();
  require_whole_copy(path, totals, entries);

  // From here on a stop leaves a partly removed tree, so the notice no longer promises otherwise.
  set_interrupt_notice("stopping after the current entry");
  RemovedTree removed;
  // Deletes one entry and raises the given count only when that succeeded, so the numbers in the
  // messages are what is really gone. Ctrl-C is looked at between entries, not during a deletion.
  auto remove_entry = [&](const std::string &below, long long &count) {
    if (interrupted())
      throw ToolFailure(path + ": interrupted after removing " +
                        group_digits(removed.files) + " of " +
                        group_digits(entries.files.size()) + " files");
    // An empty path stands for the root itself.
    std::string target = below.empty() ? root : root + "/" + below;
    int status = AFCDeleteFile(connection, target.c_str());
    if (status != 0)
      throw ToolFailure(target + ": " +
                        describe_result(LibraryCall::AFCDeleteFile, status) +
                        " (" + group_digits(removed.files) + " files and " +
                        group_digits(removed.directories) +
                        " directories were removed before)");
    ++count;
  };
  // Files first, then directories from the deepest up, so that each directory is empty when its
  // turn comes.
  for (const std::string &file : entries.files)
    remove_entry(file, removed.files);
  for (const std::string &directory : entries.directories)
    remove_entry(directory, removed.directories);
  // The root counts as a directory too: a tree with 3 files and 1 subdirectory gives 3 files and 2
  // directories.
  remove_entry("", removed.directories);
  return removed;
}

} // namespace lumafex_tool
