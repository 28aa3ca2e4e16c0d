// SPDX-License-Identifier: LGPL-2.1-or-later
// The "Trust This Computer?" alert a phone shows when a host asks to pair:
// the Pair requests that come while it is on screen are answered "pending",
// then the user's answer counts. How long the alert stays up, in requests
// or in time, and what the user answers, are settings of the device.
#ifndef LUMAFEX_VDEVICE_TRUST_DIALOG_H
#define LUMAFEX_VDEVICE_TRUST_DIALOG_H

#include <chrono>
#include <optional>

namespace lumafex_vdevice {

struct TrustDialogSetting {
  // Pair requests answered PairingDialogResponsePending before the user
  // answers; 0 answers at once.
  int pending_answers = 1;
  // Instead: pending until this long after the first Pair request.
  std::optional<std::chrono::milliseconds> pending_for;
  bool user_denies = false; // the user taps "Don't Trust"
};

enum class TrustAnswer { pending, denied, trusted };

// One device's alert. Each answer that is not "pending" closes it, so the
// next Pair request shows it anew, as a phone does.
class TrustDialog {
public:
  TrustAnswer answer(const TrustDialogSetting &setting,
                     std::chrono::steady_clock::time_point now);
  // How long until the user has answered Trust (zero: done), while the
  // alert is up and gave its pending answers or shows for a time; nullopt
  // otherwise (no alert, the user denies, or it waits for more requests).
  std::optional<std::chrono::milliseconds>
  trust_due(const TrustDialogSetting &setting,
            std::chrono::steady_clock::time_point now) const;
  void reset();

private:
  int pending_given_ = 0;
  std::optional<std::chrono::steady_clock::time_point> shown_at_;
};

} // namespace lumafex_vdevice

#endif
