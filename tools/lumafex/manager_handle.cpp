// SPDX-License-Identifier: LGPL-2.1-or-later
#include "manager_handle.h"

#include <stdint.h>

#include <utility>

#include "Lumafex.h"
#include "lock_words.h"
#include "result_text.h"
#include "tool_failure.h"

namespace lumafex_tool {
namespace {

// Statuses that mean this computer has no working pairing or session with
// the device (the back end's 0xe801nnnn lockdown and 0xe804nnnn families),
// and those of a locked device.
constexpr uint32_t kNeedsPairing[] = {
    0xe8010004, // pairing failed
    0xe8010012, // the user refused to trust this computer
    0xe8010013, // waiting for the user to trust this computer
    0xe8010015, // unknown host ID
    0xe8010017, // the session is not active
    0xe801001d, // no pair record
    0xe801001f, // invalid pair record
    0xe8040004, // no session is open
    0xe8040005, // no usable pair record
};
constexpr uint32_t kNeedsUnlocking[] = {
    kStatusPasswordProtected,
    0xe8010011, // locked with a passcode
    0xe8010023, // the escrow bag is locked
};

template <size_t N> bool listed(const uint32_t (&statuses)[N], int status) {
  for (uint32_t listed_status : statuses)
    if (static_cast<uint32_t>(status) == listed_status)
      return true;
  return false;
}

[[noreturn]] void fail_to_open(void *device, LibraryCall call, int status) {
  std::string text = describe_result(call, status);
  if (listed(kNeedsPairing, status))
    text += "; run lumafex connect, then unlock the device and answer "
            "\"Trust\" on it";
  else if (listed(kNeedsUnlocking, status))
    text += "; " + locked_device_words(device);
  throw ToolFailure(text);
}

} // namespace

ManagerHandle ManagerHandle::files(void *device) {
  // The status is written only for some failures.
  int status = 0;
  void *handle = AFCCreateManager(device, &status);
  if (handle == nullptr)
    fail_to_open(device, LibraryCall::AFCCreateManager, status);
  return ManagerHandle(handle);
}

ManagerHandle ManagerHandle::crash_reports(void *device) {
  int status = 0;
  void *handle = CRASHCreateManager(device, &status);
  if (handle == nullptr)
    fail_to_open(device, LibraryCall::CRASHCreateManager, status);
  return ManagerHandle(handle);
}

ManagerHandle::ManagerHandle(ManagerHandle &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

ManagerHandle &ManagerHandle::operator=(ManagerHandle &&other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

ManagerHandle::~ManagerHandle() { close(); }

void ManagerHandle::close() {
  if (handle_ != nullptr)
    AFCDeleteManager(handle_);
  handle_ = nullptr;
}

} // namespace lumafex_tool
