// SPDX-License-Identifier: LGPL-2.1-or-later
// The end of an operation in plain words: what was done or what failed,
// on which path, the library's result with its meaning, and what the user
// can do about it. A result is never shown as a number alone.
#ifndef STATION_OUTCOME_WORDS_H
#define STATION_OUTCOME_WORDS_H

#include <QString>

#include "result_text.h"

namespace station {

struct Outcome {
  bool succeeded = false;
  QString words;
};

// `what` names the operation and its paths: "Backup of /DCIM to
// /home/me/DCIM". `local_path` is the local file or folder written to, if
// any: a failure there is checked against a full local disk.
Outcome call_outcome(const QString &what, lumafex_tool::LibraryCall call,
                     int result, const QString &local_path = QString());

// What the user can do about `result`, or "" where nothing needs saying.
QString advice_for(int result);

// Why nothing more can be written at `local_path` (a file or folder, or
// one that is to be made), in the system's words, or "" when there is room.
QString local_disk_problem(const QString &local_path);

} // namespace station

#endif
