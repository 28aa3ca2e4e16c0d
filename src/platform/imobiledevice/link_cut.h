// SPDX-License-Identifier: LGPL-2.1-or-later
// Ending a wait inside libimobiledevice or libusbmuxd from outside.
//
// Some of their waits cannot end on their own: on libimobiledevice 1.3 the
// TLS handshake retries for as long as the device stays silent, and a send
// to a device that stops reading loops (libusbmuxd before 2.1.1 reports the
// failure as success). Shutting the socket down is not enough, since those
// loops simply try again. What ends them is swapping the descriptor for a
// socket that is dead to them: dup2() puts in its place a socket whose
// reads see the end of the stream at once and whose writes are swallowed,
// so that every retry finishes and the next receive fails. The device's
// own socket is shut down first, which also wakes a call blocked on it.
//
// A cut socket stays cut: the connection it belonged to is of no further
// use and is closed by its owner as usual, which closes the dead socket.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_LINK_CUT_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_LINK_CUT_H

#include <chrono>
#include <memory>

namespace lumafex::imobiledevice {

// The dead socket that replaced a device socket, kept for as long as the
// descriptor may still be written to.
class CutLink {
public:
  // Cuts the link on `fd`; false when no dead socket could be made (then
  // the socket is at least shut down).
  bool cut(int fd);
  ~CutLink();
  CutLink() = default;
  CutLink(const CutLink &) = delete;
  CutLink &operator=(const CutLink &) = delete;

private:
  // The far end of the dead socket. Writes into the near end land in its
  // buffer; it is never read, and closing it would turn the writes into
  // errors that the libraries' loops retry for ever.
  int far_end_ = -1;
};

// Cuts `fd` (through `link`) when the operation it guards has not ended
// within `limit`. Destroying the deadline disarms it; once the destructor
// has returned, the descriptor is never touched again, so the owner may
// close it. A thread of its own watches every armed deadline.
class LinkDeadline {
public:
  LinkDeadline(int fd, CutLink &link, std::chrono::milliseconds limit);
  ~LinkDeadline();
  LinkDeadline(const LinkDeadline &) = delete;
  LinkDeadline &operator=(const LinkDeadline &) = delete;

  // True when the limit passed and the link was cut.
  bool expired() const;

  struct Armed;

private:
  std::unique_ptr<Armed> armed_;
};

} // namespace lumafex::imobiledevice

#endif
