// SPDX-License-Identifier: LGPL-2.1-or-later
// Hints a tree copy gives the platform about the files it comes to next,
// so that their requests can be on their way while the current file
// finishes. They are no MobileDevice operations and change no result: a
// back end may take them as no-ops (the Apple one and the fake do), and the
// logic's own calls stay the ones it makes without them. The one exception,
// PlatformAFCCloseLater, says when it left a result for later.
#ifndef LUMAFEX_PLATFORM_AFC_PREFETCH_H
#define LUMAFEX_PLATFORM_AFC_PREFETCH_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "MobileDevice.h"

#ifdef __cplusplus
extern "C" {
#endif

// The caller will come to these device paths next, in this order: it will
// ask each one's information (AFCFileInfoOpen) and open the files among
// them with `mode` (AFCFileRefOpen). Nothing is created, truncated or
// written ahead: `mode` is a reading one.
void PlatformAFCExpectFiles(AFCConnectionRef connection,
                            const char *const *paths, size_t count,
                            uint64_t mode);
// What was asked ahead and not taken is dropped: files opened ahead are
// closed. Called once the caller is done, whichever way it ends.
void PlatformAFCForgetExpected(AFCConnectionRef connection);

// The caller will list `path` (AFCDirectoryOpen) after making it with
// AFCDirectoryCreate, its next request: the listing may go right behind
// the making.
void PlatformAFCExpectListing(AFCConnectionRef connection, const char *path);

// Tree uploads. The caller will make these device paths next, in this
// order, as files (AFCFileRefOpen with mode 3, writes, close): each was
// absent from its folder's listing just read, so a file made ahead empties
// nothing. One made ahead and not taken is closed and removed.
void PlatformAFCExpectNewFiles(AFCConnectionRef connection,
                               const char *const *paths, size_t count);
// Closes `file`, opened with mode 3, as AFCFileRefClose does, or sends its
// close without waiting for the answer: then *later is true, the result
// (0) says nothing, and the file's outcome (the first failure among its
// writes and its close, or 0) comes from PlatformAFCTakeOutcome, in the
// order of such closes.
int32_t PlatformAFCCloseLater(AFCConnectionRef connection, AFCFileRef file,
                              bool *later);
// The outcome of the oldest close left for later and not taken yet: true
// with *status set; false when none is left, or, without `wait`, when it
// has not come yet.
bool PlatformAFCTakeOutcome(AFCConnectionRef connection, bool wait,
                            int32_t *status);
// Files made ahead and not taken are closed and removed, and outcomes not
// taken are waited for and dropped. Called once the upload is done,
// whichever way it ends.
void PlatformAFCForgetNewFiles(AFCConnectionRef connection);

#ifdef __cplusplus
} // extern "C"
#endif

#endif // LUMAFEX_PLATFORM_AFC_PREFETCH_H
