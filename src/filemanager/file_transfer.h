// SPDX-License-Identifier: LGPL-2.1-or-later
// The single-file copies, for AFCPutFile and AFCGetFile and for the tree
// copies.
//
// AFCGetFile writes to a path as the host gave it. The tree download writes
// every file as a name inside a local directory it holds open, and never
// into what stands at that name (local_destination.h): whoever can write
// into the destination could otherwise point the copy at any file the host
// may write. Both go through get_file, so they copy alike.
#ifndef LUMAFEX_FILEMANAGER_FILE_TRANSFER_H
#define LUMAFEX_FILEMANAGER_FILE_TRANSFER_H

#include <cstdint>
#include <optional>
#include <string>

#include "Lumafex.h"
#include "MobileDevice.h"
#include "local_destination.h"

namespace lumafex::filemanager {

// The size a download takes from an "st_size" value: -1 for none, or for
// one that is not a decimal number ("-1", "12abc", ""), which _atoi64
// would read as some other size.
int64_t download_size(const std::optional<std::string> &size_text);

// AFCPutFile's copy of `local_path` to `device_path`, with its results.
// With `closed_later`, the device file's close may be left for later
// (afc_prefetch.h, PlatformAFCCloseLater): *closed_later then says whether
// it was, and a result of 0 says only that nothing failed so far.
int32_t put_file(AFCConnectionRef afc, const char *local_path,
                 const char *device_path, ProgressCallback progress,
                 void *context, bool *closed_later);

// AFCGetFile's copy of `device_path` into `target`, with its results.
// With `known_size`, the size the caller has just read from the file's
// information is used instead of asking again; should the file turn out
// to have changed since, the device is asked after all, and the copy
// comes out as it would have without it.
int32_t get_file(AFCConnectionRef afc, const char *device_path,
                 const LocalTarget &target, ProgressCallback progress,
                 void *context, std::optional<int64_t> known_size);

} // namespace lumafex::filemanager

#endif // LUMAFEX_FILEMANAGER_FILE_TRANSFER_H
