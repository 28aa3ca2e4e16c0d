// SPDX-License-Identifier: LGPL-2.1-or-later
// list, watch, connect and info.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Lumafex.h"
#include "bring_up.h"
#include "commands.h"
#include "device_info.h"
#include "device_values.h"
#include "interrupts.h"
#include "json_output.h"
#include "lock_words.h"
#include "result_text.h"
#include "text_width.h"
#include "tool_extras.h"
#include "tool_failure.h"
#include "usbmuxd_reach.h"

namespace lumafex_tool {
namespace {

using Clock = DeviceWatcher::Clock;

// Passed through session.wait() by run_list. The result bounds how long an empty device list is
// waited for, counted from the watcher's start.
constexpr std::chrono::milliseconds kListWait(1000);
// Where what is attached cannot be counted beforehand: after the first
// device shows up, more may follow, so the list is taken once no event has
// come for this long (usbmuxd sends the attached devices in one burst).
constexpr std::chrono::milliseconds kListQuiet(250);

struct ListedDevice {
  std::optional<std::string> udid;
  std::optional<std::string> ecid; // "0x…"; the device's UniqueChipID
  bool wifi = false;
  DeviceMode mode = DeviceMode::normal;
  std::optional<std::string> name;
  std::optional<std::string> product_type;
};

// What is attached as the listing starts, as usbmuxd and the USB bus tell
// it: once the device events have reported all of it, nothing is missing.
struct AttachedCensus {
  bool known = false;
  std::set<std::string> udids; // usbmuxd's normal-mode devices
  int restore = 0;             // devices in recovery or DFU mode on USB
};

AttachedCensus take_census() {
  AttachedCensus census;
  std::vector<lumafex::tool_extras::AttachedDevice> muxed;
  census.restore = lumafex::tool_extras::restore_devices_on_usb();
  if (census.restore < 0 || lumafex::tool_extras::usbmuxd_devices(&muxed) != 0)
    return census;
  for (const lumafex::tool_extras::AttachedDevice &device : muxed)
    census.udids.insert(device.udid);
  census.known = true;
  return census;
}

bool reports_all_of(const std::vector<DeviceRecord> &devices,
                    const AttachedCensus &census, UdidCache &udids) {
  if (!census.known)
    return false;
  std::set<std::string> missing = census.udids;
  int restore = 0;
  for (const DeviceRecord &record : devices) {
    if (record.mode == DeviceMode::normal)
      missing.erase(udids.udid_of(record.device));
    else
      ++restore;
  }
  return missing.empty() && restore >= census.restore;
}

// Waits for the device events to report what usbmuxd and the USB bus hold.
// Where they cannot be asked, or a device they hold is not reported (it
// left, or could not be opened), the list is taken once no event has come
// for a while after the first device.
std::vector<DeviceRecord> settled_devices(DeviceWatcher &watcher,
                                          const AttachedCensus &census,
                                          UdidCache &udids,
                                          std::chrono::milliseconds wait) {
  Clock::time_point deadline = watcher.started() + wait;
  Clock::time_point give_up = deadline + std::chrono::seconds(5);
  uint64_t seen = watcher.event_count();
  Clock::time_point last_change = watcher.started();
  while (true) {
    std::vector<DeviceRecord> devices = watcher.attached_devices();
    Clock::time_point now = Clock::now();
    bool quiet = now - last_change >= kListQuiet;
    if (interrupted() || now >= give_up ||
        (!devices.empty() &&
         (quiet || reports_all_of(devices, census, udids))) ||
        (devices.empty() && now >= deadline))
      return devices;
    Clock::time_point until = devices.empty() ? deadline : now + kListQuiet;
    uint64_t count = watcher.wait_for_events(seen, until);
    if (count != seen) {
      seen = count;
      last_change = Clock::now();
    }
  }
}

ListedDevice describe(const DeviceRecord &record, UdidCache &udids) {
  ListedDevice listed;
  listed.mode = record.mode;
  listed.wifi = record.wifi;
  if (record.mode == DeviceMode::normal) {
    auto values = read_device_values(
        record.device, {"DeviceName", "ProductType", "UniqueChipID"});
    listed.name = values[0];
    listed.product_type = values[1];
    const std::string &udid = udids.udid_of(record.device);
    if (!udid.empty())
      listed.udid = udid;
    if (values[2]) {
      char *end = nullptr;
      unsigned long long ecid = strtoull(values[2]->c_str(), &end, 10);
      if (!values[2]->empty() && *end == '\0' && ecid != 0)
        listed.ecid = ecid_text(ecid);
    }
  } else {
    lumafex::tool_extras::RestoreDevice restore =
        lumafex::tool_extras::restore_device(record.device);
    if (restore.ecid != 0)
      listed.ecid = ecid_text(restore.ecid);
    if (!record.product_type.empty())
      listed.product_type = record.product_type;
  }
  return listed;
}

std::string or_dash(const std::optional<std::string> &text) {
  return text && !text->empty() ? *text : "-";
}

// Takes two passes, because a column's width is known only after its widest cell in all rows, the
// heading included, has been measured.
void print_table(FILE *out, const std::vector<std::vector<std::string>> &rows) {
  std::vector<size_t> widths;
  for (const auto &row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      if (widths.size() <= i)
        widths.push_back(0);
      // Widths are display columns and not bytes, so a device name with accents or wide characters
      // does not push later columns out of line.
      widths[i] = std::max(widths[i], display_width(row[i]));
    }
  for (const auto &row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads to the column's width plus two: a cell 4 wide in a column of 10 gets 8 spaces. The
      // last cell gets none, so lines do not end in padding.
      if (i + 1 < row.size())
        line.append(widths[i] - display_width(row[i]) + 2, ' ');
    }
    fprintf(out, "%s\n", line.c_str());
  }
}

// "2026-12-23 17:35:21.123" in local time, or "2026-12-23T16:35:21.123Z"
// in UTC (for programs).
std::string time_text(std::chrono::system_clock::time_point when, bool utc) {
  auto since_epoch = when.time_since_epoch();
  time_t seconds = static_cast<time_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  // The remainder within the second: 1500 ms since the epoch gives 1 s above and 500 here.
  long milliseconds = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch)
          .count() %
      1000);
  struct tm parts {};
  if (utc)
    gmtime_r(&seconds, &parts);
  else
    localtime_r(&seconds, &parts);
  char text[48];
  size_t length =
      strftime(text, sizeof text,
               utc ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &parts);
  // strftime has no field for milliseconds, so they are appended where it stopped. The longest
  // text is 24 characters, well within the buffer.
  snprintf(text + length, sizeof text - length, ".%03ld%s", milliseconds,
           utc ? "Z" : "");
  return text;
}

// info on a recovery- or DFU-mode device: what identifies it there.
int show_restore_device(ToolSession &session, const ChosenDevice &chosen) {
  const Arguments &arguments = session.arguments();
  std::string mode = mode_name(chosen.mode);
  if (arguments.all || !arguments.domain.empty() || !arguments.keys.empty())
    throw ToolFailure("the device is in " + mode +
                      " mode, which has no lockdown values; only its mode, "
                      "product type and chip are known (lumafex info "
                      "without keys shows them)");
  lumafex::tool_extras::RestoreDevice restore =
      lumafex::tool_extras::restore_device(chosen.device);
  FILE *out = session.out();
  std::optional<std::string> product =
      chosen.product_type.empty()
          ? std::nullopt
          : std::optional<std::string>(chosen.product_type);
  if (arguments.json) {
    Json object = {
        {"Mode", mode},
        {"ProductType", optional_text(product)},
        {"ECID",
         restore.ecid != 0 ? Json(ecid_text(restore.ecid)) : Json(nullptr)},
        {"UniqueChipID",
         restore.ecid != 0 ? Json(restore.ecid) : Json(nullptr)},
        {"ChipID",
         restore.chip_id != 0 ? Json(restore.chip_id) : Json(nullptr)},
        {"BoardID",
         restore.chip_id != 0 ? Json(restore.board_id) : Json(nullptr)},
    };
    print_json(out, object);
    return kExitSuccess;
  }
  char chip[48] = "-";
  char board[16] = "-";
  if (restore.chip_id != 0) {
    snprintf(chip, sizeof chip, "0x%04x", restore.chip_id);
    snprintf(board, sizeof board, "0x%02x", restore.board_id);
  }
  fprintf(out, "Mode: %s\n", mode.c_str());
  fprintf(out, "ProductType: %s\n", product ? product->c_str() : "(unknown)");
  fprintf(out, "ECID: %s\n",
          restore.ecid != 0
              ? ecid_text(restore.ecid).c_str()
              : ("(unknown; USB serial " + restore.identity + ")").c_str());
  fprintf(out, "ChipID: %s\n", chip);
  fprintf(out, "BoardID: %s\n", board);
  return kExitSuccess;
}

// Why a device that was read did not come up.
std::string why_not_up(const lumafex::tool_extras::ValuesRead &read) {
  if (!read.paired)
    return "this computer is not paired with the device, and reading its "
           "values does not ask it to pair: lumafex pair (or connect) does";
  return describe_result(LibraryCall::IOSConnect, read.bring_up);
}

// info --all and info --domain NAME [KEY...]: a whole domain, or keys of it,
// with arrays and dictionaries in full.
int show_domain(ToolSession &session, void *device) {
  const Arguments &arguments = session.arguments();
  const std::string &domain = arguments.domain;
  std::string named = domain.empty() ? "the default domain" : domain;
  lumafex::tool_extras::ValuesRead read =
      lumafex::tool_extras::read_device_values(device, domain, "");
  bool came_up = read.bring_up == 0 || read.bring_up == -3;
  std::string why = came_up ? "" : " (" + why_not_up(read) + ")";
  if (read.status != 0)
    throw ToolFailure("the device gave no values of " + named + ": " +
                      status_text(read.status) + why);
  std::vector<std::pair<std::string, DeviceValue>> members;
  if (arguments.keys.empty()) {
    members = read.value.members;
    std::sort(members.begin(), members.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
  } else {
    for (const std::string &key : arguments.keys) {
      const DeviceValue *value = member_of(read.value, key);
      members.emplace_back(key, value ? *value : DeviceValue{});
    }
  }
  std::string missing;
  for (const auto &[key, value] : members)
    if (value.kind == DeviceValue::Kind::other)
      missing += (missing.empty() ? "" : ", ") + key;
  std::string reason;
  if (!came_up)
    reason = "only the values the device tells any computer; the others "
             "come once it is up" +
             why;
  else if (!missing.empty())
    reason = "the device has no value for " + missing + " in " + named;
  FILE *out = session.out();
  if (arguments.json) {
    Json object = Json::object();
    for (const auto &[key, value] : members)
      object[key] = device_value_json(value);
    if (!reason.empty())
      object["error"] = reason;
    print_json(out, object);
  } else {
    for (const auto &[key, value] : members) {
      if (value.kind == DeviceValue::Kind::other)
        fprintf(out, "%s: (no value)\n", key.c_str());
      else
        print_device_value(out, key, value);
    }
  }
  if (reason.empty())
    return kExitSuccess;
  fflush(out);
  fprintf(stderr, "lumafex info: %s\n", reason.c_str());
  return kExitFailure;
}

} // namespace

int run_list(ToolSession &session) {
  // Taken before the device events start: libusbmuxd makes its first
  // message's program name without a lock, so a first request on this
  // thread beside the event thread's first one leaks a copy of it.
  const AttachedCensus census = take_census();
  std::vector<DeviceRecord> devices =
      settled_devices(session.watcher(), census, session.udids(),
                      session.wait(kListWait));
  std::vector<ListedDevice> listed;
  for (const DeviceRecord &record : devices)
    listed.push_back(describe(record, session.udids()));

  if (listed.empty()) {
    // The library waits for usbmuxd to appear; an empty list from nowhere
    // is not an answer.
    if (std::optional<std::string> unreachable = usbmuxd_unreachable())
      throw ToolFailure(*unreachable);
  }
  FILE *out = session.out();
  if (session.arguments().json) {
    Json array = Json::array();
    for (const ListedDevice &device : listed)
      array.push_back({
          {"udid", optional_text(device.udid)},
          {"ecid", optional_text(device.ecid)},
          {"connection", device.wifi ? "Wi-Fi" : "USB"},
          {"mode", mode_name(device.mode)},
          {"name", optional_text(device.name)},
          {"product_type", optional_text(device.product_type)},
      });
    print_json(out, array);
    return kExitSuccess;
  }
  if (listed.empty()) {
    fprintf(stderr, "lumafex list: no devices attached\n");
    return kExitSuccess;
  }
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"UDID", "ECID", "CONNECTION", "MODE", "NAME", "PRODUCT"});
  for (const ListedDevice &device : listed)
    rows.push_back({or_dash(device.udid), or_dash(device.ecid),
                    device.wifi ? "Wi-Fi" : "USB", mode_name(device.mode),
                    or_dash(device.name), or_dash(device.product_type)});
  print_table(out, rows);
  return kExitSuccess;
}

int run_watch(ToolSession &session) {
  catch_interrupts("");
  DeviceWatcher &watcher = session.watcher();
  FILE *out = session.out();
  // Unlike in run_list, an unreachable usbmuxd is only a notice here, as the loop goes on waiting
  // for events.
  if (std::optional<std::string> unreachable = usbmuxd_unreachable())
    fprintf(stderr, "lumafex watch: %s; waiting for it\n",
            unreachable->c_str());
  while (!interrupted()) {
    // The one-second limit lets the loop look at the interrupt flag even when no event comes.
    std::optional<WatchedEvent> event =
        watcher.next_event(Clock::now() + std::chrono::seconds(1));
    if (!event)
      continue;
    std::string udid;
    // A device that has left can no longer be asked, so events other than a connect rely on the
    // cache, which may have nothing. Outside normal mode the UDID stays empty.
    if (event->mode == DeviceMode::normal)
      udid = event->code == EVENT_DEVICE_CONNECT
                 ? session.udids().udid_of(event->device)
                 : session.udids().cached(event->device);
    if (session.arguments().json) {
      bool normal = event->mode == DeviceMode::normal;
      Json line = {
          {"time", time_text(event->when, true)},
          {"event", event_name(event->code)},
          {"mode", mode_name(event->mode)},
          {"udid", normal && !udid.empty() ? Json(udid) : Json(nullptr)},
          {"connection",
           normal ? Json(event->wifi ? "Wi-Fi" : "USB") : Json(nullptr)},
          {"product_type", event->product_type.empty()
                               ? Json(nullptr)
                               : Json(event->product_type)},
      };
      print_json_line(out, line);
    } else {
      std::string who;
      if (event->mode == DeviceMode::normal) {
        who = udid.empty() ? "(UDID unknown)" : udid;
        who += event->wifi ? "  Wi-Fi" : "  USB";
      } else {
        who = event->product_type.empty() ? "(product type unknown)"
                                          : event->product_type;
        who += std::string("  ") + mode_name(event->mode);
      }
      fprintf(out, "%s  %-25s  %s\n", time_text(event->when, false).c_str(),
              event_name(event->code), who.c_str());
    }
    // Output to a pipe or file is buffered in blocks, so without this a reader would see events
    // late.
    fflush(out);
  }
  return kExitSuccess;
}

int run_connect(ToolSession &session) {
  ChosenDevice chosen = session.device();
  // -1 also follows a pairing that worked, and on an unpaired device the
  // first bring-up only puts the trust alert on its screen: a user who
  // answers "Trust" at once sees the second one pair and the third one
  // succeed. A device still waiting for the answer fails each time.
  // A device not unlocked since it restarted refuses every session: no
  // use asking again. A phone that has forgotten this computer takes one
  // bring-up more: the first meets its refusal of the old pairing.
  constexpr int kBringUps = 4;
  BringUp outcome = bring_up(chosen.device);
  bool retried = false;
  // That bring-up put the trust alert up on a device not paired yet: its
  // user may take a while to answer, as pair waits for (over Wi-Fi a
  // device never pairs).
  if (outcome.result == -1 && !chosen.wifi &&
      !lumafex::tool_extras::is_paired(chosen.device)) {
    pair_waiting_for_trust(chosen.device, "connect");
    outcome = bring_up(chosen.device);
    retried = true;
  }
  for (int tries = 1; tries < kBringUps && outcome.result == -1 &&
                      !outcome.locked_since_restart();
       ++tries) {
    outcome = bring_up(chosen.device);
    retried = true;
  }
  int result = outcome.result;
  bool newly_paired = retried && (result == 0 || result == -3);
  if (outcome.locked_since_restart())
    throw ToolFailure(describe_result(LibraryCall::IOSConnect, result,
                                      *outcome.session_status));
  if (result == -3)
    throw ToolFailure("IOSConnect returned -3: a session is open, but " +
                      locked_device_words(chosen.device));
  if (result != 0)
    throw ToolFailure(describe_result(LibraryCall::IOSConnect, result));
  session.report(
      std::string(newly_paired ? "paired with this computer now; " : "") +
      result_words(LibraryCall::IOSConnect, 0) + " (" +
      (chosen.wifi ? "Wi-Fi" : "USB") + ")");
  return kExitSuccess;
}

int run_info(ToolSession &session) {
  const Arguments &arguments = session.arguments();
  ChosenDevice chosen = session.device(Modes::any);
  if (chosen.mode != DeviceMode::normal)
    return show_restore_device(session, chosen);
  if (arguments.all || !arguments.domain.empty())
    return show_domain(session, chosen.device);

  const std::vector<std::string> &keys =
      arguments.keys.empty() ? default_info_keys() : arguments.keys;
  std::vector<std::optional<std::string>> values =
      read_device_values(chosen.device, keys);
  // GetDeviceInfo gives text only, and nothing for an array or a
  // dictionary; nor does it say why a value is missing. One read of the
  // whole domain fills in what it can and tells a device that would not
  // come up.
  std::vector<std::optional<DeviceValue>> found(keys.size());
  std::optional<lumafex::tool_extras::ValuesRead> whole;
  if (std::any_of(values.begin(), values.end(),
                  [](const auto &value) { return !value.has_value(); })) {
    whole = lumafex::tool_extras::read_device_values(chosen.device, "", "");
    for (size_t i = 0; i < keys.size(); ++i)
      if (!values[i] && whole->status == 0)
        if (const DeviceValue *value = member_of(whole->value, keys[i]))
          found[i] = *value;
  }
  std::vector<std::string> missing;
  for (size_t i = 0; i < keys.size(); ++i)
    if (!values[i] && !found[i])
      missing.push_back(keys[i]);
  bool came_up = !whole || whole->bring_up == 0 || whole->bring_up == -3;
  if (!came_up && missing.size() == keys.size())
    throw ToolFailure("the device gave no values: " + why_not_up(*whole));
  // A device that is not up (not paired, say) tells a computer only a few
  // values; the others are missing for that reason, not for want of them.
  std::string names;
  for (const std::string &key : missing)
    names += (names.empty() ? "" : ", ") + key;
  std::string reason;
  if (!came_up && !missing.empty())
    reason = "no value for " + names +
             ": the device tells them only once it is up (" +
             why_not_up(*whole) + ")";
  else if (!missing.empty())
    reason = "the device has no value for " + names;

  FILE *out = session.out();
  if (arguments.json) {
    Json object = Json::object();
    for (size_t i = 0; i < keys.size(); ++i)
      object[keys[i]] = found[i] ? device_value_json(*found[i])
                                 : property_json(keys[i], values[i]);
    // null alone would not say why; "error" is no key a device has.
    if (!reason.empty())
      object["error"] = reason;
    print_json(out, object);
  } else {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (found[i])
        print_device_value(out, keys[i], *found[i]);
      else
        fprintf(out, "%s: %s\n", keys[i].c_str(),
                values[i] ? values[i]->c_str() : "(no value)");
    }
  }
  if (reason.empty())
    return kExitSuccess;
  fflush(out);
  fprintf(stderr, "lumafex info: %s\n", reason.c_str());
  return kExitFailure;
}

} // namespace lumafex_tool
