// get, put, pull and push: copies with a progress bar, cancelled by Ctrl-C.
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "Lumafex.h"
#include "commands.h"
#include "file_info_text.h"
#include "interrupts.h"
#include "service_connection.h"
#include "tool_failure.h"
#include "transfer.h"
#include "units.h"

namespace lumafex_tool {
namespace {

// The last part of a path, as cp would name its copy; "" for "/".
std::string last_part(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string inside(const std::string &directory, const std::string &name) {
  if (!directory.empty() && directory.back() == '/')
    return directory + name;
  return directory + "/" + name;
}

bool is_local_directory(const std::string &path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_device_directory(void *connection, const std::string &path) {
  AFCFileInfo_t info;
  memset(&info, 0, sizeof info);
  return AFCGetFileInfoEx(connection, path.c_str(), &info) == 0 &&
         field_text(info.ifmt) == "S_IFDIR";
}

void throw_if_interrupted_before_start() {
  if (interrupted())
    throw ToolFailure("interrupted before the copy began; nothing was copied");
}

int copy(ToolSession &session, TransferKind kind, const std::string &source,
         const std::string &destination, void *connection) {
  throw_if_interrupted_before_start();
  TransferOutcome outcome =
      run_transfer(kind, connection, source, destination,
                   session.progress_terminal(), last_part(source));
  LibraryCall call = call_of(kind);
  if (outcome.cancelled())
    throw ToolFailure("cancelled by an interrupt: " +
                      describe_result(call, outcome.result));
  if (outcome.result != 0)
    throw ToolFailure(source + " -> " + destination + ": " +
                      describe_result(call, outcome.result));

  std::string summary = source + " -> " + destination + ": ";
  bool tree =
      kind == TransferKind::download_tree || kind == TransferKind::upload_tree;
  if (tree)
    summary += group_digits(outcome.files) +
               (outcome.files == 1 ? " file, " : " files, ");
  summary += format_bytes(outcome.bytes) + " in " +
             format_seconds(outcome.seconds) + " (" +
             format_rate(outcome.bytes, outcome.seconds) + ")";
  fprintf(session.out(), "%s\n", summary.c_str());
  return kExitSuccess;
}

} // namespace

int run_get(ToolSession &session) {
  catch_interrupts();
  std::string source = session.arguments().source;
  std::string destination = session.arguments().destination;
  if (is_local_directory(destination))
    destination = inside(destination, last_part(source));
  ServiceConnection files = ServiceConnection::files(session.device().device);
  return copy(session, TransferKind::download_file, source, destination,
              files.get());
}

int run_put(ToolSession &session) {
  catch_interrupts();
  std::string source = session.arguments().source;
  std::string destination = session.arguments().destination;
  ServiceConnection files = ServiceConnection::files(session.device().device);
  if (is_device_directory(files.get(), destination))
    destination = inside(destination, last_part(source));
  return copy(session, TransferKind::upload_file, source, destination,
              files.get());
}

int run_pull(ToolSession &session) {
  catch_interrupts();
  const std::string &source = session.arguments().source;
  ServiceConnection files = ServiceConnection::files(session.device().device);
  // The download measures the tree first and reports only -1 when that
  // fails; asking about the root first names the real reason.
  AFCFileInfo_t root;
  memset(&root, 0, sizeof root);
  int result = AFCGetFileInfoEx(files.get(), source.c_str(), &root);
  if (result != 0)
    throw ToolFailure(source + ": " +
                      describe_result(LibraryCall::AFCGetFileInfoEx, result));
  return copy(session, TransferKind::download_tree, source,
              session.arguments().destination, files.get());
}

int run_push(ToolSession &session) {
  catch_interrupts();
  ServiceConnection files = ServiceConnection::files(session.device().device);
  return copy(session, TransferKind::upload_tree, session.arguments().source,
              session.arguments().destination, files.get());
}

} // namespace lumafex_tool
