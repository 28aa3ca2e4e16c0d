// SPDX-License-Identifier: LGPL-2.1-or-later
#include "transfer.h"

#include <chrono>
#include <utility>

#include "Lumafex.h"
#include "interrupts.h"
#include "progress_bar.h"
#include "tool_extras.h"

namespace lumafex_tool {
namespace {

struct ProgressContext {
  ProgressBar bar;
  TransferOutcome *outcome;
  bool per_file;
  std::chrono::steady_clock::time_point start;
};

void on_measured(void *context) noexcept {
  auto *progress = static_cast<ProgressContext *>(context);
  progress->outcome->measuring_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                    progress->start)
          .count();
}

// Called by the library on this thread; nothing may escape into it.
int on_progress(long long done, long long total, void *context) noexcept {
  auto *progress = static_cast<ProgressContext *>(context);
  progress->outcome->bytes = done;
  progress->outcome->total = total;
  if (progress->per_file)
    ++progress->outcome->files;
  try {
    progress->bar.update(done, total);
  } catch (...) {
    // A bar that cannot be drawn must not stop the copy.
  }
  return interrupted() ? 1 : 0;
}

void on_time_not_kept(const char *device_path, int error,
                      void *context) noexcept {
  auto *progress = static_cast<ProgressContext *>(context);
  try {
    progress->outcome->times_not_kept.note(device_path, error);
  } catch (...) {
    // Only the words would be lost; the copy goes on.
  }
}

void on_stopped_at(const char *local_path, const char *device_path,
                   void *context) noexcept {
  auto *progress = static_cast<ProgressContext *>(context);
  try {
    progress->outcome->stopped_source = local_path;
    progress->outcome->stopped_destination = device_path;
  } catch (...) {
    // Only the words on the failing file would be lost.
  }
}

} // namespace

LibraryCall call_of(TransferKind kind) {
  switch (kind) {
  case TransferKind::download_file:
    return LibraryCall::AFCGetFile;
  case TransferKind::upload_file:
    return LibraryCall::AFCPutFile;
  case TransferKind::download_tree:
    return LibraryCall::AFCDownloadDir;
  case TransferKind::upload_tree:
    return LibraryCall::AFCUploadDir;
  }
  return LibraryCall::AFCGetFile;
}

TransferOutcome run_transfer(TransferKind kind, void *connection,
                             const std::string &source,
                             const std::string &destination, FILE *terminal,
                             const std::string &label, TotalsSource totals,
                             int local) {
  TransferOutcome outcome;
  bool per_file =
      kind == TransferKind::download_tree || kind == TransferKind::upload_tree;
  auto start = std::chrono::steady_clock::now();
  ProgressContext progress{
      ProgressBar(terminal, label, per_file, std::move(totals)), &outcome,
      per_file, start};
  const char *from = source.c_str();
  const char *to = destination.c_str();
  switch (kind) {
  case TransferKind::download_file:
    outcome.result =
        local >= 0 ? lumafex::tool_extras::download_file_into(
                         connection, source, local, on_progress, &progress)
                   : AFCGetFile(connection, from, to, on_progress, &progress);
    break;
  case TransferKind::upload_file:
    outcome.result = AFCPutFile(connection, from, to, on_progress, &progress);
    break;
  case TransferKind::download_tree:
    outcome.result =
        local >= 0
            ? lumafex::tool_extras::download_tree_into(
                  connection, source, local, on_progress, &progress,
                  on_measured, on_time_not_kept)
            : AFCDownloadDir(connection, from, to, on_progress, &progress);
    break;
  case TransferKind::upload_tree:
    outcome.result = lumafex::tool_extras::upload_tree_from(
        connection, source, destination, on_progress, &progress,
        on_stopped_at);
    break;
  }
  outcome.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  progress.bar.finish();
  return outcome;
}

} // namespace lumafex_tool
