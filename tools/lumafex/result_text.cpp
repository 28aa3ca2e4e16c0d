// SPDX-License-Identifier: LGPL-2.1-or-later
#include "result_text.h"

#include "lock_words.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace lumafex_tool {
namespace {

struct CallName {
  LibraryCall call;
  const char *name;
};

constexpr CallName kCallNames[] = {
    {LibraryCall::device_connect, "device_connect"},
    {LibraryCall::IOSConnect, "IOSConnect"},
    {LibraryCall::GetDeviceInfo, "GetDeviceInfo"},
    {LibraryCall::intorecovery, "intorecovery"},
    {LibraryCall::outrecovery, "outrecovery"},
    {LibraryCall::GetOtherModeProductType, "GetOtherModeProductType"},
    {LibraryCall::AFCCreateManager, "AFCCreateManager"},
    {LibraryCall::CRASHCreateManager, "CRASHCreateManager"},
    {LibraryCall::AFCGetFileInfoEx, "AFCGetFileInfoEx"},
    {LibraryCall::AFCGetFile, "AFCGetFile"},
    {LibraryCall::AFCPutFile, "AFCPutFile"},
    {LibraryCall::AFCDeleteFile, "AFCDeleteFile"},
    {LibraryCall::AFCMkdir, "AFCMkdir"},
    {LibraryCall::AFCGetDirectoryInfoEx, "AFCGetDirectoryInfoEx"},
    {LibraryCall::CRASHGetDirectoryInfoEx, "CRASHGetDirectoryInfoEx"},
    {LibraryCall::AFCGetLocalDirectoryInfoEx, "AFCGetLocalDirectoryInfoEx"},
    {LibraryCall::AFCDownloadDir, "AFCDownloadDir"},
    {LibraryCall::AFCUploadDir, "AFCUploadDir"},
};

// The library's own results, call by call. A call's 0 is listed only where
// it needs more words than "done".
struct LibraryResult {
  LibraryCall call;
  int result;
  const char *words;
};

// A tree call's PERM_DENIED comes from listing a directory inside the tree.
constexpr char kUnreadableInTree[] =
    "permission denied by the device: a directory inside the tree cannot be "
    "read";

// A local tree's -1, for measuring and uploading alike.
constexpr char kLocalTreeUnusable[] =
    "a local entry is missing, unreadable or too long (or symbolic links "
    "loop), or the local root is empty or only separators (such as \"/\")";

constexpr LibraryResult kLibraryResults[] = {
    {LibraryCall::device_connect, 1,
     "registering for device notifications failed (is usbmuxd running, and "
     "does USBMUXD_SOCKET_ADDRESS point at it?)"},
    {LibraryCall::IOSConnect, 0, "paired and ready: a session is open"},
    {LibraryCall::IOSConnect, -1,
     "the device is not paired with this computer yet (pairing was asked "
     "for: answer \"Trust\" on the device and connect again; after \"Don't "
     "Trust\" it asks anew; over Wi-Fi a device never pairs, so connect it "
     "with USB once), or connecting, validating the pairing or starting the "
     "session failed"},
    {LibraryCall::IOSConnect, -2,
     "the device is locked with a passcode and refused to pair: unlock it "
     "and try again"},
    {LibraryCall::IOSConnect, -3,
     "a session is open, but the device is locked with a passcode: unlock "
     "it to reach its files"},
    {LibraryCall::GetOtherModeProductType, -1, "no device reference"},
    {LibraryCall::GetOtherModeProductType, -2,
     "the device's product code is not in the product table"},
    {LibraryCall::AFCCreateManager, 0,
     "the device's file service could not be reached (the device could not "
     "be connected, or it offered only an encrypted service)"},
    {LibraryCall::CRASHCreateManager, 0,
     "the device's crash-report service could not be reached (the device "
     "could not be connected, or it offered only an encrypted service)"},
    {LibraryCall::AFCGetFile, -1,
     "the device file has no size in its information (or one that is not a "
     "number), fewer bytes arrived than that size (a read delivered "
     "nothing, or the file was cut short during the copy) or more, or the "
     "local destination cannot be opened or written"},
    {LibraryCall::AFCGetFile, -22,
     "cancelled; the partly written local file was deleted"},
    {LibraryCall::AFCPutFile, -1, "the local source cannot be opened or read"},
    {LibraryCall::AFCPutFile, -22,
     "cancelled; the partly written device file was deleted"},
    {LibraryCall::AFCGetDirectoryInfoEx, -1,
     "the device path is too long or no connection was given"},
    {LibraryCall::AFCGetDirectoryInfoEx, 10, kUnreadableInTree},
    {LibraryCall::CRASHGetDirectoryInfoEx, 10, kUnreadableInTree},
    {LibraryCall::AFCDownloadDir, 10, kUnreadableInTree},
    {LibraryCall::CRASHGetDirectoryInfoEx, -1,
     "the path is too long or no connection was given"},
    {LibraryCall::CRASHGetDirectoryInfoEx, -3,
     "a \"stacks+backboardd\" crash report less than seven days old is on "
     "the device"},
    {LibraryCall::AFCGetLocalDirectoryInfoEx, -1, kLocalTreeUnusable},
    {LibraryCall::AFCGetLocalDirectoryInfoEx, -2,
     "a local directory cannot be listed"},
    {LibraryCall::AFCDownloadDir, -1,
     "the device tree could not be measured, a file in it could not be "
     "copied in full, the device root is a symbolic link, a local entry of "
     "the wrong kind is in the way, a path is too long, the device listed a "
     "name that is not one plain name, or the local root is only separators "
     "(such as \"/\")"},
    {LibraryCall::AFCDownloadDir, -22,
     "cancelled; the files copied before stay on the local disk"},
    {LibraryCall::AFCUploadDir, -1,
     "a local entry is missing, unreadable or too long (or symbolic links "
     "loop), the local root is empty or only separators (such as \"/\"), "
     "or a symbolic link on the device stands where an entry goes"},
    {LibraryCall::AFCUploadDir, -2, "a local directory cannot be listed"},
    {LibraryCall::AFCUploadDir, -22,
     "cancelled; the files copied before stay on the device"},
};

// The device's AFC statuses, passed through by every file operation.
constexpr const char *kAfcStatusWords[] = {
    /* 0 */ "done",
    /* 1 */ "the device reported an unknown error",
    /* 2 */ "the device found the request's header invalid",
    /* 3 */ "the device has run out of resources",
    /* 4 */ "the device could not read",
    /* 5 */ "the device could not write",
    /* 6 */ "the device does not know the request",
    /* 7 */ "the device found an argument invalid",
    /* 8 */ "no such file or directory on the device",
    /* 9 */ "the path is a directory",
    /* 10 */ "permission denied by the device",
    /* 11 */ "the file service is not connected",
    /* 12 */ "the device timed out",
    /* 13 */
    "too much data (for the device, or in its answer: a listing "
    "or file information larger than a phone sends)",
    /* 14 */ "the end of the data was reached",
    /* 15 */ "the device does not support the operation",
    /* 16 */ "the path already exists on the device",
    /* 17 */ "the object is busy on the device",
    /* 18 */ "no space left on the device",
    /* 19 */ "the operation would block",
    /* 20 */ "input/output error on the device",
    /* 21 */ "the operation was interrupted",
    /* 22 */ "the operation is already in progress",
    /* 23 */ "internal error of the device",
    /* 24 */ nullptr,
    /* 25 */ nullptr,
    /* 26 */ nullptr,
    /* 27 */ nullptr,
    /* 28 */ nullptr,
    /* 29 */ nullptr,
    /* 30 */ "the connection to the file service failed or timed out",
    /* 31 */ "out of memory",
    /* 32 */ "the device sent too little data",
    /* 33 */ "the directory is not empty",
};

struct NumberedWords {
  int number; // the lower library's own (negative) error number
  const char *words;
};

// Families of statuses the back end forms as 0xe8FFnnnn, where nnnn is the
// magnitude of a lower library's error.
constexpr NumberedWords kLockdownErrors[] = {
    {-1, "invalid argument"},
    {-2, "invalid configuration"},
    {-3, "malformed message"},
    {-4, "pairing failed"},
    {-5, "the encrypted link failed"},
    {-6, "malformed dictionary"},
    {-7, "no answer in time"},
    {-8, "the device could not be reached"},
    {-9, "no session is running"},
    {-10, "invalid answer"},
    {-11, "a key is missing"},
    {-12, "a value is missing"},
    {-13, "reading the value is not allowed"},
    {-14, "setting the value is not allowed"},
    {-15, "removing the value is not allowed"},
    {-16, "the value cannot be changed"},
    {-17, "the device is locked with a passcode"},
    {-18, "the user refused to trust this computer"},
    {-19, "waiting for the user to trust this computer"},
    {-20, "the host ID is missing"},
    {-21, "the device does not know this computer (unknown host ID)"},
    {-22, "a session is already active"},
    {-23, "the session is not active"},
    {-24, "the session ID is missing"},
    {-25, "invalid session ID"},
    {-26, "the service name is missing"},
    {-27, "no such service"},
    {-28, "too many service connections"},
    {-29, "no pair record"},
    {-30, "the pair record could not be saved"},
    {-31, "invalid pair record"},
    {-32, "invalid activation record"},
    {-33, "no activation record"},
    {-34, "the service is not allowed"},
    {-35, "the escrow bag is locked (unlock the device)"},
    {-36, "pairing is not allowed over this connection"},
    {-37, "protected by Find My"},
    {-38, "protected by a management profile"},
    {-39, "a management challenge is required"},
    {-256, "unknown error"},
};

constexpr NumberedWords kDeviceLinkErrors[] = {
    {-1, "invalid argument"},          {-2, "unknown error"},
    {-3, "the device is gone"},        {-4, "not enough data"},
    {-6, "the encrypted link failed"}, {-7, "timed out"},
};

constexpr NumberedWords kRecoveryErrors[] = {
    {-1, "no such device"},
    {-2, "out of memory"},
    {-3, "unable to connect"},
    {-4, "invalid input"},
    {-5, "file not found"},
    {-6, "USB upload failed"},
    {-7, "USB status error"},
    {-8, "USB interface error"},
    {-9, "USB configuration error"},
    {-10, "broken pipe"},
    {-11, "timed out"},
    {-254, "not supported"},
    {-255, "unknown error"},
};

constexpr NumberedWords kServiceErrors[] = {
    {-1, "invalid argument"},
    {-3, "the service's port could not be connected"},
    {-4, "the encrypted link failed"},
    {-5, "the service could not be started"},
    {-6, "not enough data"},
    {-7, "timed out"},
    {-256, "unknown error"},
};

constexpr NumberedWords kBackEndConditions[] = {
    {-1, "invalid argument or unknown reference"},
    {-2, "the device has detached"},
    {-3, "the device is not connected"},
    {-4, "no session is open"},
    {-5, "this computer holds no usable pair record for the device"},
    {-6, "out of memory"},
};

template <size_t N>
const char *find_words(const NumberedWords (&table)[N], int number) {
  for (const NumberedWords &row : table)
    if (row.number == number)
      return row.words;
  return nullptr;
}

std::string family_words(const char *family, const char *words, int number) {
  std::string text = family;
  text += ": ";
  if (words != nullptr) {
    text += words;
  } else {
    text += "error ";
    text += std::to_string(number);
  }
  return text;
}

} // namespace

const char *call_name(LibraryCall call) {
  for (const CallName &row : kCallNames)
    if (row.call == call)
      return row.name;
  return "?";
}

std::string platform_status_words(int status) {
  if (status >= 0 &&
      status <
          static_cast<int>(sizeof kAfcStatusWords / sizeof *kAfcStatusWords) &&
      kAfcStatusWords[status] != nullptr)
    return kAfcStatusWords[status];
  if (static_cast<uint32_t>(status) == kStatusPasswordProtected)
    return "the device is locked with a passcode";

  uint32_t bits = static_cast<uint32_t>(status);
  uint32_t family = bits & 0xffff0000u;
  int number = -static_cast<int>(bits & 0xffffu);
  switch (family) {
  case 0xe8010000u:
    return family_words("lockdown", find_words(kLockdownErrors, number),
                        number);
  case 0xe8020000u:
    return family_words("device link", find_words(kDeviceLinkErrors, number),
                        number);
  case 0xe8030000u:
    return family_words("recovery mode", find_words(kRecoveryErrors, number),
                        number);
  case 0xe8040000u:
    return family_words("host", find_words(kBackEndConditions, number), number);
  case 0xe8050000u: {
    std::string text = "usbmuxd: ";
    text += strerror(-number);
    if (-number == ECONNREFUSED || -number == ENOENT)
      text += " (is usbmuxd running?)";
    return text;
  }
  case 0xe8060000u:
    return family_words("service", find_words(kServiceErrors, number), number);
  default:
    break;
  }
  return "an unknown status of the device platform";
}

std::string result_words(LibraryCall call, int result) {
  for (const LibraryResult &row : kLibraryResults)
    if (row.call == call && row.result == result)
      return row.words;
  if (result == 0)
    return "done";
  if (result == -22)
    return "cancelled";
  return platform_status_words(result);
}

namespace {

std::string number_text(int result) {
  std::string text = std::to_string(result);
  if (result > 0xffff || result < -0xffff) {
    char hex[16];
    snprintf(hex, sizeof hex, " (0x%08x)", static_cast<unsigned>(result));
    text += hex;
  }
  return text;
}

} // namespace

std::string status_text(int status) {
  return "status " + number_text(status) + ": " + platform_status_words(status);
}

std::string describe_result(LibraryCall call, int result) {
  std::string text = call_name(call);
  bool opens_service = call == LibraryCall::AFCCreateManager ||
                       call == LibraryCall::CRASHCreateManager;
  // The opening calls give a null handle and write a status only for some
  // failures; the caller passes 0 when none was written.
  if (opens_service) {
    text += " gave no connection";
    if (result == 0)
      return text + ": " + result_words(call, 0);
    text += ", status ";
  } else {
    text += " returned ";
  }
  text += number_text(result);
  text += ": ";
  text += result_words(call, result);
  return text;
}

std::string describe_result(LibraryCall call, int result,
                            int32_t session_status) {
  std::string text = call_name(call);
  text += " returned " + std::to_string(result) +
          ": the device refused the session: ";
  if (static_cast<uint32_t>(session_status) == kStatusPasswordProtected)
    return text + locked_since_restart_words();
  return text + platform_status_words(session_status);
}

} // namespace lumafex_tool
