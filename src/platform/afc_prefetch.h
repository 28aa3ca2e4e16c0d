// SPDX-License-Identifier: LGPL-2.1-or-later
// Hints a tree copy gives the platform about the files it comes to next,
// so that their requests can be on their way while the current file
// finishes. They are no MobileDevice operations and change no result: a
// back end may take them as no-ops (the Apple one and the fake do), and the
// logic's own calls stay the ones it makes without them.
#ifndef LUMAFEX_PLATFORM_AFC_PREFETCH_H
#define LUMAFEX_PLATFORM_AFC_PREFETCH_H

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

#ifdef __cplusplus
} // extern "C"
#endif

#endif // LUMAFEX_PLATFORM_AFC_PREFETCH_H
