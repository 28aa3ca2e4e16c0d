// SPDX-License-Identifier: LGPL-2.1-or-later
// afcd runs as the phone's user "mobile", not as root: what it may do with
// a file or folder is decided by that object's mode bits as they apply to
// that user, whoever runs the virtual device.
#ifndef LUMAFEX_VDEVICE_AFC_MOBILE_USER_H
#define LUMAFEX_VDEVICE_AFC_MOBILE_USER_H

#include <sys/stat.h>
#include <sys/types.h>

namespace lumafex_vdevice::afc {

// The permission bits asked for, as in a mode's rwx triplet.
enum Access : unsigned {
  kSearch = 1,
  kWrite = 2,
  kRead = 4,
};

class MobileUser {
public:
  explicit MobileUser(uid_t uid) : uid_(uid) {}

  uid_t uid() const { return uid_; }

  // The owner's bits for an object this user owns, the others' bits for
  // any other: a phone's media tree has no groups worth modelling, and
  // mobile is no superuser, so nothing overrides the bits.
  bool may(const struct stat &object, unsigned access) const {
    unsigned bits = object.st_uid == uid_ ? (object.st_mode >> 6) & 7u
                                          : object.st_mode & 7u;
    return (bits & access) == access;
  }

  bool owns(const struct stat &object) const { return object.st_uid == uid_; }

private:
  uid_t uid_;
};

} // namespace lumafex_vdevice::afc

#endif
