// SPDX-License-Identifier: LGPL-2.1-or-later
#include "trust_dialog.h"

#include <algorithm>

namespace lumafex_vdevice {

TrustAnswer TrustDialog::answer(const TrustDialogSetting &setting,
                                std::chrono::steady_clock::time_point now) {
  if (!shown_at_)
    shown_at_ = now;
  bool still_up = setting.pending_for
                      ? now - *shown_at_ < *setting.pending_for
                      : pending_given_ < setting.pending_answers;
  if (still_up) {
    ++pending_given_;
    return TrustAnswer::pending;
  }
  reset();
  return setting.user_denies ? TrustAnswer::denied : TrustAnswer::trusted;
}

std::optional<std::chrono::milliseconds>
TrustDialog::trust_due(const TrustDialogSetting &setting,
                       std::chrono::steady_clock::time_point now) const {
  if (!shown_at_ || setting.user_denies)
    return std::nullopt;
  if (setting.pending_for) {
    auto left = *shown_at_ + *setting.pending_for - now;
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(left));
  }
  if (pending_given_ < setting.pending_answers)
    return std::nullopt;
  return std::chrono::milliseconds(0);
}

void TrustDialog::reset() {
  pending_given_ = 0;
  shown_at_.reset();
}

} // namespace lumafex_vdevice
