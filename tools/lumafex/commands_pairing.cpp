// SPDX-License-Identifier: LGPL-2.1-or-later
// pair, unpair, validate and pairs: this computer's trust relationship
// with devices, each step on request (tool_extras.h).
#include <stdint.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "interrupts.h"
#include "json_output.h"
#include "lock_words.h"
#include "result_text.h"
#include "tool_extras.h"
#include "tool_failure.h"
#include "usbmuxd_reach.h"

namespace lumafex_tool {
namespace {

namespace extras = lumafex::tool_extras;

// The device's answers to a pairing request that are not a final no.
constexpr uint32_t kTrustPending = 0xe8010013;
constexpr uint32_t kTrustRefused = 0xe8010012;
constexpr uint32_t kLocked = 0xe800001a;
constexpr uint32_t kLockedToo = 0xe8010011;

// How long pair waits for the user to answer the trust alert, asking
// again once a second as the device's alert stays up.
constexpr std::chrono::seconds kTrustAnswerWait(60);
constexpr std::chrono::seconds kTrustAskAgain(1);

bool is(int status, uint32_t wanted) {
  return static_cast<uint32_t>(status) == wanted;
}

std::string udid_words(void *device) {
  std::string udid = extras::device_udid(device);
  return udid.empty() ? "the device" : udid;
}

void print_result(ToolSession &session, const Json &object,
                  const std::string &line) {
  if (session.arguments().json)
    print_json(session.out(), object);
  else
    session.report(line);
}

} // namespace

void pair_waiting_for_trust(void *device, const std::string &command) {
  catch_interrupts("");
  auto give_up = std::chrono::steady_clock::now() + kTrustAnswerWait;
  bool told = false;
  int status = 0;
  while (true) {
    status = extras::pair_device(device);
    if (!is(status, kTrustPending))
      break;
    if (!told) {
      fprintf(stderr,
              "lumafex %s: answer \"Trust\" on the device (and enter its "
              "passcode); waiting up to %lld s, Ctrl-C stops\n",
              command.c_str(),
              static_cast<long long>(kTrustAnswerWait.count()));
      told = true;
    }
    if (std::chrono::steady_clock::now() + kTrustAskAgain > give_up)
      throw ToolFailure("the trust alert was not answered within " +
                        std::to_string(kTrustAnswerWait.count()) +
                        " s; run lumafex " + command + " again");
    for (int tenth = 0; tenth < 10 && !interrupted(); ++tenth)
      std::this_thread::sleep_for(kTrustAskAgain / 10);
    if (interrupted())
      throw ToolFailure("interrupted while waiting for \"Trust\"; the "
                        "device is not paired");
  }
  if (is(status, kTrustRefused))
    throw ToolFailure("the user chose \"Don't Trust\" on the device; run "
                      "lumafex " + command + " again to ask anew");
  if (is(status, kLocked) || is(status, kLockedToo))
    throw ToolFailure("the device is locked with a passcode: unlock it and "
                      "run lumafex " + command + " again");
  if (status != 0)
    throw ToolFailure("pairing failed: " + status_text(status));
}

int run_pair(ToolSession &session) {
  void *device = session.device().device;
  std::string udid = extras::device_udid(device);
  pair_waiting_for_trust(device, "pair");
  print_result(session, {{"udid", udid}, {"paired", true}},
               "paired with " + udid);
  return kExitSuccess;
}

int run_validate(ToolSession &session) {
  void *device = session.device().device;
  std::string udid = udid_words(device);
  extras::Validation validation = extras::validate_pairing(device);
  bool valid = validation.has_record && validation.validation == 0 &&
               validation.session == 0;
  if (session.arguments().json) {
    int32_t failure =
        validation.validation != 0 ? validation.validation : validation.session;
    Json object = {
        {"udid", udid},
        {"has_record", validation.has_record},
        {"valid", valid},
        {"error", valid || !validation.has_record ? Json(nullptr)
                                                  : Json(status_text(failure))},
    };
    print_json(session.out(), object);
    return valid ? kExitSuccess : kExitFailure;
  }
  // A lock is no fault of the pairing: a new one would not help.
  if (is(validation.validation, kStatusPasswordProtected) ||
      is(validation.session, kStatusPasswordProtected))
    throw ToolFailure("the pairing is known, but the device refused to check "
                      "it: " + locked_since_restart_words());
  if (!validation.has_record && validation.validation == 0)
    throw ToolFailure("this computer holds no pair record for " + udid +
                      " (lumafex pair makes one)");
  if (validation.validation != 0)
    throw ToolFailure(validation.has_record
                          ? "the device does not accept this computer's "
                            "pairing: " +
                                status_text(validation.validation) +
                                " (lumafex unpair, then lumafex pair, makes "
                                "a new one)"
                          : "cannot check the pairing: " +
                                status_text(validation.validation));
  if (validation.session != 0)
    throw ToolFailure("the pairing is known, but no session starts with it: " +
                      status_text(validation.session) +
                      " (lumafex unpair, then lumafex pair, makes a new one)");
  session.report("the pairing with " + udid + " is valid: a session starts");
  return kExitSuccess;
}

int run_unpair(ToolSession &session) {
  void *device = session.device().device;
  std::string udid = udid_words(device);
  extras::Unpairing unpairing = extras::unpair_device(device);
  bool device_forgot = unpairing.device_status == 0;
  if (!unpairing.had_record && !device_forgot) {
    // Nothing to undo on this side; the device does not know this
    // computer either, unless it could not be asked.
    if (!unpairing.record_removed)
      throw ToolFailure("the device did not unpair: " +
                        status_text(unpairing.device_status));
    print_result(
        session,
        {{"udid", udid}, {"device_forgot", false}, {"record_removed", false}},
        udid + " is not paired with this computer (it holds no "
               "pair record for it); nothing to undo");
    return kExitSuccess;
  }
  if (!device_forgot && !unpairing.record_removed)
    throw ToolFailure(
        "the device did not unpair: " + status_text(unpairing.device_status) +
        "; nothing was changed");
  if (!unpairing.record_removed)
    throw ToolFailure("the device forgot this computer, but this computer's "
                      "pair record for it could not be removed: " +
                      status_text(unpairing.record_status));
  std::string line =
      device_forgot
          ? udid + " forgot this computer, and this computer's pair record "
                   "for it is removed"
          : udid + " did not know this computer any more (" +
                status_text(unpairing.device_status) +
                "); this computer's pair record for it is removed";
  print_result(session,
               {{"udid", udid},
                {"device_forgot", device_forgot},
                {"record_removed", true}},
               line);
  return kExitSuccess;
}

int run_pairs(ToolSession &session) {
  std::vector<extras::AttachedDevice> attached;
  int status = extras::usbmuxd_devices(&attached);
  if (status != 0) {
    if (std::optional<std::string> unreachable = usbmuxd_unreachable())
      throw ToolFailure(*unreachable);
    throw ToolFailure("usbmuxd gave no list of devices: " +
                      status_text(status));
  }
  std::vector<std::string> stored;
  std::string directory;
  bool readable = extras::stored_pair_record_udids(&stored, &directory);

  // Every device attached, with or without a record, then the records of
  // devices not attached.
  struct Row {
    std::string udid;
    std::string attached; // "USB", "Wi-Fi", "USB, Wi-Fi" or ""
    bool has_record = false;
    extras::PairRecord record;
  };
  std::vector<Row> rows;
  auto row_of = [&rows](const std::string &udid) -> Row & {
    for (Row &row : rows)
      if (row.udid == udid)
        return row;
    rows.push_back(Row{udid, "", false, {}});
    return rows.back();
  };
  for (const extras::AttachedDevice &device : attached) {
    Row &row = row_of(device.udid);
    std::string link = device.wifi ? "Wi-Fi" : "USB";
    if (row.attached.find(link) == std::string::npos)
      row.attached += (row.attached.empty() ? "" : ", ") + link;
  }
  for (const std::string &udid : stored)
    row_of(udid);
  for (Row &row : rows)
    row.has_record = extras::read_pair_record(row.udid, &row.record);

  FILE *out = session.out();
  if (session.arguments().json) {
    Json array = Json::array();
    for (const Row &row : rows)
      array.push_back({
          {"udid", row.udid},
          {"attached",
           row.attached.empty() ? Json(nullptr) : Json(row.attached)},
          {"paired", row.has_record},
          {"host_id", row.has_record && !row.record.host_id.empty()
                          ? Json(row.record.host_id)
                          : Json(nullptr)},
          {"wifi_sync", row.has_record && row.record.has_wifi_mac},
      });
    print_json(out, array);
  } else if (rows.empty()) {
    fprintf(stderr, "lumafex pairs: no devices attached and no pair records "
                    "found\n");
  } else {
    size_t width = 4;
    for (const Row &row : rows)
      width = std::max(width, row.udid.size());
    fprintf(out, "%-*s  %-10s  %s\n", static_cast<int>(width), "UDID",
            "ATTACHED", "PAIR RECORD");
    for (const Row &row : rows)
      fprintf(out, "%-*s  %-10s  %s\n", static_cast<int>(width),
              row.udid.c_str(),
              row.attached.empty() ? "-" : row.attached.c_str(),
              row.has_record ? ("host " + (row.record.host_id.empty()
                                               ? std::string("(no HostID)")
                                               : row.record.host_id))
                                   .c_str()
                             : "none");
  }
  if (!readable && !session.arguments().global.quiet) {
    fflush(out);
    fprintf(stderr,
            "lumafex pairs: %s cannot be read by this user, so records of "
            "devices not attached are not shown\n",
            directory.c_str());
  }
  return kExitSuccess;
}

} // namespace lumafex_tool
