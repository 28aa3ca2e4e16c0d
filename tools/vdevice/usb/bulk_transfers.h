// SPDX-License-Identifier: LGPL-2.1-or-later
// Transfers on a high-speed bulk pipe, as a device's side of the cable
// sees them. The wire carries 512-byte packets; a transfer ends with a
// shorter one, so a transfer whose length is a multiple of 512 is
// followed by a zero-length packet (ZLP), or its end cannot be told from
// a pause. The host's requests (URBs) have buffers of their own sizes: an
// IN request completes when its buffer is full or the transfer ends.
#ifndef LUMAFEX_VDEVICE_USB_BULK_TRANSFERS_H
#define LUMAFEX_VDEVICE_USB_BULK_TRANSFERS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace lumafex_vdevice::usb {

constexpr std::size_t kHighSpeedBulkPacket = 512;

// Joins what the host sends on an OUT pipe back into its transfers.
class OutTransferAssembler {
public:
  // `max_transfer`: longer transfers are dropped whole, not kept.
  explicit OutTransferAssembler(std::size_t max_transfer)
      : max_transfer_(max_transfer) {}

  // The bytes of one OUT request; a whole transfer once this request
  // ended it (a short packet or a ZLP). An empty transfer (a ZLP after a
  // transfer that ended already) is no transfer.
  std::optional<std::vector<uint8_t>> add(const uint8_t *data,
                                          std::size_t size);
  // How many transfers were dropped for their length so far.
  std::size_t dropped() const { return dropped_; }

private:
  const std::size_t max_transfer_;
  std::vector<uint8_t> pending_;
  bool overflowed_ = false;
  std::size_t dropped_ = 0;
};

// What the device has queued on an IN pipe, handed out request by
// request: no request ever holds the end of one transfer and the start of
// the next.
class InTransferQueue {
public:
  void push(std::vector<uint8_t> transfer);
  // Fills the next IN request, with room for `room` bytes, from the front
  // transfer: the bytes it got (0 for the ZLP that ends a transfer of a
  // multiple of 512 bytes), or nullopt when nothing is queued.
  std::optional<std::size_t> fill(uint8_t *buffer, std::size_t room);
  // Bytes queued and not handed out yet.
  std::size_t queued_bytes() const { return queued_; }
  bool empty() const { return transfers_.empty(); }
  void clear();

private:
  std::deque<std::vector<uint8_t>> transfers_;
  std::size_t offset_ = 0; // into the front transfer
  bool zlp_owed_ = false;  // the front transfer is out, its ZLP is not
  std::size_t queued_ = 0;
};

} // namespace lumafex_vdevice::usb

#endif
