// SPDX-License-Identifier: LGPL-2.1-or-later
// Telling the causes of a failed copy apart where the library gives one
// result for several: the local disk, and a device that lists names that
// are not plain names.
#ifndef LUMAFEX_TOOL_COPY_DIAGNOSIS_H
#define LUMAFEX_TOOL_COPY_DIAGNOSIS_H

#include <optional>
#include <string>
#include <vector>

#include "result_text.h"
#include "transfer.h"

namespace lumafex_tool {

// The device's own AFC status for a refusal by its user.
constexpr int kPermissionDenied = 10;
// AFC's status for a device with no room left.
constexpr int kNoSpaceLeft = 18;

// Why `local_path` (a file, or a directory to write into) cannot take a
// byte more, in the system's words ("No space left on device"), found by
// writing one byte there (into a probe file beside it, removed at once,
// for a path that is not a character device); nothing when it can.
std::optional<std::string> local_write_problem(const std::string &local_path);

// The first name in the device tree below `root` that is not one plain
// name, as "the device listed \"../x\" in /DCIM, which is not one plain
// name"; nothing when every name is plain or the tree cannot be listed.
std::optional<std::string> hostile_name_below(void *connection,
                                              const std::string &root);

// The first folder in the device tree at `root` (itself included) that
// the device will not let its user list, or whose entries it will not
// describe: what a tree call's PERM_DENIED (10) met. Nothing when every
// folder can be read.
std::optional<std::string> unreadable_folder_below(void *connection,
                                                   const std::string &root);

// The words for a refusal by the phone's user (PERM_DENIED, 10) of `call`
// on `device_path`, naming the file or folder it met and what can be
// done: "AFCDownloadDir returned 10: the device does not let its user read
// the folder /PhotoData/UBF; ...".
std::string permission_refusal_words(LibraryCall call, void *connection,
                                     const std::string &device_path);

// Why a download of the device tree at `root` ran out of descriptors, when
// it may have: the copy keeps one open for each level of folders it is in,
// and this process may open too few more of them ("the copy keeps a file
// descriptor open for each level of folders it is in, and the tree is 30
// levels deep, while this process may open 20 in all, of which 19 are in
// use ..."). Nothing when there were enough.
std::optional<std::string> descriptor_shortage(void *connection,
                                               const std::string &root);

// A full device leaves the file an upload was writing cut short, which is
// of no use to anyone and takes room the device has none of: it is
// removed, as a cancel removes its file. The words for what became of it
// ("the partly written file /DCIM/x.mov was removed", or that it stays
// incomplete where the device refuses), or nothing where the upload of
// `source` to `destination` did not stop in the middle of a file. A tree
// upload's file is the one its walk came to after the files it reported.
std::optional<std::string>
cut_short_upload_words(void *connection, TransferKind kind,
                       const std::string &source,
                       const std::string &destination,
                       const TransferOutcome &outcome);

struct LeftOutLink {
  std::string path;
  std::string target;
};

// The symbolic links below `root` that a tree download leaves out: those
// whose target is empty, absolute or climbs with "..".
std::vector<LeftOutLink> links_left_out(void *connection,
                                        const std::string &root);

} // namespace lumafex_tool

#endif
