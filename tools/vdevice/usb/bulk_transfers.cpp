// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bulk_transfers.h"

#include <algorithm>
#include <cstring>

namespace lumafex_vdevice::usb {

std::optional<std::vector<uint8_t>>
OutTransferAssembler::add(const uint8_t *data, std::size_t size) {
  if (!overflowed_ && pending_.size() + size > max_transfer_) {
    overflowed_ = true;
    pending_.clear();
    pending_.shrink_to_fit();
  }
  if (!overflowed_ && size > 0)
    pending_.insert(pending_.end(), data, data + size);
  if (size % kHighSpeedBulkPacket == 0 && size > 0)
    return std::nullopt; // the transfer goes on
  if (overflowed_) {
    overflowed_ = false;
    ++dropped_;
    return std::nullopt;
  }
  if (pending_.empty())
    return std::nullopt;
  std::vector<uint8_t> transfer;
  transfer.swap(pending_);
  return transfer;
}

void InTransferQueue::push(std::vector<uint8_t> transfer) {
  if (transfer.empty())
    return;
  queued_ += transfer.size();
  transfers_.push_back(std::move(transfer));
}

std::optional<std::size_t> InTransferQueue::fill(uint8_t *buffer,
                                                 std::size_t room) {
  if (transfers_.empty())
    return std::nullopt;
  std::vector<uint8_t> &front = transfers_.front();
  if (zlp_owed_) {
    zlp_owed_ = false;
    transfers_.pop_front();
    offset_ = 0;
    return 0;
  }
  // A request that is not a whole number of packets long takes what fits
  // of whole packets: the device sends packets, never parts of them.
  std::size_t whole = room - room % kHighSpeedBulkPacket;
  std::size_t left = front.size() - offset_;
  std::size_t size = std::min(left, whole > 0 ? whole : room);
  std::memcpy(buffer, front.data() + offset_, size);
  offset_ += size;
  queued_ -= size;
  if (offset_ == front.size()) {
    // The transfer ended this request with a short packet, or filled it:
    // then, at a multiple of 512, its ZLP ends the next one.
    bool short_end = size % kHighSpeedBulkPacket != 0;
    bool request_full = size == room;
    if (!short_end && request_full) {
      zlp_owed_ = true;
      return size;
    }
    transfers_.pop_front();
    offset_ = 0;
  }
  return size;
}

void InTransferQueue::clear() {
  transfers_.clear();
  offset_ = 0;
  zlp_owed_ = false;
  queued_ = 0;
}

} // namespace lumafex_vdevice::usb
