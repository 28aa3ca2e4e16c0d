// SPDX-License-Identifier: LGPL-2.1-or-later
// How often the library asks usbmuxd for this computer's pair record: once
// for a bring-up, not again for the sessions and services that follow on
// the same connection, and afresh once the answer may have changed: the
// device detached, paired (here or in another program), or refused a
// session.
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "e2e_support.h"
#include "logged_device.h"

namespace lumafex_e2e {
namespace {

TEST(PairRecordReads, OncePerBringUpAndNotForWhatFollowsOnItsConnection) {
  LoggedDevice d({});
  ASSERT_EQ(IOSConnect(d.device()), 0);
  EXPECT_EQ(d.pair_record_reads(),
            1);                // pairing check, validation and session share it
  EXPECT_TRUE(d.open_files()); // each stops its session at the end
  EXPECT_TRUE(d.open_files());
  EXPECT_EQ(d.pair_record_reads(), 1);

  // GetDeviceInfo ends with a disconnect, so each one brings the device up
  // on a connection of its own (the first one's session is still open).
  const char *keys[] = {"DeviceName", nullptr};
  for (int i = 0; i < 2; ++i) {
    char *values[2] = {};
    GetDeviceInfo(d.device(), keys, values);
    EXPECT_NE(values[0], nullptr);
    FreeDeviceInfo(values);
  }
  EXPECT_EQ(d.pair_record_reads(), 2);
}

TEST(PairRecordReads, AfreshAfterTheDeviceDetached) {
  LoggedDevice d({});
  ASSERT_EQ(IOSConnect(d.device()), 0);
  ASSERT_EQ(d.pair_record_reads(), 1);
  ASSERT_EQ(d.vdevice().command("detach"), "ok");
  ASSERT_EQ(d.host().next(EVENT_DEVICE_DISCONNECT), d.device());
  ASSERT_EQ(d.vdevice().command("attach"), "ok");
  ASSERT_EQ(d.host().next(EVENT_DEVICE_CONNECT), d.device());
  EXPECT_TRUE(d.open_files());
  EXPECT_EQ(d.pair_record_reads(), 2);
}

TEST(PairRecordReads, AfreshAfterAPairing) {
  // The user trusts this computer at once.
  LoggedDevice d({"--unpaired", "--trust-dialog", "0"});
  EXPECT_EQ(IOSConnect(d.device()), -1); // no record yet: it pairs
  EXPECT_EQ(d.pair_record_reads(), 1);
  // The same connection takes a session with the new record.
  EXPECT_TRUE(d.open_files());
  EXPECT_EQ(d.pair_record_reads(), 2);
}

TEST(PairRecordReads, AfreshAfterARefusedSession) {
  LoggedDevice d({});
  ASSERT_EQ(IOSConnect(d.device()), 0);
  EXPECT_TRUE(d.open_files());
  ASSERT_EQ(d.pair_record_reads(), 1);
  // The device and this computer both forget the pairing.
  ASSERT_EQ(d.vdevice().command("unpair"), "ok");
  EXPECT_FALSE(d.open_files()); // the HostID it kept is refused
  EXPECT_EQ(d.pair_record_reads(), 1);
  EXPECT_FALSE(d.open_files()); // asked again: there is no record
  EXPECT_EQ(d.pair_record_reads(), 2);
}

TEST(PairRecordReads, AfreshAfterAnotherProgramPaired) {
#ifndef LUMAFEX_TOOL_PATH
  GTEST_SKIP() << "no lumafex tool in this build";
#else
  LoggedDevice d({"--trust-dialog", "0"});
  ASSERT_EQ(IOSConnect(d.device()), 0);
  EXPECT_TRUE(d.open_files()); // ends the session IOSConnect left open
  ASSERT_EQ(d.vdevice().command("unpair"), "ok");
  EXPECT_FALSE(d.open_files()); // the HostID it kept is refused
  EXPECT_FALSE(d.open_files()); // and now there is no record

  // The lumafex tool pairs the device, and usbmuxd tells every listener.
  lumafex_common::ChildProcess tool({LUMAFEX_TOOL_PATH, "-w", "30", "connect"});
  tool.wait(60);
  ASSERT_EQ(d.host().next(EVENT_DEVICE_CONNECT), d.device());
  // The record it now has is read, not the "none" it kept.
  EXPECT_TRUE(d.open_files());
#endif
}

} // namespace
} // namespace lumafex_e2e
