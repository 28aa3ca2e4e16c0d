// SPDX-License-Identifier: LGPL-2.1-or-later
// Ownership of one CoreFoundation object for the length of a scope.
#ifndef LUMAFEX_DEVICE_CF_OWNED_H
#define LUMAFEX_DEVICE_CF_OWNED_H

#include "CoreFoundation.h"

namespace lumafex::device {

// Releases the object it was given (a Create or Copy result, possibly null)
// when it goes out of scope.
class CFOwned {
public:
  explicit CFOwned(CFTypeRef object) : object_(object) {}
  ~CFOwned() {
    if (object_ != nullptr)
      CFRelease(object_);
  }
  CFOwned(const CFOwned &) = delete;
  CFOwned &operator=(const CFOwned &) = delete;

  CFTypeRef get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

private:
  CFTypeRef object_;
};

} // namespace lumafex::device

#endif
