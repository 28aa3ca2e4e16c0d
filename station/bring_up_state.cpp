// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bring_up_state.h"

#include "result_text.h"

namespace station {

BringUpState bring_up_state(const lumafex_tool::BringUp &bring_up) {
  BringUpState shown;
  switch (bring_up.result) {
  case 0:
    shown.state = PhoneState::ready;
    shown.words = "Paired and ready.";
    return shown;
  case -2:
    // Pairing was asked for and refused because the phone is locked.
    shown.state = PhoneState::refusing_to_pair;
    shown.words = "Not paired, and refusing to pair while it is locked with "
                  "a passcode: unlock the phone, then answer \"Trust\" on it.";
    shown.ask_again = true;
    return shown;
  case -3:
    // The session is open, but the phone keeps its files: locked with a
    // passcode, before its first unlock since it restarted (or, on some
    // iOS versions, whenever its screen is locked).
    shown.state = PhoneState::locked;
    shown.words = "Locked with a passcode: unlock the phone to reach its "
                  "files (after a restart, it must be unlocked once).";
    shown.ask_again = true;
    return shown;
  default:
    break;
  }
  if (bring_up.locked_since_restart()) {
    // Phones that refuse the session itself until their first unlock.
    shown.state = PhoneState::locked_since_restart;
    shown.words = "Locked since it restarted: unlock the phone once with its "
                  "passcode.";
    shown.ask_again = true;
  } else if (bring_up.session_status) {
    // Paired, yet the session was refused for another reason.
    shown.state = PhoneState::not_paired;
    shown.words =
        QString::fromStdString(
            "The phone refused the session (" +
            lumafex_tool::status_text(*bring_up.session_status) +
            "): unplug it, plug it in again and answer \"Trust\" if it asks.");
  } else {
    // Not paired: the library has just asked the phone to pair, and the
    // phone shows its alert until the user answers.
    shown.state = PhoneState::awaiting_trust;
    shown.words = "Waiting for Trust on the phone: unlock it, answer "
                  "\"Trust\" and enter its passcode.";
    shown.ask_again = true;
  }
  return shown;
}

BringUpState gave_up_state(const BringUpState &last) {
  BringUpState shown = last;
  shown.ask_again = false;
  if (last.state == PhoneState::awaiting_trust) {
    shown.state = PhoneState::not_paired;
    shown.words = "Not paired: the phone has not trusted this computer (no "
                  "answer, or \"Don't Trust\"). Press Connect to ask again.";
  } else {
    shown.words += " Press Connect once it is done.";
  }
  return shown;
}

QString state_name(PhoneState state) {
  switch (state) {
  case PhoneState::connecting:
    return "connecting";
  case PhoneState::ready:
    return "ready";
  case PhoneState::awaiting_trust:
    return "waiting for Trust";
  case PhoneState::locked:
    return "locked";
  case PhoneState::locked_since_restart:
    return "locked since restart";
  case PhoneState::refusing_to_pair:
    return "locked, refusing to pair";
  case PhoneState::not_paired:
    return "not paired";
  }
  return "";
}

} // namespace station
