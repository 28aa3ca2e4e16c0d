// Keeping device I/O from hanging or killing the process.
//
// Timeouts. libimobiledevice 1.3 waits at most 30 s for each piece of a
// reply (lockdown messages, AFC packets), but it sends with blocking writes
// and runs the TLS handshake with blocking reads, and a device that stops
// reading or answering would hold those for ever. Every connection this
// back end opens to a device (lockdown and each started service) therefore
// gets SO_SNDTIMEO and SO_RCVTIMEO of kIoTimeoutSeconds on its socket before
// anything is sent, so:
//   - a send that makes no progress for 10 s fails;
//   - a TLS handshake read that gets nothing for 10 s fails;
//   - any other receive fails after libimobiledevice's own 30 s.
// Each turns into a non-zero status (status_map.h). A connection whose link
// has failed that way is shut down at once (lockdown.cpp, afc.cpp), so the
// requests that follow on it, closing included, fail without waiting again:
// one silent device costs one timeout, not one per request.
//
// SIGPIPE. Writes through TLS go to the socket with plain write(), which
// raises SIGPIPE when the device has gone. SigpipeBlock keeps such a signal
// from reaching the process while device I/O runs on the calling thread;
// the write then just fails.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_IO_GUARD_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_IO_GUARD_H

#include <signal.h>

namespace lumafex::imobiledevice {

constexpr int kIoTimeoutSeconds = 10;

// Applies the send and receive timeouts to a connected socket.
void apply_io_timeout(int fd);

// Blocks SIGPIPE on this thread for its lifetime and discards a SIGPIPE
// that device I/O raised meanwhile.
class SigpipeBlock {
public:
  SigpipeBlock();
  ~SigpipeBlock();
  SigpipeBlock(const SigpipeBlock &) = delete;
  SigpipeBlock &operator=(const SigpipeBlock &) = delete;

private:
  sigset_t previous_mask_;
  bool was_pending_;
};

} // namespace lumafex::imobiledevice

#endif
