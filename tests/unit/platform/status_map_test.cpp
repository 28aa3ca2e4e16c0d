// SPDX-License-Identifier: LGPL-2.1-or-later
// The one translation of library errors into the back end's statuses: the
// numbers status_map.h documents, and every error of every library staying
// inside its own family.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "status_map.h"

namespace lumafex::imobiledevice {
namespace {

struct Row {
  const char *name;
  int32_t status;
  uint32_t expected;
};

void PrintTo(const Row &row, std::ostream *out) { *out << row.name; }

class StatusMap : public testing::TestWithParam<Row> {};

TEST_P(StatusMap, GivesTheDocumentedNumber) {
  EXPECT_EQ(static_cast<uint32_t>(GetParam().status), GetParam().expected)
      << std::hex << GetParam().status;
}

const Row kRows[] = {
    {"LockdownSuccess", status_from_lockdown(LOCKDOWN_E_SUCCESS), 0},
    {"LockdownPasswordProtected",
     status_from_lockdown(LOCKDOWN_E_PASSWORD_PROTECTED), 0xe800001a},
    {"LockdownInvalidHostId", status_from_lockdown(LOCKDOWN_E_INVALID_HOST_ID),
     0xe8010015},
    {"LockdownTrustPending",
     status_from_lockdown(LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING),
     0xe8010013},
    {"LockdownUserDenied", status_from_lockdown(LOCKDOWN_E_USER_DENIED_PAIRING),
     0xe8010012},
    {"LockdownInvalidService", status_from_lockdown(LOCKDOWN_E_INVALID_SERVICE),
     0xe801001b},
    {"LockdownReceiveTimeout", status_from_lockdown(LOCKDOWN_E_RECEIVE_TIMEOUT),
     0xe8010007},
    {"LockdownMuxError", status_from_lockdown(LOCKDOWN_E_MUX_ERROR),
     0xe8010008},
    {"LockdownUnknown", status_from_lockdown(LOCKDOWN_E_UNKNOWN_ERROR),
     0xe8010100},
    {"IdeviceSuccess", status_from_idevice(IDEVICE_E_SUCCESS), 0},
    {"IdeviceNoDevice", status_from_idevice(IDEVICE_E_NO_DEVICE), 0xe8020003},
    {"IdeviceSsl", status_from_idevice(IDEVICE_E_SSL_ERROR), 0xe8020006},
    {"IdeviceTimeout", status_from_idevice(IDEVICE_E_TIMEOUT), 0xe8020007},
    {"IrecvSuccess", status_from_irecv(IRECV_E_SUCCESS), 0},
    {"IrecvNoDevice", status_from_irecv(IRECV_E_NO_DEVICE), 0xe8030001},
    {"IrecvUnknown", status_from_irecv(IRECV_E_UNKNOWN_ERROR), 0xe80300ff},
    {"UsbmuxdSuccess", status_from_usbmuxd(0), 0},
    {"UsbmuxdPositive", status_from_usbmuxd(3), 0},
    {"UsbmuxdRefused", status_from_usbmuxd(-111), 0xe805006f},
    {"ServiceSuccess", status_from_service(SERVICE_E_SUCCESS), 0},
    {"ServiceMuxError", status_from_service(SERVICE_E_MUX_ERROR), 0xe8060003},
    {"ServiceSsl", status_from_service(SERVICE_E_SSL_ERROR), 0xe8060004},
    {"AfcSuccess", status_from_afc(AFC_E_SUCCESS), 0},
    {"AfcObjectNotFound", status_from_afc(AFC_E_OBJECT_NOT_FOUND), 8},
    {"AfcIsDirectory", status_from_afc(AFC_E_OBJECT_IS_DIR), 9},
    {"AfcPermissionDenied", status_from_afc(AFC_E_PERM_DENIED), 10},
    {"AfcMuxError", status_from_afc(AFC_E_MUX_ERROR), 30},
    {"AfcNoMemory", status_from_afc(AFC_E_NO_MEM), 31},
    {"AfcNotEnoughData", status_from_afc(AFC_E_NOT_ENOUGH_DATA), 32},
    {"AfcDirNotEmpty", status_from_afc(AFC_E_DIR_NOT_EMPTY), 33},
};

INSTANTIATE_TEST_SUITE_P(Documented, StatusMap, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row> &info) {
                           return std::string(info.param.name);
                         });

struct Family {
  const char *name;
  uint32_t range;
  std::function<int32_t(int)> translate;
};

// Whatever a library returns, even outside its documented errors, lands in
// its own family and never reads as success.
TEST(StatusMapFamilies, EveryErrorStaysInItsFamily) {
  const Family families[] = {
      {"lockdown", 0xe8010000,
       [](int e) { return status_from_lockdown(lockdownd_error_t(e)); }},
      {"idevice", 0xe8020000,
       [](int e) { return status_from_idevice(idevice_error_t(e)); }},
      {"irecv", 0xe8030000,
       [](int e) { return status_from_irecv(irecv_error_t(e)); }},
      {"usbmuxd", 0xe8050000, [](int e) { return status_from_usbmuxd(e); }},
      {"service", 0xe8060000,
       [](int e) { return status_from_service(service_error_t(e)); }},
  };
  for (const Family &family : families) {
    SCOPED_TRACE(family.name);
    for (int error : {-1, -2, -19, -255, -256, -0xffff, -0x10000, -0x7fffffff,
                      static_cast<int>(INT32_MIN)}) {
      uint32_t status = static_cast<uint32_t>(family.translate(error));
      EXPECT_EQ(status & 0xffff0000u, family.range) << error;
      EXPECT_NE(status & 0xffffu, 0u) << error;
      if (error >= -0xffff) {
        EXPECT_EQ(status & 0xffffu, static_cast<uint32_t>(-error)) << error;
      }
    }
  }
}

} // namespace
} // namespace lumafex::imobiledevice
