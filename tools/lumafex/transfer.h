// SPDX-License-Identifier: LGPL-2.1-or-later
// The four copies (one file or a whole tree, either way) with a progress
// bar and cancellation on Ctrl-C through the progress function.
#ifndef LUMAFEX_TOOL_TRANSFER_H
#define LUMAFEX_TOOL_TRANSFER_H

#include <stdio.h>

#include <string>

#include "local_times.h"
#include "progress_bar.h"
#include "result_text.h"

namespace lumafex_tool {

enum class TransferKind {
  download_file, // AFCGetFile
  upload_file,   // AFCPutFile
  download_tree, // AFCDownloadDir
  upload_tree,   // AFCUploadDir
};

LibraryCall call_of(TransferKind kind);

struct TransferOutcome {
  int result = 0;
  long long bytes = 0;  // as last reported by the library
  long long total = -1; // the library's total, once reported
  long long files = 0;  // progress reports of a tree copy (one per file)
  double seconds = 0.0;
  // Of `seconds`, the time a tree download spent measuring the tree before
  // its first file (0 where the library does not tell it).
  double measuring_seconds = 0.0;
  // A tree download's files and folders whose time the library could not
  // set.
  LocalTimesNotKept times_not_kept;
  // A tree upload's file whose copy failed, as the library named it (empty
  // where no file's copy failed).
  std::string stopped_source;
  std::string stopped_destination;
  bool cancelled() const { return result == -22; }
  // The copy's own time, the measuring left out.
  double copy_seconds() const { return seconds - measuring_seconds; }
};

// Runs one copy. Draws a bar labelled `label` on `terminal` unless it is
// null, with a tree's totals from `totals` when given; the library is asked
// to stop at its next progress report once an interrupt has been caught
// (catch_interrupts()). A download with `local` (a file or directory the
// tool holds open) writes through it, and `destination` only names it.
TransferOutcome run_transfer(TransferKind kind, void *connection,
                             const std::string &source,
                             const std::string &destination, FILE *terminal,
                             const std::string &label, TotalsSource totals = {},
                             int local = -1);

} // namespace lumafex_tool

#endif
