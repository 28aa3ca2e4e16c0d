// SPDX-License-Identifier: LGPL-2.1-or-later
// The tree copies' hints (afc_prefetch.h), on macOS: MobileDevice makes
// its requests one at a time, so there is nothing to ask ahead.
#include "afc_prefetch.h"

extern "C" void PlatformAFCExpectFiles(AFCConnectionRef, const char *const *,
                                       size_t, uint64_t) {}

extern "C" void PlatformAFCForgetExpected(AFCConnectionRef) {}

extern "C" void PlatformAFCExpectListing(AFCConnectionRef, const char *) {}

extern "C" void PlatformAFCExpectNewFiles(AFCConnectionRef, const char *const *,
                                          size_t) {}

extern "C" int32_t PlatformAFCCloseLater(AFCConnectionRef connection,
                                         AFCFileRef file, bool *later) {
  *later = false;
  return AFCFileRefClose(connection, file);
}

extern "C" bool PlatformAFCTakeOutcome(AFCConnectionRef, bool, int32_t *) {
  return false;
}

extern "C" void PlatformAFCForgetNewFiles(AFCConnectionRef) {}
