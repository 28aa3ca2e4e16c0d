// SPDX-License-Identifier: LGPL-2.1-or-later
// The result every copy returns when the host's progress function asks it
// to stop (Lumafex.h: AFCPutFile, AFCGetFile, AFCDownloadDir, AFCUploadDir).
#ifndef LUMAFEX_FILEMANAGER_COPY_RESULTS_H
#define LUMAFEX_FILEMANAGER_COPY_RESULTS_H

#include <cstdint>

namespace lumafex::filemanager {

constexpr int32_t kCancelled = -22;

} // namespace lumafex::filemanager

#endif // LUMAFEX_FILEMANAGER_COPY_RESULTS_H
