// SPDX-License-Identifier: LGPL-2.1-or-later
// stat, du, crash, mkdir and rm: device paths examined or changed without
// copying anything (rm -r reads a tree through the device's listing).
#include <string.h>

#include <string>
#include <vector>

#include "Lumafex.h"
#include "commands.h"
#include "copy_diagnosis.h"
#include "device_tree_removal.h"
#include "file_info_text.h"
#include "json_output.h"
#include "local_replacement.h"
#include "manager_handle.h"
#include "result_text.h"
#include "tool_failure.h"
#include "units.h"

namespace lumafex_tool {
namespace {

// The file service's statuses for a path that is not there and for a
// directory that still holds entries.
constexpr int kNoSuchPath = 8;
constexpr int kDirectoryNotEmpty = 33;

std::string totals_text(const std::string &path, const AFCFileInfo_t &totals) {
  return path + ": " + format_bytes(totals.size) + " (" +
         group_digits(totals.size) + " bytes), " +
         group_digits(totals.file_count) +
         (totals.file_count == 1 ? " file, " : " files, ") +
         group_digits(totals.dir_count) +
         (totals.dir_count == 1 ? " directory" : " directories");
}

std::string failure_text(LibraryCall call, int result,
                         const std::string &path) {
  return path + ": " + describe_result(call, result);
}

// A refusal by the phone's user names what it met.
void fail_if_refused(void *connection, LibraryCall call, int result,
                     const std::string &path) {
  if (result == kPermissionDenied)
    throw ToolFailure(path + ": " +
                      permission_refusal_words(call, connection, path));
}

void fail_unless_done(LibraryCall call, int result, const std::string &path) {
  if (result != 0)
    throw ToolFailure(failure_text(call, result, path));
}

// A walk's -1 has several causes; a device listing a name that is not one
// plain name is the one a user cannot guess, so it is looked for.
void fail_if_hostile(void *connection, LibraryCall call, int result,
                     const std::string &path) {
  if (result != -1)
    return;
  if (std::optional<std::string> hostile = hostile_name_below(connection, path))
    throw ToolFailure(path + ": " + call_name(call) +
                      " returned -1: " + *hostile);
}

// Runs `each` for every path given, as stat(1) and du(1) do: a path that
// fails is reported and the rest are still done. The results, as JSON, are
// printed as one object for one path and as an array for several.
int for_each_path(ToolSession &session,
                  const std::function<Json(const std::string &)> &each) {
  const std::vector<std::string> &paths = session.arguments().paths;
  Json results = Json::array();
  bool failed = false;
  for (const std::string &path : paths) {
    try {
      results.push_back(each(path));
    } catch (const ToolFailure &failure) {
      fflush(session.out());
      fprintf(stderr, "lumafex %s: %s\n", session.arguments().command.c_str(),
              failure.what());
      failed = true;
    }
  }
  if (session.arguments().json && !results.empty())
    print_json(session.out(), paths.size() == 1 ? results[0] : results);
  return failed ? kExitFailure : kExitSuccess;
}

void print_file_info(FILE *out, const std::string &path,
                     const AFCFileInfo_t &info) {
  std::string ifmt = field_text(info.ifmt);
  std::string links = field_text(info.extra_text);
  std::optional<long long> modified = modified_nanoseconds(info);
  fprintf(out, "path: %s\n", path.c_str());
  fprintf(out, "type: %s%s%s%s\n", type_words(ifmt).c_str(),
          ifmt.empty() ? "" : " (", ifmt.c_str(), ifmt.empty() ? "" : ")");
  fprintf(out, "size: %s (%s bytes)\n", format_bytes(info.size).c_str(),
          group_digits(info.size).c_str());
  fprintf(out, "links: %s\n", links.empty() ? "-" : links.c_str());
  if (modified)
    fprintf(out, "modified: %s (%lld ns)\n", utc_time_text(*modified).c_str(),
            *modified);
  else
    fprintf(out, "modified: -\n");
}

// The directories that make up `path`, outermost first: "/a", "/a/b",
// "/a/b/c" for "/a/b/c/".
std::vector<std::string> path_levels(const std::string &path) {
  std::vector<std::string> levels;
  for (size_t at = 0; at <= path.size(); ++at) {
    bool end = at == path.size() || path[at] == '/';
    if (end && at > 0 && path[at - 1] != '/')
      levels.push_back(path.substr(0, at));
  }
  return levels;
}

// Without -p, as mkdir(1) does: the parent must be a directory already and
// the path free. A phone's file service makes missing parents and takes an
// existing directory without a word, so the tool looks first.
void make_one_directory(void *connection, const std::string &path) {
  if (device_entry(connection, path))
    throw ToolFailure(path + " exists on the device already");
  std::vector<std::string> levels = path_levels(path);
  if (levels.size() > 1) {
    const std::string &parent = levels[levels.size() - 2];
    AFCFileInfo_t info;
    memset(&info, 0, sizeof info);
    int result = AFCGetFileInfoEx(connection, parent.c_str(), &info);
    if (result == kNoSuchPath)
      throw ToolFailure("the device directory " + parent +
                        " does not exist (mkdir -p makes it)");
    fail_unless_done(LibraryCall::AFCGetFileInfoEx, result, parent);
    if (!is_device_directory(info))
      throw ToolFailure(parent + " exists on the device and is not a "
                                 "directory");
  }
  int made = AFCMkdir(connection, path.c_str());
  fail_if_refused(connection, LibraryCall::AFCMkdir, made, path);
  fail_unless_done(LibraryCall::AFCMkdir, made, path);
}

// With -p: each level that is missing is made, whether or not the device
// would make parents itself.
void make_directory_levels(void *connection, const std::string &path) {
  for (const std::string &level : path_levels(path)) {
    std::optional<AFCFileInfo_t> there = device_entry(connection, level);
    if (there) {
      if (!is_device_directory(*there))
        throw ToolFailure(level + " exists on the device and is not a "
                                  "directory");
      continue;
    }
    int made = AFCMkdir(connection, level.c_str());
    fail_if_refused(connection, LibraryCall::AFCMkdir, made, level);
    fail_unless_done(LibraryCall::AFCMkdir, made, level);
  }
}

} // namespace

int run_stat(ToolSession &session) {
  ManagerHandle files = ManagerHandle::files(session.device().device);
  bool first = true;
  return for_each_path(session, [&](const std::string &path) {
    AFCFileInfo_t info;
    memset(&info, 0, sizeof info);
    fail_unless_done(LibraryCall::AFCGetFileInfoEx,
                     AFCGetFileInfoEx(files.get(), path.c_str(), &info), path);
    if (!session.arguments().json) {
      if (!first)
        fputc('\n', session.out());
      print_file_info(session.out(), path, info);
    }
    first = false;
    return file_info_json(path, info);
  });
}

int run_du(ToolSession &session) {
  bool local = session.arguments().local;
  std::optional<ManagerHandle> files;
  if (!local)
    files.emplace(ManagerHandle::files(session.device().device));
  return for_each_path(session, [&](const std::string &path) {
    AFCFileInfo_t totals;
    memset(&totals, 0, sizeof totals);
    if (local) {
      refuse_separators_only_root(path);
      fail_unless_done(LibraryCall::AFCGetLocalDirectoryInfoEx,
                       AFCGetLocalDirectoryInfoEx(path.c_str(), &totals), path);
    } else {
      int result = AFCGetDirectoryInfoEx(files->get(), path.c_str(), &totals);
      fail_if_hostile(files->get(), LibraryCall::AFCGetDirectoryInfoEx, result,
                      path);
      fail_if_refused(files->get(), LibraryCall::AFCGetDirectoryInfoEx, result,
                      path);
      fail_unless_done(LibraryCall::AFCGetDirectoryInfoEx, result, path);
    }
    if (!session.arguments().json)
      fprintf(session.out(), "%s\n", totals_text(path, totals).c_str());
    Json object = tree_totals_json(path, totals);
    object["local"] = local;
    return object;
  });
}

int run_crash(ToolSession &session) {
  const std::string &path = session.arguments().path;
  ManagerHandle reports = ManagerHandle::crash_reports(session.device().device);
  AFCFileInfo_t totals;
  memset(&totals, 0, sizeof totals);
  int result = CRASHGetDirectoryInfoEx(reports.get(), path.c_str(), &totals);
  // -3 is the answer to the question asked, not a failure. It may also
  // come from a walk that failed after a recent report was met: the totals
  // are then partial, which the library does not tell apart.
  bool recent = result == -3;
  if (!recent) {
    fail_if_hostile(reports.get(), LibraryCall::CRASHGetDirectoryInfoEx, result,
                    path);
    fail_unless_done(LibraryCall::CRASHGetDirectoryInfoEx, result, path);
  }

  FILE *out = session.out();
  if (session.arguments().json) {
    Json object = tree_totals_json(path, totals);
    object["recent_stacks_backboardd"] = recent;
    print_json(out, object);
    return kExitSuccess;
  }
  fprintf(out, "%s\n", totals_text(path, totals).c_str());
  fprintf(out, "%s\n",
          recent ? "a \"stacks+backboardd\" report less than seven days old "
                   "is present"
                 : "no \"stacks+backboardd\" report of the last seven days");
  return kExitSuccess;
}

int run_mkdir(ToolSession &session) {
  ManagerHandle files = ManagerHandle::files(session.device().device);
  return for_each_path(session, [&](const std::string &path) {
    if (session.arguments().parents)
      make_directory_levels(files.get(), path);
    else
      make_one_directory(files.get(), path);
    return Json();
  });
}

int run_rm(ToolSession &session) {
  ManagerHandle files = ManagerHandle::files(session.device().device);
  bool recursive = session.arguments().recursive;
  return for_each_path(session, [&](const std::string &path) {
    if (!recursive) {
      int result = AFCDeleteFile(files.get(), path.c_str());
      if (result == kDirectoryNotEmpty)
        throw ToolFailure(
            failure_text(LibraryCall::AFCDeleteFile, result, path) +
            " (rm -r removes it with all it holds)");
      fail_if_refused(files.get(), LibraryCall::AFCDeleteFile, result, path);
      fail_unless_done(LibraryCall::AFCDeleteFile, result, path);
      return Json();
    }
    RemovedTree removed =
        remove_device_tree(files.get(), path, session.progress_terminal());
    if (!removed.counted)
      session.report(path + ": removed with everything in it");
    else if (removed.directories > 0)
      session.report(
          path + ": removed " + group_digits(removed.files) +
          (removed.files == 1 ? " file and " : " files and ") +
          group_digits(removed.directories) +
          (removed.directories == 1 ? " directory" : " directories"));
    return Json();
  });
}

} // namespace lumafex_tool
