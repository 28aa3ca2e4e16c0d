// stat, du, crash, mkdir and rm: device paths examined or changed without
// copying anything.
#include <string.h>

#include <string>

#include "Lumafex.h"
#include "commands.h"
#include "file_info_text.h"
#include "json_output.h"
#include "result_text.h"
#include "service_connection.h"
#include "tool_failure.h"
#include "units.h"

namespace lumafex_tool {
namespace {

std::string totals_text(const std::string &path, const AFCFileInfo_t &totals) {
  return path + ": " + format_bytes(totals.size) + " (" +
         group_digits(totals.size) + " bytes), " +
         group_digits(totals.file_count) +
         (totals.file_count == 1 ? " file, " : " files, ") +
         group_digits(totals.dir_count) +
         (totals.dir_count == 1 ? " directory" : " directories");
}

void print_totals(ToolSession &session, const std::string &path,
                  const AFCFileInfo_t &totals, bool local) {
  FILE *out = session.out();
  if (session.arguments().json) {
    Json object = tree_totals_json(path, totals);
    object["local"] = local;
    print_json(out, object);
  } else {
    fprintf(out, "%s\n", totals_text(path, totals).c_str());
  }
}

void fail_unless_done(LibraryCall call, int result, const std::string &path) {
  if (result != 0)
    throw ToolFailure(path + ": " + describe_result(call, result));
}

} // namespace

int run_stat(ToolSession &session) {
  const std::string &path = session.arguments().path;
  ServiceConnection files = ServiceConnection::files(session.device().device);
  AFCFileInfo_t info;
  memset(&info, 0, sizeof info);
  fail_unless_done(LibraryCall::AFCGetFileInfoEx,
                   AFCGetFileInfoEx(files.get(), path.c_str(), &info), path);

  FILE *out = session.out();
  if (session.arguments().json) {
    print_json(out, file_info_json(path, info));
    return kExitSuccess;
  }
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
  return kExitSuccess;
}

int run_du(ToolSession &session) {
  const std::string &path = session.arguments().path;
  AFCFileInfo_t totals;
  memset(&totals, 0, sizeof totals);
  if (session.arguments().local) {
    fail_unless_done(LibraryCall::AFCGetLocalDirectoryInfoEx,
                     AFCGetLocalDirectoryInfoEx(path.c_str(), &totals), path);
  } else {
    ServiceConnection files = ServiceConnection::files(session.device().device);
    fail_unless_done(LibraryCall::AFCGetDirectoryInfoEx,
                     AFCGetDirectoryInfoEx(files.get(), path.c_str(), &totals),
                     path);
  }
  print_totals(session, path, totals, session.arguments().local);
  return kExitSuccess;
}

int run_crash(ToolSession &session) {
  const std::string &path = session.arguments().path;
  ServiceConnection reports =
      ServiceConnection::crash_reports(session.device().device);
  AFCFileInfo_t totals;
  memset(&totals, 0, sizeof totals);
  int result = CRASHGetDirectoryInfoEx(reports.get(), path.c_str(), &totals);
  // -3 is the answer to the question asked, not a failure. It may also
  // come from a walk that failed after a recent report was met: the totals
  // are then partial, which the library does not tell apart.
  bool recent = result == -3;
  if (!recent)
    fail_unless_done(LibraryCall::CRASHGetDirectoryInfoEx, result, path);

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
  const std::string &path = session.arguments().path;
  ServiceConnection files = ServiceConnection::files(session.device().device);
  fail_unless_done(LibraryCall::AFCMkdir, AFCMkdir(files.get(), path.c_str()),
                   path);
  return kExitSuccess;
}

int run_rm(ToolSession &session) {
  const std::string &path = session.arguments().path;
  ServiceConnection files = ServiceConnection::files(session.device().device);
  fail_unless_done(LibraryCall::AFCDeleteFile,
                   AFCDeleteFile(files.get(), path.c_str()), path);
  return kExitSuccess;
}

} // namespace lumafex_tool
