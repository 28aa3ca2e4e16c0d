// SPDX-License-Identifier: LGPL-2.1-or-later
// Shared helpers of the device tests: standard output captured around a
// call, and a fixture that starts every test from an empty fake platform.
#ifndef LUMAFEX_TESTS_UNIT_DEVICE_DEVICE_TEST_SUPPORT_H
#define LUMAFEX_TESTS_UNIT_DEVICE_DEVICE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Lumafex.h"
#include "fake/fake_platform.h"

namespace lumafex_device_test {

namespace fake = lumafex::fake;

// Sends file descriptor 1 to a temporary file from construction until
// text(), which puts the old standard output back and returns what was
// written. Only what the library flushed counts as printed, as it would for
// a host whose output goes to a pipe.
class StdoutCapture {
public:
  StdoutCapture() {
    std::fflush(stdout);
    char name[] = "/tmp/device-stdout-XXXXXX";
    file_ = mkstemp(name);
    if (file_ < 0) {
      ADD_FAILURE() << "mkstemp failed";
      return;
    }
    unlink(name);
    saved_ = dup(STDOUT_FILENO);
    dup2(file_, STDOUT_FILENO);
  }
  ~StdoutCapture() { restore(); }
  StdoutCapture(const StdoutCapture &) = delete;
  StdoutCapture &operator=(const StdoutCapture &) = delete;

  std::string text() {
    restore();
    std::string result;
    if (file_ < 0)
      return result;
    lseek(file_, 0, SEEK_SET);
    char buffer[4096];
    ssize_t got;
    while ((got = read(file_, buffer, sizeof buffer)) > 0)
      result.append(buffer, static_cast<size_t>(got));
    close(file_);
    file_ = -1;
    return result;
  }

private:
  // Deliberately no flush here: a line still in stdout's buffer was not
  // printed yet.
  void restore() {
    if (saved_ < 0)
      return;
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }

  int file_ = -1;
  int saved_ = -1;
};

// What `action` writes to standard output. Run no assertion inside it: its
// message would be captured too.
template <typename Action> std::string printed_by(Action &&action) {
  StdoutCapture capture;
  action();
  return capture.text();
}

class DeviceTest : public ::testing::Test {
protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override { fake::reset(); }
};

} // namespace lumafex_device_test

#endif
