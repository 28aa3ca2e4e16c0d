// SPDX-License-Identifier: LGPL-2.1-or-later
// The AFC service of the virtual device: "com.apple.afc" and
// "com.apple.crashreportcopymobile" both speak it, each over its own root.
#ifndef LUMAFEX_VDEVICE_AFC_AFC_SERVICE_H
#define LUMAFEX_VDEVICE_AFC_AFC_SERVICE_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace lumafex_vdevice {

// Named ways to misbehave, from --fault on the command line.
struct AfcFaults {
  int64_t drop_after_bytes = -1; // close after this many file-data bytes
  int reply_delay_ms = 0;        // sleep before every reply
  std::map<uint64_t, uint64_t> op_status; // opcode -> status to answer
  int64_t stall_after = -1; // stop answering after this many requests
  // stop reading (and answering) once the client has written this many
  // file-data bytes; the connection stays open
  int64_t stop_reading_after = -1;
  // the device is full once this many bytes of file data were written on
  // a connection: a write writes what still fits and answers 18
  // (NO_SPACE_LEFT)
  int64_t full_after_bytes = -1;
  bool hostile_names = false; // listings also carry "../escape", "a/b"
  // every entry's "st_size" is this text instead of its size ("-1",
  // "12abc", ""), as a broken device might give
  std::optional<std::string> size_text;
  // every regular file's information, and every listing, ends with this
  // many NUL bytes more (empty texts), as a lying device may send
  std::size_t info_padding = 0;
  std::size_t listing_padding = 0;
  // not AFC's: the lockdown service never answers a session's TLS handshake
  bool silent_tls = false;
  // nor this: a service that asks for TLS (--service-tls) never answers
  // the handshake
  bool silent_service_tls = false;
  // not AFC's: the whole device freezes as it answers its first
  // StartService, so the service's connection is never accepted; SIGCONT
  // thaws it
  bool freeze_after_service_start = false;
  // nor this: the crash-report mover never says "ping"
  bool silent_mover = false;
  // nor this: StartService of this service answers a port nothing listens
  // on, as a phone whose service ended before the host reached it
  std::string refused_port_service;
  // nor this: every lockdown connection is closed as soon as its first
  // answer is out, before anything else on it is read
  bool close_after_answer = false;
  // AFC requests that came before the one ahead of them was answered get
  // status 17 (busy): a device that takes no requests in flight.
  bool refuse_in_flight = false;
  // When the next request is there before a reply goes out, it is
  // answered first: replies out of order.
  bool reorder_replies = false;
  // When the next request is there before a reply goes out, that reply
  // waits for the next one to a request of the same operation, and the
  // two go out together carrying each other's packet numbers (what comes
  // between goes out meanwhile): a device that did two reads, opens or
  // information requests in another order than asked, or numbered their
  // replies wrongly, which a host can tell only from the numbers' order.
  // One kept back when no request waits goes out as it is.
  bool trade_reply_numbers = false;
  std::uint64_t trade_operation = 0; // only replies to this one; 0: all
  // Not a fault but a phone's pace (--link): what afcd spends on each
  // request, in microseconds, before it works on the next.
  std::int64_t request_cost_us = 0;
};

// The phone behind the service, as far as AFC shows it.
struct AfcIdentity {
  // What GET_DEVINFO reports as the Model (the device's ProductType).
  std::string model = "iPhone10,3";
  // The uid that counts as afcd's user "mobile" (afc/mobile_user.h): the
  // owner's mode bits apply to its files, the others' bits to the rest.
  uid_t mobile_uid = ::geteuid();
  // Phones before iOS 10 made links; later ones answer MAKE_LINK with
  // OP_NOT_SUPPORTED (15).
  bool makes_links = false;
  // The phone's disk in bytes (phone_models.h): GET_DEVINFO's figures are
  // its data partition's. 0 reports the served folder's file system.
  int64_t disk_capacity = 0;
};

// Serves AFC on a connected stream socket until the peer closes, the socket
// is shut down from elsewhere (that is how the device ends a connection on
// detach or quit), or a fault ends it. Blocks; run it on a thread of its
// own. Closes `fd` before it returns. Nothing outside `root` is ever read,
// written, listed or removed, whatever the requests say, and nothing the
// mobile user may not do is done (status 10).
//
// Choices a client may notice: one FILE_READ answers at most 16 MiB (more
// is a short read); a FILE_WRITE carries at most 256 MiB; where MAKE_LINK
// is served it makes symbolic links only to relative targets without ".."
// (others get status 10); opening anything but a regular file fails (9 for
// a directory); locks never wait (19 when taken). A header that cannot be
// trusted gets a STATUS (6 bad magic, 2 bad lengths, 13 over the caps) and
// the connection ends.
void serve_afc(int fd, const std::filesystem::path &root,
               const AfcFaults &faults,
               const AfcIdentity &identity = AfcIdentity{});

// The AFC requests every connection of this process has read so far, for
// a benchmark to count what a copy costs.
std::uint64_t afc_requests_served();

// The opcode of an AFC operation named on the command line: a number
// ("13", "0x0d") or a name ("FILE_OPEN", "file_open", "GET_FILE_INFO").
std::optional<uint64_t> afc_opcode_from_name(const std::string &name);

} // namespace lumafex_vdevice

#endif
