// SPDX-License-Identifier: LGPL-2.1-or-later
// A phone's state in words, from what IOSConnect answered, and whether
// asking again makes sense: it does where the phone waits for its user
// (to answer "Trust", to unlock it), so the application asks again every
// second for a while rather than make the user press a button.
#ifndef STATION_BRING_UP_STATE_H
#define STATION_BRING_UP_STATE_H

#include <QString>

#include "bring_up.h"

namespace station {

enum class PhoneState {
  connecting,
  ready,
  awaiting_trust,
  locked,
  locked_since_restart,
  refusing_to_pair,
  not_paired,
};

struct BringUpState {
  PhoneState state = PhoneState::connecting;
  QString words;
  // Ask again: the phone's user is expected to act.
  bool ask_again = false;
};

BringUpState bring_up_state(const lumafex_tool::BringUp &bring_up);

// What is shown once the asking again has gone on long enough with no
// answer from the user.
BringUpState gave_up_state(const BringUpState &last);

// The state's short name for the device list: "ready", "waiting for Trust".
QString state_name(PhoneState state);

} // namespace station

#endif
