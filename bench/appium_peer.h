// SPDX-License-Identifier: LGPL-2.1-or-later
// appium-ios-device, the Node.js package, as a peer that copies the same
// trees over the same socket. It is optional: run.sh installs it with npm
// into its build directory when npm can, and says where in
// BENCH_APPIUM_MODULES.
#ifndef LUMAFEX_BENCH_APPIUM_PEER_H
#define LUMAFEX_BENCH_APPIUM_PEER_H

#include <string>

namespace lumafex_bench {

class AppiumPeer {
public:
  // Looks for node and the package; `why_not()` says what is missing.
  AppiumPeer();
  bool available() const { return why_not_.empty(); }
  const std::string &why_not() const { return why_not_; }

  // "pull" or "push" a tree; the seconds the copy took as the script
  // timed it (after its connection was set up). On failure, throws and
  // keeps the reason in why_not().
  double copy(const std::string &mode, const std::string &udid,
              const std::string &from, const std::string &to);

private:
  std::string node_;
  std::string why_not_;
};

} // namespace lumafex_bench

#endif
