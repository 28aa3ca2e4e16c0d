// SPDX-License-Identifier: LGPL-2.1-or-later
// Words for the results of the library's calls, for one-line error
// messages and for the demo's narration.
//
// The library's own results (-1, -2, -3, -22, ...) mean different things for
// different calls, so they are looked up by call and result together. Every
// other value is a status of the platform under the library, passed through
// unchanged; those are described by the numbering the Linux back end uses.
#ifndef LUMAFEX_TOOL_RESULT_TEXT_H
#define LUMAFEX_TOOL_RESULT_TEXT_H

#include <stdint.h>

#include <string>

namespace lumafex_tool {

// The status of a device locked with a passcode, which several of the
// tool's messages name.
constexpr uint32_t kStatusPasswordProtected = 0xe800001a;

enum class LibraryCall {
  device_connect,
  IOSConnect,
  GetDeviceInfo,
  intorecovery,
  outrecovery,
  GetOtherModeProductType,
  AFCCreateManager,
  CRASHCreateManager,
  AFCGetFileInfoEx,
  AFCGetFile,
  AFCPutFile,
  AFCDeleteFile,
  AFCMkdir,
  AFCGetDirectoryInfoEx,
  CRASHGetDirectoryInfoEx,
  AFCGetLocalDirectoryInfoEx,
  AFCDownloadDir,
  AFCUploadDir,
};

// The exported name, "AFCGetFile".
const char *call_name(LibraryCall call);

// What `result` of `call` means, in words: "cancelled; the partly written
// local file was deleted". Never empty.
std::string result_words(LibraryCall call, int result);

// What a platform status means, whichever call passed it on.
std::string platform_status_words(int status);

// "status 8: no such file or directory on the device"; large statuses are
// shown in hexadecimal as well. For the requests the tool makes beyond the
// library's interface (listing, rename, pairing, ...).
std::string status_text(int status);

// "AFCGetFile returned 8: no such file or directory on the device"; large
// statuses are shown in hexadecimal as well. For the calls that open a
// service, `result` is the status they wrote, or 0 when they wrote none.
std::string describe_result(LibraryCall call, int result);

// IOSConnect's `result` when its session start was refused with
// `session_status`: "IOSConnect returned -1: the device refused the
// session: ..." and, for a device not unlocked since it restarted, what to
// do.
std::string describe_result(LibraryCall call, int result,
                            int32_t session_status);

} // namespace lumafex_tool

#endif
