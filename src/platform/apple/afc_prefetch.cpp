// SPDX-License-Identifier: LGPL-2.1-or-later
// The tree copies' hints (afc_prefetch.h), on macOS: MobileDevice makes
// its requests one at a time, so there is nothing to ask ahead.
#include "afc_prefetch.h"

extern "C" void PlatformAFCExpectFiles(AFCConnectionRef, const char *const *,
                                       size_t, uint64_t) {}

extern "C" void PlatformAFCForgetExpected(AFCConnectionRef) {}
