// SPDX-License-Identifier: LGPL-2.1-or-later
// A service that asks for TLS (EnableServiceSSL): the back end makes the
// handshake within its bound; the file service, which speaks AFC in the
// clear, then gives such a connection up.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "local_files.h"
#include "wait_bound.h"

namespace lumafex_e2e {
namespace {

constexpr int kUntouched = 0x5a5a5a5a;

TEST(SecureService, AnAfcServiceThatAsksForTlsIsGivenUpAfterItsHandshake) {
  TempDir served;
  AttachedDevice attached(
      {"--afc-root", served.path(), "--service-tls", "com.apple.afc"});
  int status = kUntouched;
  EXPECT_EQ(AFCCreateManager(attached.device(), &status), nullptr);
  // A handshake that failed would have stored its status.
  EXPECT_EQ(status, kUntouched);
  // The device is as usable as before: its crash reports still copy.
  AfcConnection crash(CRASHCreateManager(attached.device(), &status));
  EXPECT_TRUE(crash) << "status " << status;
}

TEST(SecureService, AServiceSilentInItsTlsHandshakeFailsAtTheBound) {
  TempDir served;
  AttachedDevice attached({"--afc-root", served.path(), "--service-tls",
                           "com.apple.afc", "--fault", "silent-service-tls"});
  Stopwatch watch;
  int status = 0;
  EXPECT_EQ(AFCCreateManager(attached.device(), &status), nullptr);
  EXPECT_NE(status, 0);
  expect_ended_within_the_bound(watch);
}

} // namespace
} // namespace lumafex_e2e
