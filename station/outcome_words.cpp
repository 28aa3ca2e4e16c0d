// SPDX-License-Identifier: LGPL-2.1-or-later
#include "outcome_words.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

namespace station {
namespace {

// AFC statuses the phone's file service answers with.
constexpr int kNoSuchPath = 8;
constexpr int kPermissionDenied = 10;
constexpr int kNotConnected = 11;
constexpr int kTimedOut = 12;
constexpr int kPathExists = 16;
constexpr int kDeviceFull = 18;
constexpr int kConnectionFailed = 30;
constexpr int kDirectoryNotEmpty = 33;

// Statuses the back end forms for a phone that has gone.
constexpr uint32_t kDeviceLinkGone = 0xe8020003u;
constexpr uint32_t kHostDetached = 0xe8040002u;
constexpr uint32_t kHostNotConnected = 0xe8040003u;

} // namespace

QString advice_for(int result) {
  switch (result) {
  case kNoSuchPath:
    return "Check the path: nothing of that name is on the phone.";
  case kPermissionDenied:
    return "The phone keeps that path from this computer: choose another "
           "(the media folder /DCIM, or /Downloads).";
  case kPathExists:
    return "Something of that name is there already: choose another name, "
           "or remove it first.";
  case kDeviceFull:
    return "The phone is full: free some space on it.";
  case kDirectoryNotEmpty:
    return "The folder is not empty: remove what it holds first.";
  case kNotConnected:
  case kTimedOut:
  case kConnectionFailed:
    return "The phone was unplugged or stopped answering: plug it in again "
           "and repeat.";
  default:
    break;
  }
  uint32_t bits = static_cast<uint32_t>(result);
  if (bits == lumafex_tool::kStatusPasswordProtected)
    return "Unlock the phone and repeat.";
  if (bits == kDeviceLinkGone || bits == kHostDetached ||
      bits == kHostNotConnected)
    return "The phone was unplugged: plug it in again and repeat.";
  return "";
}

QString local_disk_problem(const QString &local_path) {
  QByteArray path = QFile::encodeName(local_path);
  struct stat status;
  if (stat(path.constData(), &status) == 0 && S_ISCHR(status.st_mode)) {
    // A device file (/dev/full) has no free space to read: one byte
    // written tells.
    int fd = open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
      return QString::fromUtf8(strerror(errno));
    char byte = 0;
    int error = write(fd, &byte, 1) == 1 ? 0 : errno;
    close(fd);
    return error == ENOSPC ? QString::fromUtf8(strerror(error)) : QString();
  }
  // The nearest folder that is there: the file's, or a parent of one that
  // is still to be made.
  QFileInfo info(local_path);
  QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  while (!QFileInfo(folder).isDir() && !QDir(folder).isRoot())
    folder = QFileInfo(folder).absolutePath();
  struct statvfs space;
  if (statvfs(QFile::encodeName(folder).constData(), &space) != 0)
    return "";
  if (space.f_bavail == 0)
    return QString::fromUtf8(strerror(ENOSPC));
  return "";
}

Outcome call_outcome(const QString &what, lumafex_tool::LibraryCall call,
                     int result, const QString &local_path) {
  Outcome outcome;
  outcome.succeeded = result == 0;
  QString meaning =
      QString::fromStdString(lumafex_tool::describe_result(call, result));
  if (result == 0) {
    outcome.words = what + ": done.";
    return outcome;
  }
  if (result == -22) {
    outcome.words = what + ": " + meaning + ".";
    return outcome;
  }
  outcome.words = what + " failed: " + meaning + ".";
  QString disk = local_path.isEmpty() ? QString() : local_disk_problem(local_path);
  QString advice = !disk.isEmpty()
                       ? "The local disk is full (" + disk +
                             "): free some space there and repeat."
                       : advice_for(result);
  if (!advice.isEmpty())
    outcome.words += " " + advice;
  return outcome;
}

} // namespace station
