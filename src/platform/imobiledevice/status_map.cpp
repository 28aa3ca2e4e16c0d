// SPDX-License-Identifier: LGPL-2.1-or-later
// The error translations of status_map.h.
#include "status_map.h"

namespace lumafex::imobiledevice {
namespace {

// Packs the magnitude of a negative library error into its family's range.
// Errors outside the documented range (never seen, but the libraries are
// not ours) are clamped so they cannot spill into a neighbouring family.
int32_t in_family(uint32_t family, int error) {
  uint32_t magnitude = error < 0 ? static_cast<uint32_t>(-(int64_t)error)
                                 : static_cast<uint32_t>(error);
  if (magnitude == 0 || magnitude > 0xffff)
    magnitude = 0xffff;
  return static_cast<int32_t>(family | magnitude);
}

} // namespace

int32_t status_from_lockdown(lockdownd_error_t error) {
  if (error == LOCKDOWN_E_SUCCESS)
    return kStatusOk;
  if (error == LOCKDOWN_E_PASSWORD_PROTECTED)
    return kStatusPasswordProtected;
  return in_family(0xe8010000u, error);
}

int32_t status_from_idevice(idevice_error_t error) {
  if (error == IDEVICE_E_SUCCESS)
    return kStatusOk;
  return in_family(0xe8020000u, error);
}

int32_t status_from_irecv(irecv_error_t error) {
  if (error == IRECV_E_SUCCESS)
    return kStatusOk;
  return in_family(0xe8030000u, error);
}

int32_t status_from_service(service_error_t error) {
  if (error == SERVICE_E_SUCCESS)
    return kStatusOk;
  return in_family(0xe8060000u, error);
}

int32_t status_from_afc(afc_error_t error) {
  // The AFC numbers are small and positive, and the logic and its hosts
  // recognise them: they pass through as they are.
  return static_cast<int32_t>(error);
}

int32_t status_from_usbmuxd(int result) {
  if (result >= 0)
    return kStatusOk;
  return in_family(0xe8050000u, result);
}

} // namespace lumafex::imobiledevice
