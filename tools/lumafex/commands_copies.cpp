// SPDX-License-Identifier: LGPL-2.1-or-later
// get, put, pull and push: copies with a progress bar, cancelled by Ctrl-C.
//
// Downloads never leave a partial copy: they go into a temporary file or
// directory beside the destination and are moved into place once complete
// (local_replacement.h). The local side is checked before the device is
// asked anything, so that a mistake there is named plainly.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Lumafex.h"
#include "commands.h"
#include "copy_diagnosis.h"
#include "device_listing.h"
#include "file_info_text.h"
#include "interrupts.h"
#include "json_output.h"
#include "local_replacement.h"
#include "manager_handle.h"
#include "tool_extras.h"
#include "tool_failure.h"
#include "transfer.h"
#include "tree_sync.h"
#include "tree_totals.h"
#include "units.h"

namespace lumafex_tool {
namespace {

// The last part of a path, as cp would name its copy; "" for "/".
std::string last_part(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  if (path == "/")
    return "";
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string inside(const std::string &directory, const std::string &name) {
  if (name.empty())
    return directory;
  if (!directory.empty() && directory.back() == '/')
    return directory + name;
  return directory + "/" + name;
}

// Entries below `directory` that are not directories (files, links, ...).
long long entries_below(const std::string &directory) {
  long long count = 0;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(directory, error), end;
       !error && it != end; it.increment(error))
    if (!it->is_directory(error) || it->is_symlink(error))
      ++count;
  return count;
}

bool is_local_directory(const std::string &path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void throw_if_interrupted_before_start() {
  if (interrupted())
    throw ToolFailure("interrupted before the copy began; nothing was copied");
}

std::string arrow(const std::string &source, const std::string &destination) {
  return source + " -> " + destination + ": ";
}

// What a finished copy did: a line such as "/a -> b: 1.0 MiB in 0.10 s
// (10.0 MiB/s)" (not with -q), or with --json one object. A tree download
// is measured before its first file: its time and rate are the copy's own,
// as the bar shows them, and the measuring comes after them.
void report_copy(ToolSession &session, const std::string &source,
                 const std::string &destination, const TransferOutcome &outcome,
                 bool tree,
                 const std::vector<LeftOutLink> *left_out = nullptr) {
  long long files = tree ? outcome.files : 1;
  if (left_out != nullptr)
    files -= static_cast<long long>(left_out->size());
  if (session.arguments().json) {
    Json summary = {
        {"source", source},           {"destination", destination},
        {"bytes", outcome.bytes},     {"files", files},
        {"seconds", outcome.seconds},
        {"measuring_seconds", outcome.measuring_seconds},
    };
    const double copying = outcome.copy_seconds();
    summary["bytes_per_second"] =
        copying > 0.0 ? Json(static_cast<double>(outcome.bytes) / copying)
                      : Json(nullptr);
    if (left_out != nullptr) {
      Json links = Json::array();
      for (const LeftOutLink &link : *left_out)
        links.push_back({{"path", link.path}, {"target", link.target}});
      summary["links_left_out"] = links;
    }
    print_json(session.out(), summary);
    return;
  }
  std::string summary = arrow(source, destination);
  if (tree)
    summary += group_digits(files) + (files == 1 ? " file, " : " files, ");
  summary += format_bytes(outcome.bytes) + " in " +
             format_seconds(outcome.copy_seconds()) + " (" +
             format_rate(outcome.bytes, outcome.copy_seconds()) + ")";
  if (outcome.measuring_seconds > 0.0)
    summary += ", measured first in " +
               format_seconds(outcome.measuring_seconds);
  session.report(summary);
}

// True when an upload failed after every byte was sent: only the closing
// of the device file was left, and the device refused it. A full device
// answers the writes still on their way, and is named as full.
bool close_refused(TransferKind kind, const TransferOutcome &outcome) {
  return kind == TransferKind::upload_file && !outcome.cancelled() &&
         outcome.result != kNoSpaceLeft && outcome.total > 0 &&
         outcome.bytes >= outcome.total;
}

// AFCGetFile's -1 into a local file the tool has just opened itself: told
// apart by the copy's own figures and a fresh look at the device file.
std::string short_download_words(void *connection,
                                 const std::string &device_path,
                                 const std::string &local_path,
                                 const TransferOutcome &outcome) {
  std::string text = "AFCGetFile returned -1: ";
  if (std::optional<std::string> problem = local_write_problem(local_path))
    return text + "the local copy could not be written: " + *problem;
  if (outcome.total >= 0 && outcome.bytes >= outcome.total)
    return text + "every byte arrived, but the local copy could not be "
                  "written in full";
  std::optional<AFCFileInfo_t> now = device_entry(connection, device_path);
  if (now && outcome.total >= 0 && now->size < outcome.total)
    return text + "the file was cut short on the device during the copy";
  return text + "the device gave no size for the file (or one that is not "
                "a number) or fewer or more bytes than its size, or the "
                "local copy could not be written";
}

// AFCDownloadDir's -1 for a copy into a temporary directory the tool made:
// the local disk would take nothing more, the device listed a name that is
// not one plain name, its measuring walk failed (whose status the library
// keeps to itself, so the walk is made again to learn it), or a file inside
// met AFCGetFile's -1.
std::string tree_download_words(void *connection,
                                const std::string &device_path,
                                const std::string &local_path) {
  std::string text = "AFCDownloadDir returned -1: ";
  if (std::optional<std::string> problem = local_write_problem(local_path))
    return text + "the local copy could not be written: " + *problem;
  if (std::optional<std::string> hostile =
          hostile_name_below(connection, device_path))
    return text + *hostile;
  if (std::optional<std::string> shortage =
          descriptor_shortage(connection, device_path))
    return text + *shortage;
  AFCFileInfo_t totals;
  memset(&totals, 0, sizeof totals);
  int measured =
      AFCGetDirectoryInfoEx(connection, device_path.c_str(), &totals);
  if (measured == kPermissionDenied)
    return text + "the device tree could not be measured (" +
           permission_refusal_words(LibraryCall::AFCGetDirectoryInfoEx,
                                    connection, device_path) +
           ")";
  if (measured != 0)
    return text + "the device tree could not be measured (" +
           describe_result(LibraryCall::AFCGetDirectoryInfoEx, measured) + ")";
  return text + "a file inside could not be copied in full (it was cut "
                "short, its size was missing or not a number, or it could "
                "not be written locally), or a device path is too long";
}

// The words for a copy that did not finish, ending in what it left (when
// `left` is not empty).
// `device_path` is the copy's device side, looked at again where that
// tells a failure's causes apart.
std::string unfinished(TransferKind kind, const TransferOutcome &outcome,
                       const std::string &left, void *connection,
                       const std::string &device_path,
                       const std::string &local_path = "") {
  LibraryCall call = call_of(kind);
  std::string text;
  if (outcome.cancelled()) {
    text = "cancelled";
    bool tree = kind == TransferKind::download_tree ||
                kind == TransferKind::upload_tree;
    if (tree)
      text += " after " + group_digits(outcome.files) +
              (outcome.files == 1 ? " file" : " files");
    text += std::string(" (") + call_name(call) + " returned -22)";
  } else if (kind == TransferKind::download_file && outcome.result == -1) {
    text = short_download_words(connection, device_path, local_path, outcome);
  } else if (kind == TransferKind::download_tree && outcome.result == -1) {
    text = tree_download_words(connection, device_path, local_path);
  } else if (outcome.result == kPermissionDenied) {
    text = permission_refusal_words(call, connection, device_path);
  } else if (close_refused(kind, outcome)) {
    text = "the device refused to close the written file (" +
           describe_result(call, outcome.result) + ")";
  } else {
    text = describe_result(call, outcome.result);
  }
  return left.empty() ? text : text + "; " + left;
}

// Names on standard error the local copies that could not keep the
// device's time (with --json too: the summary on standard output stays
// as it is).
void tell_local_times(ToolSession &session, const LocalTimesNotKept &times) {
  if (times.count == 0)
    return;
  fflush(session.out());
  fprintf(stderr, "lumafex %s: %s\n", session.arguments().command.c_str(),
          local_times_words(times).c_str());
}

// Where a download of `source` into `destination` lands: inside it when it
// is a directory, as cp does.
std::string local_file_target(const std::string &destination,
                              const std::string &source) {
  if (is_local_directory(destination))
    return inside(destination, last_part(source));
  if (!destination.empty() && destination.back() == '/')
    throw ToolFailure("the local directory " + destination + " does not exist");
  return destination;
}

// Downloads one device file to the local path `target`.
int download_file(ToolSession &session, void *connection,
                  const std::string &source, std::string target) {
  struct stat status {};
  if (lstat(target.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    // A link is written through, as cp does: its target is replaced.
    char resolved[PATH_MAX];
    if (realpath(target.c_str(), resolved) != nullptr)
      target = resolved;
  }
  bool exists = stat(target.c_str(), &status) == 0;
  if (exists && S_ISDIR(status.st_mode))
    throw ToolFailure(target + " is a directory");
  require_local_parent(target);

  TransferKind kind = TransferKind::download_file;
  const std::string label = last_part(source);
  if (exists && !S_ISREG(status.st_mode)) {
    // A device or a pipe is written as it is; there is nothing to replace.
    throw_if_interrupted_before_start();
    TransferOutcome outcome = run_transfer(kind, connection, source, target,
                                           session.progress_terminal(), label);
    if (outcome.result != 0)
      throw ToolFailure(arrow(source, target) +
                        unfinished(kind, outcome, "nothing was replaced",
                                   connection, source, target));
    report_copy(session, source, target, outcome, false);
    return kExitSuccess;
  }

  LocalFileReplacement replacement(target);
  set_interrupt_notice("stopping; " + replacement.untouched_words());
  throw_if_interrupted_before_start();
  // The copy keeps the device file's modification time.
  const std::optional<long long> modified =
      examine_device_path(connection, source).modified_ns;
  TransferOutcome outcome = run_transfer(
      kind, connection, source, replacement.temporary_path(),
      session.progress_terminal(), label, {}, replacement.descriptor());
  if (outcome.result != 0)
    throw ToolFailure(arrow(source, target) +
                      unfinished(kind, outcome, replacement.untouched_words(),
                                 connection, source,
                                 replacement.temporary_path()));
  LocalTimesNotKept times;
  if (modified)
    if (int error = replacement.set_modified(*modified))
      times.note(source, error);
  replacement.commit();
  report_copy(session, source, target, outcome, false);
  tell_local_times(session, times);
  return kExitSuccess;
}

// Where `pull SOURCE DESTINATION` puts its copy: DESTINATION itself when it
// does not exist yet, else the entry of the source's name inside it, as
// cp -r does.
std::string local_tree_target(const std::string &destination,
                              const std::string &source) {
  if (is_local_directory(destination))
    return inside(destination, last_part(source));
  require_local_parent(destination);
  return destination;
}

int download_tree(ToolSession &session, void *connection,
                  const std::string &source, const std::string &target,
                  const std::function<ManagerHandle()> &second_connection,
                  bool crash_reports) {
  struct stat status {};
  if (lstat(target.c_str(), &status) == 0 && !is_local_directory(target))
    throw ToolFailure(target + " exists and is not a directory");
  LocalTreeReplacement replacement(target);
  set_interrupt_notice("stopping after the current file; " +
                       replacement.untouched_words());
  throw_if_interrupted_before_start();
  TransferKind kind = TransferKind::download_tree;
  FILE *terminal = session.progress_terminal();
  std::optional<DeviceTreeMeasure> measure;
  if (terminal != nullptr) {
    try {
      measure.emplace(second_connection(), source, crash_reports);
    } catch (const ToolFailure &) {
      // Without a second connection the bar counts files without a total.
    }
  }
  std::string label = crash_reports ? "crash reports" : last_part(source);
  const std::string shown = crash_reports ? "crash reports" : source;
  TransferOutcome outcome = run_transfer(
      kind, connection, source, replacement.temporary_path(), terminal, label,
      measure ? measure->source() : TotalsSource(), replacement.descriptor());
  if (outcome.result != 0) {
    // Told apart while the partial copy is still there to look at.
    const std::string why = unfinished(kind, outcome, "", connection, source,
                                       replacement.temporary_path());
    throw ToolFailure(arrow(shown, target) + why + "; " +
                      replacement.discard());
  }
  // Every entry is reported once, links left out included; fewer local
  // entries than reports means links were left out, which are named.
  std::vector<LeftOutLink> left_out;
  if (outcome.files > entries_below(replacement.temporary_path()))
    left_out = links_left_out(connection, source);
  std::vector<BlockedEntry> in_the_way = replacement.commit();
  if (!in_the_way.empty()) {
    const BlockedEntry &first = in_the_way.front();
    throw ToolFailure(
        arrow(shown, target) + group_digits(in_the_way.size()) +
        (in_the_way.size() == 1 ? " entry was" : " entries were") +
        " not copied, because a local entry of another kind is in the way "
        "(" +
        inside(target, first.path) + ": " + first.local_kind + " here, " +
        first.arriving_kind + " on the device" +
        (in_the_way.size() > 1 ? "; ..." : "") + "); the rest is in place");
  }
  report_copy(session, shown, target, outcome, true, &left_out);
  tell_local_times(session, outcome.times_not_kept);
  if (!left_out.empty() && !session.arguments().json) {
    fflush(session.out());
    std::string names;
    for (size_t i = 0; i < left_out.size() && i < 10; ++i)
      names += (i > 0 ? ", " : "") + shown_name(left_out[i].path) + " -> " +
               shown_name(left_out[i].target);
    if (left_out.size() > 10)
      names += ", ...";
    fprintf(stderr,
            "lumafex %s: %zu symbolic %s left out, since %s outside the "
            "tree: %s\n",
            session.arguments().command.c_str(), left_out.size(),
            left_out.size() == 1 ? "link was" : "links were",
            left_out.size() == 1 ? "it leads" : "they lead", names.c_str());
  }
  return kExitSuccess;
}

// The local source of an upload: it must be there, readable and of the
// kind the command copies.
void require_local_source(const std::string &source, bool tree) {
  if (tree)
    refuse_separators_only_root(source);
  struct stat status {};
  if (stat(source.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      throw ToolFailure(source + ": no such local " +
                        (tree ? "directory" : "file"));
    throw ToolFailure("cannot reach " + source + ": " + strerror(errno));
  }
  if (tree && !S_ISDIR(status.st_mode))
    throw ToolFailure(source + " is not a directory (put copies one file)");
  if (!tree && S_ISDIR(status.st_mode))
    throw ToolFailure(source + " is a directory (push copies a tree)");
  if (access(source.c_str(), R_OK) != 0)
    throw ToolFailure("cannot read " + source + ": " + strerror(errno));
}

// Nothing of a file upload reached the device: most often its folder is
// missing, which is named.
std::string nothing_written_words(void *connection,
                                  const std::string &destination) {
  size_t slash = destination.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    std::string parent = destination.substr(0, slash);
    std::optional<AFCFileInfo_t> there = device_entry(connection, parent);
    if (!there)
      return "the device directory " + parent +
             " does not exist; nothing was written";
    if (!is_device_directory(*there))
      return parent + " is not a directory on the device; nothing was written";
  }
  return "nothing was written";
}

int upload(ToolSession &session, TransferKind kind, void *connection,
           const std::string &source, const std::string &destination) {
  throw_if_interrupted_before_start();
  bool tree = kind == TransferKind::upload_tree;
  FILE *terminal = session.progress_terminal();
  std::optional<CopyTotals> totals;
  if (tree && terminal != nullptr)
    totals = local_tree_totals(source);
  TransferOutcome outcome = run_transfer(
      kind, connection, source, destination, terminal, last_part(source),
      totals ? TotalsSource([totals] { return totals; }) : TotalsSource());
  if (outcome.result != 0) {
    std::string left = tree ? "the files copied before stay on the device"
                            : "the partly written device file was removed";
    // The library deletes a cancelled upload's device file but cannot say
    // whether the device let it: a folder its user may not change keeps
    // the file, already emptied by the open.
    if (outcome.cancelled() && !tree && device_entry(connection, destination))
      left = "the device refused to remove the partly written file " +
             destination + ", which stays there incomplete";
    else if (close_refused(kind, outcome))
      left = "the data may not all be on the device";
    else if (std::optional<std::string> cut = cut_short_upload_words(
                 connection, kind, source, destination, outcome))
      left = tree ? *cut + "; the files copied before stay on the device"
                  : *cut;
    else if (!outcome.cancelled() && !tree && outcome.bytes == 0)
      left = nothing_written_words(connection, destination);
    else if (!outcome.cancelled() && !tree)
      left = "what was written of the device file stays";
    throw ToolFailure(arrow(source, destination) +
                      unfinished(kind, outcome, left, connection, destination));
  }
  // The device's copies get the local files' modification times, where it
  // lets its computer set them.
  TimesRefused refused;
  if (tree) {
    refused = give_device_times(connection, source, destination);
  } else {
    struct stat status {};
    if (stat(source.c_str(), &status) == 0)
      refused.status = lumafex::tool_extras::set_modification_time(
          connection, destination, local_modification_ns(status));
    refused.count = refused.status != 0 ? 1 : 0;
  }
  report_copy(session, source, destination, outcome, tree);
  if (refused.count > 0 && !session.arguments().json)
    fprintf(stderr, "lumafex %s: %s\n", session.arguments().command.c_str(),
            refused_times_words(refused.count, refused.status).c_str());
  return kExitSuccess;
}

// The line, or with --json the object, for a finished sync.
void report_sync(ToolSession &session, const std::string &source,
                 const std::string &destination, const SyncReport &report) {
  if (session.arguments().json) {
    Json in_the_way = Json::array();
    for (const std::string &path : report.in_the_way)
      in_the_way.push_back(path);
    print_json(session.out(), {{"source", source},
                               {"destination", destination},
                               {"copied", report.copied},
                               {"bytes", report.copied_bytes},
                               {"skipped", report.skipped},
                               {"removed", report.removed},
                               {"links_left_out", report.links_left_out},
                               {"in_the_way", in_the_way},
                               {"seconds", report.seconds}});
    tell_local_times(session, report.local_times);
    return;
  }
  session.report(arrow(source, destination) + group_digits(report.copied) +
                 " copied (" + format_bytes(report.copied_bytes) + "), " +
                 group_digits(report.skipped) + " up to date, " +
                 group_digits(report.removed) + " removed in " +
                 format_seconds(report.seconds));
  fflush(session.out());
  const char *command = session.arguments().command.c_str();
  if (report.links_left_out > 0)
    fprintf(stderr,
            "lumafex %s: %lld symbolic %s left out (a sync copies "
            "none)\n",
            command, report.links_left_out,
            report.links_left_out == 1 ? "link was" : "links were");
  if (report.times_refused > 0)
    fprintf(
        stderr, "lumafex %s: %s\n", command,
        refused_times_words(report.times_refused, report.time_status).c_str());
  tell_local_times(session, report.local_times);
}

// pull --sync and push --sync (tree_sync.h); entries where one kind met
// another are named, and fail the run.
int run_sync(ToolSession &session, void *connection, bool download) {
  const Arguments &arguments = session.arguments();
  catch_interrupts("stopping after the current file");
  if (download)
    refuse_separators_only_root(arguments.destination);
  else
    require_local_source(arguments.source, true);
  throw_if_interrupted_before_start();
  SyncReport report =
      download
          ? sync_download(connection, arguments.source, arguments.destination,
                          arguments.remove_extra, session.progress_terminal())
          : sync_upload(connection, arguments.source, arguments.destination,
                        arguments.remove_extra, session.progress_terminal());
  report_sync(session, arguments.source, arguments.destination, report);
  if (report.in_the_way.empty())
    return kExitSuccess;
  std::string names;
  for (size_t i = 0; i < report.in_the_way.size() && i < 10; ++i)
    names += (i > 0 ? ", " : "") + shown_name(report.in_the_way[i]);
  throw ToolFailure(
      group_digits(static_cast<long long>(report.in_the_way.size())) +
      (report.in_the_way.size() == 1 ? " entry was" : " entries were") +
      " not synced, because an entry of another kind is in the "
      "way in the destination: " +
      names + (report.in_the_way.size() > 10 ? ", ..." : ""));
}

} // namespace

int run_get(ToolSession &session) {
  catch_interrupts();
  const std::string &source = session.arguments().source;
  std::string target =
      local_file_target(session.arguments().destination, source);
  ManagerHandle files = ManagerHandle::files(session.device().device);
  return download_file(session, files.get(), source, target);
}

int run_put(ToolSession &session) {
  catch_interrupts();
  const std::string &source = session.arguments().source;
  require_local_source(source, false);
  std::string destination = session.arguments().destination;
  ManagerHandle files = ManagerHandle::files(session.device().device);
  std::optional<AFCFileInfo_t> there = device_entry(files.get(), destination);
  if (there && is_device_directory(*there)) {
    destination = inside(destination, last_part(source));
    there = device_entry(files.get(), destination);
  } else if (!destination.empty() && destination.back() == '/') {
    // A name ending in a slash is a folder, as cp takes it: never the name
    // of a new file.
    std::string named = destination;
    while (named.size() > 1 && named.back() == '/')
      named.pop_back();
    if (there || device_entry(files.get(), named))
      throw ToolFailure(destination + " is not a directory on the device");
    throw ToolFailure("the device directory " + destination +
                      " does not exist; nothing was written");
  }
  // The device has no rename, so an upload over a file writes it in place.
  set_interrupt_notice(there ? "stopping; the device file " + destination +
                                   ", partly overwritten already, is removed"
                             : "stopping");
  return upload(session, TransferKind::upload_file, files.get(), source,
                destination);
}

int run_pull(ToolSession &session) {
  if (session.arguments().sync) {
    ManagerHandle files = ManagerHandle::files(session.device().device);
    return run_sync(session, files.get(), true);
  }
  catch_interrupts();
  const std::string &source = session.arguments().source;
  const std::string &destination = session.arguments().destination;
  // A file in the way suits only a source that turns out to be a file.
  struct stat status {};
  bool onto_file = lstat(destination.c_str(), &status) == 0 &&
                   !is_local_directory(destination);
  std::string target =
      onto_file ? destination : local_tree_target(destination, source);
  void *device = session.device().device;
  ManagerHandle files = ManagerHandle::files(device);
  // The download measures the tree first and reports only -1 when that
  // fails; asking about the root first names the real reason.
  AFCFileInfo_t root;
  memset(&root, 0, sizeof root);
  int result = AFCGetFileInfoEx(files.get(), source.c_str(), &root);
  if (result != 0)
    throw ToolFailure(source + ": " +
                      describe_result(LibraryCall::AFCGetFileInfoEx, result));
  if (!is_device_directory(root))
    return download_file(session, files.get(), source, target);
  if (onto_file)
    throw ToolFailure(destination + " exists and is not a directory");
  return download_tree(
      session, files.get(), source, target,
      [device] { return ManagerHandle::files(device); }, false);
}

int run_crash_pull(ToolSession &session) {
  catch_interrupts();
  // The reports' root has no name of its own: the directory given becomes
  // the copy, or takes it in when it exists.
  const std::string &destination = session.arguments().destination;
  struct stat status {};
  if (!is_local_directory(destination)) {
    if (lstat(destination.c_str(), &status) == 0)
      throw ToolFailure(destination + " exists and is not a directory");
    require_local_parent(destination);
  }
  void *device = session.device().device;
  ManagerHandle reports = ManagerHandle::crash_reports(device);
  return download_tree(
      session, reports.get(), "/", destination,
      [device] { return ManagerHandle::crash_reports(device); }, true);
}

int run_push(ToolSession &session) {
  if (session.arguments().sync) {
    ManagerHandle files = ManagerHandle::files(session.device().device);
    return run_sync(session, files.get(), false);
  }
  catch_interrupts("stopping after the current file");
  const std::string &source = session.arguments().source;
  require_local_source(source, true);
  std::string destination = session.arguments().destination;
  ManagerHandle files = ManagerHandle::files(session.device().device);
  std::optional<AFCFileInfo_t> there = device_entry(files.get(), destination);
  if (there && is_device_directory(*there))
    destination = inside(destination, last_part(source));
  return upload(session, TransferKind::upload_tree, files.get(), source,
                destination);
}

} // namespace lumafex_tool
