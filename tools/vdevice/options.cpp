// SPDX-License-Identifier: LGPL-2.1-or-later
#include "options.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include <CLI/CLI.hpp>

#include "lockdown_service.h"
#include "parse_error_words.h"
#include "services/app_catalog.h"

namespace lumafex_vdevice {

const char kDefaultUdid[] = "d1ce0f5e2b6a4c3f9e8d7c6b5a49382716051234";

namespace {

// libusbmuxd keeps at most 43 characters of a serial number.
constexpr std::size_t kMaxUdid = 43;
// sockaddr_un::sun_path on Linux, less its terminating NUL.
constexpr std::size_t kMaxSocketPath = 107;

std::optional<long long> parse_number(const std::string &text, long long low,
                                      long long high) {
  if (text.empty() || text.size() > 19)
    return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high)
    return std::nullopt;
  return value;
}

bool is_udid_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
}

// libusbmuxd rewrites two kinds of serial numbers before anyone sees them;
// a UDID of either kind would not be the one clients ask for.
bool check_udid(const std::string &udid, std::string *error) {
  if (udid.empty() || !std::all_of(udid.begin(), udid.end(), is_udid_char)) {
    *error = "a UDID is made of letters, digits and dashes: '" + udid + "'";
    return false;
  }
  if (udid.size() > kMaxUdid) {
    *error = "UDID '" + udid +
             "' is longer than the 43 characters "
             "libusbmuxd keeps; give a shorter --udid";
    return false;
  }
  if (udid.size() == 24) {
    *error = "a 24-character UDID is shown with a dash after its 8th "
             "character; give it in that form: '" +
             udid + "'";
    return false;
  }
  if (udid.size() == 40 && udid.find_first_not_of("fF") == std::string::npos) {
    *error = "an all-'f' 40-character UDID is replaced by libusbmuxd";
    return false;
  }
  return true;
}

// "N" Pair requests, or "SECONDSs" after the first one.
bool parse_trust_dialog(const std::string &text, TrustDialogSetting *setting) {
  if (!text.empty() && text.back() == 's') {
    std::string number = text.substr(0, text.size() - 1);
    char *end = nullptr;
    double seconds = std::strtod(number.c_str(), &end);
    if (number.empty() || end != number.c_str() + number.size() ||
        !(seconds >= 0 && seconds <= 3600))
      return false;
    setting->pending_for =
        std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
    return true;
  }
  auto n = parse_number(text, 0, 1000);
  if (!n)
    return false;
  setting->pending_answers = static_cast<int>(*n);
  setting->pending_for.reset();
  return true;
}

bool parse_fault(const std::string &text, AfcFaults *faults,
                 std::string *error) {
  auto equals = text.find('=');
  std::string name = text.substr(0, equals);
  bool has_arg = equals != std::string::npos;
  std::string arg = has_arg ? text.substr(equals + 1) : std::string();
  auto bad = [&](const std::string &why) {
    *error = "--fault " + text + ": " + why;
    return false;
  };
  if (name == "hostile-names" || name == "silent-tls" ||
      name == "silent-service-tls" || name == "freeze-after-service-start" ||
      name == "silent-mover" || name == "close-after-answer" ||
      name == "refuse-in-flight" || name == "reorder-replies") {
    if (has_arg)
      return bad("takes no argument");
    (name == "hostile-names"        ? faults->hostile_names
     : name == "silent-tls"         ? faults->silent_tls
     : name == "silent-service-tls" ? faults->silent_service_tls
     : name == "silent-mover"       ? faults->silent_mover
     : name == "close-after-answer" ? faults->close_after_answer
     : name == "refuse-in-flight"   ? faults->refuse_in_flight
     : name == "reorder-replies"    ? faults->reorder_replies
                                 : faults->freeze_after_service_start) = true;
    return true;
  }
  if (name == "trade-reply-numbers") {
    // Of one operation only, when one is named.
    std::optional<uint64_t> op;
    if (has_arg && !(op = afc_opcode_from_name(arg)))
      return bad("unknown AFC operation '" + arg + "'");
    faults->trade_reply_numbers = true;
    faults->trade_operation = op.value_or(0);
    return true;
  }
  if (!has_arg)
    return bad("needs an argument (NAME=ARG)");
  if (name == "info-padding" || name == "listing-padding") {
    auto n = parse_number(arg, 0, 1ll << 30);
    if (!n)
      return bad("expects a number of bytes up to 1 GiB");
    (name == "info-padding" ? faults->info_padding : faults->listing_padding) =
        static_cast<std::size_t>(*n);
    return true;
  }
  if (name == "drop-after-bytes" || name == "stall-after" ||
      name == "stop-reading-after" || name == "full-after-bytes") {
    auto n = parse_number(arg, 0, LLONG_MAX);
    if (!n)
      return bad("expects a non-negative number");
    (name == "drop-after-bytes"   ? faults->drop_after_bytes
     : name == "stall-after"      ? faults->stall_after
     : name == "full-after-bytes" ? faults->full_after_bytes
                                  : faults->stop_reading_after) = *n;
    return true;
  }
  if (name == "refused-port") {
    if (arg.empty())
      return bad("names the service whose port refuses connections");
    faults->refused_port_service = arg;
    return true;
  }
  if (name == "size-text") {
    faults->size_text = arg;
    return true;
  }
  if (name == "reply-delay-ms") {
    auto n = parse_number(arg, 0, 600000);
    if (!n)
      return bad("expects milliseconds from 0 to 600000");
    faults->reply_delay_ms = static_cast<int>(*n);
    return true;
  }
  if (name == "afc-error") {
    auto colon = arg.rfind(':');
    if (colon == std::string::npos)
      return bad("expects OP:STATUS");
    auto op = afc_opcode_from_name(arg.substr(0, colon));
    if (!op)
      return bad("unknown AFC operation '" + arg.substr(0, colon) + "'");
    auto status = parse_number(arg.substr(colon + 1), 0, LLONG_MAX);
    if (!status)
      return bad("STATUS must be a non-negative number");
    faults->op_status[*op] = static_cast<uint64_t>(*status);
    return true;
  }
  return bad("unknown fault (drop-after-bytes, reply-delay-ms, afc-error, "
             "stall-after, stop-reading-after, full-after-bytes, silent-tls, "
             "silent-service-tls, "
             "silent-mover, "
             "hostile-names, freeze-after-service-start, size-text, "
             "close-after-answer, refuse-in-flight, reorder-replies, "
             "trade-reply-numbers, info-padding, listing-padding, refused-port)");
}

// Seconds from 0 to 600, with a fraction if need be.
bool parse_seconds(const std::string &text, std::chrono::milliseconds *out) {
  char *end = nullptr;
  double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() ||
      !(seconds >= 0 && seconds <= 600))
    return false;
  *out = std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
  return true;
}

} // namespace

std::string usage_text() {
  return "usage: lumafex-vdevice --socket PATH --afc-root DIR [options]\n"
         "  --socket PATH         UNIX socket to serve the usbmuxd protocol "
         "on\n"
         "  --afc-root DIR        directory served as \"/\" of com.apple.afc\n"
         "  --crash-staging DIR   new crash reports, moved into the crash\n"
         "                        root when the crash-report mover runs\n"
         "  --mover-delay SECONDS the crash-report mover takes this long\n"
         "                        before it moves the new reports and says\n"
         "                        \"ping\" (default 0)\n"
         "  --crash-root DIR      directory served by the crash-report copy\n"
         "                        service (default: one it makes, with a few\n"
         "                        reports, as on a phone in use)\n"
         "  --no-crash-reports    the crash root it makes starts empty\n"
         "  --restart-time SECONDS  a restart takes this long before the\n"
         "                        device attaches again (default 8)\n"
         "  --syslog FILE         lines every syslog_relay client gets\n"
         "                        first, before the device's own\n"
         "  --apps FILE           the installed apps: a plist array of\n"
         "                        installation_proxy's app dicts\n"
         "  --app ID[,NAME[,VERSION[,SIGNING]]]  an installed app\n"
         "                        (repeatable), signed for appstore (the\n"
         "                        default), development or enterprise; with\n"
         "                        neither, a phone's few apps and two more\n"
         "  --allow-install       Install works (refused by default, as by a\n"
         "                        restricted phone)\n"
         "  --restrict-uninstall  Uninstall is refused, as by a phone whose\n"
         "                        restrictions forbid it (by default it works)\n"
         "  --udid ID             the device's UDID\n"
         "  --devices N           N devices with UDIDs ID-1 ... ID-N\n"
         "  --wifi                attached over Wi-Fi instead of USB\n"
         "  --network-address L   bsd (default) or linux: the layout of a\n"
         "                        Wi-Fi device's address in usbmuxd's answers\n"
         "  --unpaired            no pair record at start\n"
         "  --passcode            a passcode is set, the screen unlocked:\n"
         "                        a restart locks it until 'unlock'\n"
         "  --locked              a passcode is set and the screen locked:\n"
         "                        Pair is refused, services start\n"
         "  --locked-since-boot   not unlocked since it started: sessions\n"
         "                        start, services are refused (until\n"
         "                        'unlock')\n"
         "  --locked-refuses-afc  a locked screen refuses the file services\n"
         "                        too, as some iOS versions do\n"
         "  --value KEY=VALUE     a value of the default lockdown domain;\n"
         "                        KEY:TYPE=VALUE for an integer, real, bool\n"
         "                        or date (2026-01-31T12:00:00Z)\n"
         "  --product-version V   the same as --value ProductVersion=V\n"
         "  --state DIR           keep pair records and the BUID in DIR\n"
         "  --fault NAME[=ARG]    drop-after-bytes=N, reply-delay-ms=N,\n"
         "                        afc-error=OP:STATUS, stall-after=N,\n"
         "                        stop-reading-after=N, full-after-bytes=N,\n"
         "                        silent-tls,\n"
         "                        silent-service-tls, silent-mover,\n"
         "                        hostile-names, freeze-after-service-start,\n"
         "                        size-text=TEXT (every st_size is TEXT),\n"
         "                        refused-port=SERVICE (its port refuses\n"
         "                        connections),\n"
         "                        close-after-answer, refuse-in-flight,\n"
         "                        reorder-replies, trade-reply-numbers[=OP],\n"
         "                        info-padding=N and listing-padding=N (N\n"
         "                        NUL bytes end every file's information,\n"
         "                        every listing)\n"
         "  --link PROFILE        a phone's pace: usb2 (250 us latency each "
         "way,\n"
         "                        200 us per AFC request, 32 MB/s from the\n"
         "                        device, 22 MB/s to it) or none (default)\n"
         "  --link-latency-us N   latency each way, in microseconds\n"
         "  --device-cost-us N    what each AFC request costs the device\n"
         "  --link-from-device-bps N, --link-to-device-bps N\n"
         "                        bandwidth caps in bytes per second (0: "
         "none)\n"
         "  --idle-close SECONDS  close a lockdown connection idle this long\n"
         "                        (default 60, as a device does; 0: never)\n"
         "  --trust-dialog N|Ss   the trust alert answers N Pair requests (or\n"
         "                        for S seconds) with PairingDialogResponse-\n"
         "                        Pending before the user answers (default 1;\n"
         "                        0 trusts at once)\n"
         "  --trust-denied        the user answers \"Don't Trust\"\n"
         "  --mobile-uid UID      the uid that counts as afcd's user\n"
         "                        \"mobile\": files decide as theirs by the\n"
         "                        owner's bits, others' by the others' bits\n"
         "                        (default: the uid that runs this program)\n"
         "  --no-ssl              sessions without TLS\n"
         "  --service-tls NAME    the service NAME asks for TLS, as a\n"
         "                        phone's secure services do\n"
         "  --no-stdin            take no commands; run until a signal\n"
         "  --detached            devices start detached (use 'attach')\n"
         "  --verbose             log requests to standard error\n"
         "  --usb-testbed         recovery and DFU mode on a USB testbed\n"
         "  --usb-phones          also the phones in normal mode there, for a\n"
         "                        real usbmuxd daemon (implies --usb-testbed)\n"
         "                        (umockdev) that libusb hosts see; prints\n"
         "                        'env NAME=VALUE' lines before 'ready': the\n"
         "                        environment such a host must start with\n"
         "  --chip CPID:BDID[:ECID]  the chip outside normal mode, in hex\n"
         "                        (default 8010:08, an iPhone 7; the ECID\n"
         "                        is the device's UniqueChipID)\n"
         "Prints 'ready' when it accepts connections. Commands on standard\n"
         "input, one a line: attach|detach|lock|unlock|reboot|unpair|forget|\n"
         "forget-keys [UDID],\n"
         "afc-requests (the AFC requests served so far), services-waiting\n"
         "(services started that nobody connected to), quit; with\n"
         "--usb-testbed also usb-attach recovery|dfu [CHIP], usb-detach,\n"
         "usb-commands [ECID], usb-requests [ECID].\n";
}

ParsedOptions parse_options(const std::vector<std::string> &arguments) {
  ParsedOptions parsed;
  Options &o = parsed.options;
  auto fail = [&](const std::string &why) {
    parsed.outcome = ParsedOptions::Outcome::error;
    parsed.error = why;
    return parsed;
  };

  // The parser takes the words apart; what they mean is checked below, in
  // this program's own words. --help prints usage_text().
  CLI::App app("", "lumafex-vdevice");
  app.set_help_flag("--help");
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  const std::pair<const char *, bool *> switches[] = {
      {"--wifi", &o.wifi},
      {"--unpaired", &o.unpaired},
      {"--passcode", &o.passcode},
      {"--locked", &o.locked},
      {"--locked-refuses-afc", &o.locked_refuses_afc},
      {"--locked-since-boot", &o.locked_since_boot},
      {"--no-ssl", &o.no_ssl},
      {"--no-stdin", &o.no_stdin},
      {"--no-crash-reports", &o.no_crash_reports},
      {"--detached", &o.detached},
      {"--verbose", &o.verbose},
      {"--usb-testbed", &o.usb_testbed},
      {"--usb-phones", &o.usb_phones},
      {"--trust-denied", &o.trust_dialog.user_denies}};
  for (const auto &[name, target] : switches)
    app.add_flag(name, *target)->disable_flag_override();
  std::string afc_root, crash_root, crash_staging, state_dir, devices,
      idle_close, trust_dialog, network_address, chip;
  app.add_option("--socket", o.socket_path)->type_name("PATH");
  app.add_option("--afc-root", afc_root)->type_name("DIR");
  CLI::Option *crash_root_option =
      app.add_option("--crash-root", crash_root)->type_name("DIR");
  CLI::Option *crash_staging_option =
      app.add_option("--crash-staging", crash_staging)->type_name("DIR");
  std::string mover_delay, restart_time;
  CLI::Option *mover_delay_option =
      app.add_option("--mover-delay", mover_delay)->type_name("SECONDS");
  CLI::Option *restart_time_option =
      app.add_option("--restart-time", restart_time)->type_name("SECONDS");
  std::string syslog_file, apps_file;
  CLI::Option *syslog_option =
      app.add_option("--syslog", syslog_file)->type_name("FILE");
  CLI::Option *apps_option =
      app.add_option("--apps", apps_file)->type_name("FILE");
  app.add_option("--app", o.apps)
      ->type_name("ID[,NAME[,VERSION]]")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--allow-install", o.allow_install)->disable_flag_override();
  app.add_flag("--restrict-uninstall", o.restrict_uninstall)
      ->disable_flag_override();
  app.add_option("--udid", o.udid)->type_name("ID");
  CLI::Option *devices_option =
      app.add_option("--devices", devices)->type_name("N");
  CLI::Option *state_option =
      app.add_option("--state", state_dir)->type_name("DIR");
  CLI::Option *idle_close_option =
      app.add_option("--idle-close", idle_close)->type_name("SECONDS");
  CLI::Option *trust_dialog_option =
      app.add_option("--trust-dialog", trust_dialog)->type_name("N|Ss");
  CLI::Option *network_address_option =
      app.add_option("--network-address", network_address)->type_name("L");
  CLI::Option *chip_option =
      app.add_option("--chip", chip)->type_name("CPID:BDID[:ECID]");
  std::string mobile_uid;
  CLI::Option *mobile_uid_option =
      app.add_option("--mobile-uid", mobile_uid)->type_name("UID");
  // Values and faults count in the order given, whichever option gave them.
  std::vector<std::pair<bool, std::string>> values; // true: --product-version
  for (const bool product_version : {false, true})
    app.add_option_function<std::string>(
           product_version ? "--product-version" : "--value",
           [&values, product_version](const std::string &value) {
             values.emplace_back(product_version, value);
           })
        ->type_name(product_version ? "V" : "KEY=VALUE")
        ->trigger_on_parse()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  std::vector<std::string> tls_services;
  app.add_option("--service-tls", tls_services)
      ->type_name("NAME")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  std::string link_profile_name;
  CLI::Option *link_option =
      app.add_option("--link", link_profile_name)->type_name("PROFILE");
  // The parts of the link, each over what --link set.
  const std::pair<const char *, std::int64_t LinkTiming::*> link_parts[] = {
      {"--link-latency-us", &LinkTiming::latency_us},
      {"--device-cost-us", &LinkTiming::request_cost_us},
      {"--link-from-device-bps", &LinkTiming::from_device_bytes_per_second},
      {"--link-to-device-bps", &LinkTiming::to_device_bytes_per_second}};
  std::vector<std::pair<CLI::Option *, std::string>> link_values(
      std::size(link_parts));
  for (std::size_t i = 0; i < std::size(link_parts); ++i)
    link_values[i].first =
        app.add_option(link_parts[i].first, link_values[i].second)
            ->type_name("N");
  std::vector<std::string> faults;
  app.add_option("--fault", faults)
      ->type_name("NAME[=ARG]")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

  try {
    // The parser takes the words last one first.
    std::vector<std::string> words(arguments.rbegin(), arguments.rend());
    app.parse(words);
  } catch (const CLI::CallForHelp &) {
    parsed.outcome = ParsedOptions::Outcome::help;
    return parsed;
  } catch (const CLI::ParseError &error) {
    return fail(lumafex_common::parse_error_words(error));
  }

  o.afc_root = afc_root;
  if (crash_root_option->count() > 0)
    o.crash_root = std::filesystem::path(crash_root);
  if (crash_staging_option->count() > 0)
    o.crash_staging = std::filesystem::path(crash_staging);
  if (mover_delay_option->count() > 0 &&
      !parse_seconds(mover_delay, &o.mover_delay))
    return fail("--mover-delay expects seconds from 0 to 600, not '" +
                mover_delay + "'");
  if (restart_time_option->count() > 0 &&
      !parse_seconds(restart_time, &o.restart_time))
    return fail("--restart-time expects seconds from 0 to 600, not '" +
                restart_time + "'");
  if (syslog_option->count() > 0)
    o.syslog_file = std::filesystem::path(syslog_file);
  if (apps_option->count() > 0)
    o.apps_file = std::filesystem::path(apps_file);
  for (const std::string &spec : o.apps) {
    std::string why;
    if (!parse_app_spec(spec, &why))
      return fail(why);
  }
  if (state_option->count() > 0)
    o.state_dir = std::filesystem::path(state_dir);
  if (devices_option->count() > 0) {
    auto n = parse_number(devices, 1, 1000);
    if (!n)
      return fail("--devices expects a number from 1 to 1000, not '" + devices +
                  "'");
    o.devices = static_cast<int>(*n);
    o.numbered = true;
  }
  for (const auto &[product_version, value] : values) {
    ValueOverride entry;
    if (product_version) {
      entry = {"ProductVersion", value};
    } else {
      auto equals = value.find('=');
      if (equals == std::string::npos)
        return fail("--value expects KEY=VALUE, not '" + value + "'");
      entry = {value.substr(0, equals), value.substr(equals + 1)};
    }
    std::string why;
    if (!valid_override(entry, &why))
      return fail(why);
    o.values.push_back(entry);
  }
  if (idle_close_option->count() > 0) {
    auto n = parse_number(idle_close, 0, 86400);
    if (!n)
      return fail("--idle-close expects seconds from 0 to 86400, not '" +
                  idle_close + "'");
    o.idle_close_seconds = static_cast<int>(*n);
  }
  if (trust_dialog_option->count() > 0 &&
      !parse_trust_dialog(trust_dialog, &o.trust_dialog))
    return fail("--trust-dialog expects a number of requests or seconds "
                "ending in 's' (up to 3600), not '" +
                trust_dialog + "'");
  if (network_address_option->count() > 0) {
    if (network_address != "bsd" && network_address != "linux")
      return fail("--network-address expects bsd or linux, not '" +
                  network_address + "'");
    o.linux_network_address = network_address == "linux";
  }
  if (link_option->count() > 0) {
    auto profile = link_profile(link_profile_name);
    if (!profile)
      return fail("--link expects one of " + std::string(link_profile_names()) +
                  ", not '" + link_profile_name + "'");
    o.link = *profile;
  }
  for (std::size_t i = 0; i < std::size(link_parts); ++i) {
    if (link_values[i].first->count() == 0)
      continue;
    // Up to an hour of latency or cost, and any rate a link has.
    auto n = parse_number(link_values[i].second, 0, 4'000'000'000'000LL);
    if (!n)
      return fail(std::string(link_parts[i].first) +
                  " expects a whole number, not '" + link_values[i].second +
                  "'");
    o.link.*link_parts[i].second = *n;
  }
  for (const std::string &fault : faults) {
    std::string why;
    if (!parse_fault(fault, &o.faults, &why))
      return fail(why);
  }
  for (const std::string &service : tls_services) {
    if (!is_known_service(service))
      return fail("--service-tls: '" + service +
                  "' is not a service the device offers");
    o.tls_services.insert(service);
  }
  if (chip_option->count() > 0) {
    std::string why;
    auto identity = usb::parse_chip_identity(chip, &o.chip_ecid_given, &why);
    if (!identity)
      return fail("--chip: " + why);
    o.chip = *identity;
  }

  if (mobile_uid_option->count() > 0) {
    // (uid_t)-1 means "no uid" to the kernel, so it cannot be one.
    auto n = parse_number(mobile_uid, 0, 4294967294LL);
    if (!n)
      return fail("--mobile-uid expects a user ID from 0 to 4294967294, not '" +
                  mobile_uid + "'");
    o.mobile_uid = static_cast<uid_t>(*n);
  }

  if (o.socket_path.empty())
    return fail("--socket PATH is required");
  if (o.socket_path.size() > kMaxSocketPath)
    return fail("--socket path is longer than the " +
                std::to_string(kMaxSocketPath) +
                " bytes a UNIX socket address holds");
  if (o.afc_root.empty())
    return fail("--afc-root DIR is required");
  if (o.chip_ecid_given) {
    for (const ValueOverride &value : o.values)
      if (value.first.substr(0, value.first.find(':')) == "UniqueChipID")
        return fail("the ECID of --chip is the devices' UniqueChipID: give "
                    "one or the other");
    // Each device's is one more than the one before, and all are integers
    // that lockdown can carry.
    if (o.chip.ecid > static_cast<uint64_t>(LLONG_MAX) - o.devices)
      return fail("the ECID of --chip is too large");
  }
  for (const std::string &udid : device_udids(o)) {
    std::string why;
    if (!check_udid(udid, &why))
      return fail(why);
  }
  // Phones in normal mode on USB need the testbed.
  if (o.usb_phones)
    o.usb_testbed = true;
  parsed.outcome = ParsedOptions::Outcome::run;
  return parsed;
}

std::vector<std::string> device_udids(const Options &options) {
  if (!options.numbered)
    return {options.udid};
  std::vector<std::string> udids;
  for (int i = 1; i <= options.devices; ++i)
    udids.push_back(options.udid + "-" + std::to_string(i));
  return udids;
}

} // namespace lumafex_vdevice
