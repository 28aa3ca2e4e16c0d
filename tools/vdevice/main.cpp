// SPDX-License-Identifier: LGPL-2.1-or-later
// lumafex-vdevice: simulated devices behind a usbmuxd-compatible socket, so
// the library, its tools and libimobiledevice's own tools run without
// hardware. See usage_text() for the command line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

#include "commands.h"
#include "crash_samples.h"
#include "device_model.h"
#include "lockdown_domains.h"
#include "log.h"
#include "net/freeze.h"
#include "net/unique_fd.h"
#include "options.h"
#include "pair_records.h"
#include "pairing.h"
#include "plist_codec.h"
#include "runtime.h"
#include "services/phone_services.h"
#include "state_dir.h"
#include "trust_notifications.h"
#include "usb/usb_bus_loader.h"
#include "usb/usb_side.h"
#include "usbmux_protocol.h"
#include "usbmux_server.h"
#include "wifi.h"

namespace lumafex_vdevice {
namespace {

constexpr int kExitBadOptions = 2;
// --usb-testbed was asked for where it cannot be had (no umockdev).
constexpr int kExitNoUsbTestbed = 3;
constexpr std::size_t kMaxCommandLine = 64 * 1024;

int fail(int code, const std::string &message) {
  std::fprintf(stderr, "lumafex-vdevice: %s\n", message.c_str());
  if (code == kExitBadOptions)
    std::fprintf(stderr, "Try 'lumafex-vdevice --help'.\n");
  return code;
}

bool is_existing_directory(const std::filesystem::path &path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// A crash root or app containers made here are removed again at the end,
// whatever the hosts put into them.
class TemporaryDirectory {
public:
  bool make(const std::string &kind) {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") +
                          "/lumafex-vdevice-" + kind + ".XXXXXX";
    if (!::mkdtemp(pattern.data()))
      return false;
    path_ = pattern;
    return true;
  }
  ~TemporaryDirectory() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

std::string memory_file(const std::string &udid) {
  return "devices/" + udid + ".plist";
}

// The device half of the state: its key, the hosts it trusts and the
// certificates of those pairings ("PairingCertificates": HostID -> dict).
void load_device_memory(const StateDirectory &state, DeviceSetup *setup) {
  auto bytes = state.read(memory_file(setup->udid));
  if (!bytes)
    return;
  auto memory = plist::parse_xml(*bytes);
  if (!memory || !memory->is(plist::Type::dict))
    return;
  if (const plist::Value *key = memory->find("DevicePrivateKey"))
    if (key->is(plist::Type::data))
      setup->stored_key_pem = key->text();
  if (const plist::Value *hosts = memory->find("TrustedHostIDs"))
    if (hosts->is(plist::Type::array))
      for (const plist::Value &host : hosts->items())
        if (host.is(plist::Type::string))
          setup->trusted_hosts.push_back(host.text());
  if (const plist::Value *kept = memory->find("PairingCertificates"))
    if (kept->is(plist::Type::dict))
      for (std::size_t i = 0; i < kept->keys().size(); ++i)
        setup->certificates[kept->keys()[i]] =
            certificates_of_record(kept->items()[i]);
}

void save_device_memory(const StateDirectory &state, const std::string &udid,
                        const std::string &key_pem,
                        const std::vector<std::string> &trusted,
                        const PairingCertificatesByHost &certificates) {
  plist::Value memory;
  if (!key_pem.empty())
    memory.set("DevicePrivateKey", plist::Value::data(key_pem));
  plist::Value hosts = plist::Value::array();
  for (const std::string &host : trusted)
    hosts.push(plist::Value::string(host));
  memory.set("TrustedHostIDs", std::move(hosts));
  plist::Value kept;
  for (const auto &[host_id, pem] : certificates) {
    plist::Value entry;
    entry.set("DeviceCertificate", plist::Value::data(pem.device));
    entry.set("HostCertificate", plist::Value::data(pem.host));
    entry.set("RootCertificate", plist::Value::data(pem.root));
    kept.set(host_id, std::move(entry));
  }
  memory.set("PairingCertificates", std::move(kept));
  if (!state.write(memory_file(udid), plist::to_xml(memory)))
    log_line("cannot write the state of " + udid);
}

// Reads commands until quit, end of input or a signal to end (SIGCONT
// thaws a frozen device instead).
void command_loop(int signal_fd, bool read_stdin, DeviceModel &model,
                  PairRecordStore &records, UsbSide *usb) {
  std::string pending;
  auto run_line = [&](std::string line) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    auto outcome = run_command(model, records, usb, line);
    if (!outcome)
      return false;
    std::printf("%s\n", outcome->reply.c_str());
    std::fflush(stdout);
    return outcome->quit;
  };
  for (;;) {
    pollfd watched[2] = {{signal_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(watched, read_stdin ? 2 : 1, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (watched[0].revents != 0) {
      signalfd_siginfo info{};
      // Another thread may have taken the signal since the poll (a SIGCONT
      // a library's thread does not block): then there is none to read.
      if (::read(signal_fd, &info, sizeof info) != sizeof info)
        continue;
      if (info.ssi_signo == SIGCONT) {
        // What lets a stopped device run on also thaws a frozen one.
        thaw();
        continue;
      }
      return;
    }
    if (!read_stdin || watched[1].revents == 0)
      continue;
    char chunk[4096];
    ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      if (!pending.empty())
        run_line(pending);
      return; // end of input ends the program
    }
    pending.append(chunk, static_cast<std::size_t>(got));
    std::size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (run_line(line))
        return;
    }
    if (pending.size() > kMaxCommandLine) {
      pending.clear();
      std::printf("error: command line too long\n");
      std::fflush(stdout);
    }
  }
}

// The lines of --syslog FILE, which every syslog client gets first.
bool read_syslog_file(const std::filesystem::path &path,
                      std::vector<std::string> *lines, std::string *error) {
  constexpr std::uintmax_t kMaxSyslogFile = 64 << 20;
  std::error_code size_error;
  std::uintmax_t size = std::filesystem::file_size(path, size_error);
  std::ifstream in(path, std::ios::binary);
  if (size_error || !in) {
    *error = "--syslog " + path.string() + ": cannot read it";
    return false;
  }
  if (size > kMaxSyslogFile) {
    *error = "--syslog " + path.string() + " is larger than 64 MiB";
    return false;
  }
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines->push_back(std::move(line));
  }
  return true;
}

// The apps of --apps and --app, or a phone's defaults when neither is
// given; containers without a folder of their own go under `scratch`.
bool install_apps(const Options &o, const std::filesystem::path &scratch,
                  AppCatalog &catalog, std::string *error) {
  std::vector<App> apps;
  if (o.apps_file) {
    auto loaded = load_apps(*o.apps_file, scratch, error);
    if (!loaded)
      return false;
    apps = std::move(*loaded);
  }
  for (const std::string &text : o.apps) {
    auto spec = parse_app_spec(text, error);
    auto container =
        spec ? make_container(scratch, spec->bundle_id, error) : std::nullopt;
    if (!container)
      return false;
    apps.push_back(App{app_attributes(*spec, true), *container});
  }
  if (!o.apps_file && o.apps.empty()) {
    auto defaults = default_apps(scratch, error);
    if (!defaults)
      return false;
    apps = std::move(*defaults);
  }
  for (App &app : apps)
    catalog.install(std::move(app));
  return true;
}

// Who each device is in recovery and DFU mode: the chip of --chip (an
// iPhone 7's by default), its UniqueChipID as the ECID, and its serial.
std::vector<PhoneIdentity>
phone_identities(const Options &o, const std::vector<DeviceSetup> &setups) {
  std::vector<PhoneIdentity> phones;
  for (const DeviceSetup &setup : setups) {
    PhoneIdentity phone;
    phone.chip = o.chip;
    phone.chip.ecid = static_cast<uint64_t>(
        setup.values.find_integer("UniqueChipID").value_or(0));
    if (const std::string *serial = setup.values.find_string("SerialNumber"))
      phone.serial_number = *serial;
    phones.push_back(phone);
  }
  return phones;
}

int run(const Options &o, std::unique_ptr<usb::UsbBus> usb_bus) {
  set_verbose(o.verbose);
  if (!is_existing_directory(o.afc_root))
    return fail(kExitBadOptions,
                "--afc-root " + o.afc_root.string() + " is not a directory");
  TemporaryDirectory made_crash_root;
  std::filesystem::path crash_root;
  if (o.crash_root) {
    if (!is_existing_directory(*o.crash_root))
      return fail(kExitBadOptions, "--crash-root " + o.crash_root->string() +
                                       " is not a directory");
    crash_root = *o.crash_root;
  } else {
    if (!made_crash_root.make("crash"))
      return fail(1, std::string("cannot make a crash root: ") +
                         std::strerror(errno));
    crash_root = made_crash_root.path();
    std::string error;
    if (!o.no_crash_reports && !write_sample_crash_reports(crash_root, &error))
      return fail(1, error);
  }
  if (o.crash_staging && !is_existing_directory(*o.crash_staging))
    return fail(kExitBadOptions, "--crash-staging " +
                                     o.crash_staging->string() +
                                     " is not a directory");

  // Signals are taken from a descriptor by the command loop; every thread
  // started below inherits the mask. A blocked SIGCONT still lets a
  // stopped process run on.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t taken_signals;
  sigemptyset(&taken_signals);
  sigaddset(&taken_signals, SIGINT);
  sigaddset(&taken_signals, SIGTERM);
  sigaddset(&taken_signals, SIGCONT);
  pthread_sigmask(SIG_BLOCK, &taken_signals, nullptr);
  UniqueFd signal_fd(::signalfd(-1, &taken_signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signal_fd.valid())
    return fail(1, std::string("signalfd: ") + std::strerror(errno));

  std::optional<StateDirectory> state;
  if (o.state_dir) {
    std::string error;
    state = StateDirectory::open(*o.state_dir, &error);
    if (!state)
      return fail(1, error);
  }
  PairRecordStore records(state ? &*state : nullptr);
  {
    std::string error;
    if (!records.load(&error))
      return fail(1, error);
  }
  HostIdentity host;

  std::vector<std::string> udids = device_udids(o);
  std::vector<DeviceSetup> setups;
  for (std::size_t i = 0; i < udids.size(); ++i) {
    DeviceSetup setup;
    setup.udid = udids[i];
    setup.link = o.wifi ? LinkType::network : LinkType::usb;
    setup.passcode = o.passcode;
    setup.locked = o.locked;
    setup.locked_since_boot = o.locked_since_boot;
    std::string error;
    std::vector<ValueOverride> overrides = o.values;
    if (o.chip_ecid_given)
      overrides.push_back({"UniqueChipID", std::to_string(o.chip.ecid + i)});
    auto values =
        compose_default_domain(setup.udid, i, udids.size(), overrides, &error);
    if (!values)
      return fail(kExitBadOptions, error);
    setup.values = std::move(*values);
    if (state)
      load_device_memory(*state, &setup);
    if (o.unpaired) {
      setup.trusted_hosts.clear();
      setup.certificates.clear();
      records.remove(setup.udid);
      if (state)
        save_device_memory(*state, setup.udid, setup.stored_key_pem, {}, {});
    } else if (!records.read(setup.udid)) {
      setup.initial_pairing_pending = true;
      setup.trusted_hosts.push_back(host.host_id());
    }
    setups.push_back(std::move(setup));
  }

  DeviceMemorySaver saver;
  if (state) {
    const StateDirectory *dir = &*state;
    saver = [dir](const std::string &udid, const std::string &key_pem,
                  const std::vector<std::string> &trusted,
                  const PairingCertificatesByHost &certificates) {
      save_device_memory(*dir, udid, key_pem, trusted, certificates);
    };
  }
  if (o.linux_network_address)
    use_linux_network_address();
  std::vector<PhoneIdentity> phones = phone_identities(o, setups);
  DeviceModel model(std::move(setups), saver);
  std::unique_ptr<UsbSide> usb;
  if (usb_bus) {
    usb = std::make_unique<UsbSide>(std::move(usb_bus), model, phones);
    model.set_recovery_observer(usb.get());
  }
  std::vector<std::string> recorded_syslog;
  if (o.syslog_file) {
    std::string error;
    if (!read_syslog_file(*o.syslog_file, &recorded_syslog, &error))
      return fail(kExitBadOptions, error);
  }
  PhoneServices phone_services(std::move(recorded_syslog));
  TemporaryDirectory app_containers;
  if (!app_containers.make("apps"))
    return fail(1, std::string("cannot make a folder for app containers: ") +
                       std::strerror(errno));
  {
    std::string error;
    if (!install_apps(o, app_containers.path(), phone_services.apps, &error))
      return fail(kExitBadOptions, error);
  }
  phone_services.install_policy.allow_install = o.allow_install;
  phone_services.install_policy.restrict_uninstall = o.restrict_uninstall;
  phone_services.install_policy.package_root = o.afc_root;
  if (o.mobile_uid)
    phone_services.install_policy.mobile_uid = *o.mobile_uid;
  phone_services.install_policy.scratch = app_containers.path();
  PhoneActivity activity(model, phone_services);
  post_trust_answers(phone_services.notifications, model, o.trust_dialog,
                     phone_services.restarts);
  Workers workers;
  ServiceConfig config;
  config.afc_root = o.afc_root;
  config.crash_root = crash_root;
  if (o.crash_staging)
    config.crash_staging = *o.crash_staging;
  config.mover_delay = o.mover_delay;
  config.restart_time = o.restart_time;
  config.faults = o.faults;
  config.faults.request_cost_us = o.link.request_cost_us;
  config.link = o.link;
  if (o.mobile_uid)
    config.mobile_uid = *o.mobile_uid;
  config.lockdown.session_ssl = !o.no_ssl;
  config.lockdown.silent_tls = o.faults.silent_tls;
  config.lockdown.tls_services = o.tls_services;
  config.lockdown.freeze_after_service_start =
      o.faults.freeze_after_service_start;
  config.lockdown.close_after_answer = o.faults.close_after_answer;
  config.lockdown.refused_port_service = o.faults.refused_port_service;
  config.lockdown.data_root = o.afc_root;
  config.lockdown.idle_close_seconds = o.idle_close_seconds;
  config.lockdown.trust_dialog = o.trust_dialog;
  config.lockdown.lock_refuses_file_services = o.locked_refuses_afc;
  config.lockdown.activity = &activity;
  Runtime runtime{model, workers, config, nullptr, &phone_services};
  std::unique_ptr<WifiLinks> wifi;
  if (o.wifi) {
    wifi = std::make_unique<WifiLinks>(runtime);
    runtime.wifi = wifi.get();
    model.set_link_observer(wifi.get());
  } else if (usb && o.usb_phones) {
    // Phones on a cable are on the USB bus in normal mode too.
    usb->serve_phones(runtime);
    model.set_link_observer(usb.get());
  }

  UsbmuxServer server(runtime, records, host);
  {
    std::string error;
    if (!server.bind(o.socket_path, &error))
      return fail(1, error);
  }
  if (!o.detached) {
    for (std::size_t i = 0; i < model.size(); ++i) {
      if (!model.attach(model.at(i))) {
        server.stop();
        model.shut_down();
        return fail(1, "cannot attach " + model.at(i).udid() +
                           " (no loopback address to listen on)");
      }
    }
  }
  server.start();
  if (usb)
    for (const auto &[name, value] : usb->host_environment())
      std::printf("env %s=%s\n", name.c_str(), value.c_str());
  std::printf("ready\n");
  std::fflush(stdout);

  command_loop(signal_fd.get(), !o.no_stdin, model, records, usb.get());

  server.stop();
  if (usb)
    usb->shut_down();
  model.shut_down();
  // Threads a freeze holds must run to their end before they can be
  // joined; their connections are shut down by now.
  thaw();
  workers.stop_and_join();
  return 0;
}

} // namespace
} // namespace lumafex_vdevice

int main(int argc, char **argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  lumafex_vdevice::ParsedOptions parsed =
      lumafex_vdevice::parse_options(arguments);
  switch (parsed.outcome) {
  case lumafex_vdevice::ParsedOptions::Outcome::help:
    std::fputs(lumafex_vdevice::usage_text().c_str(), stdout);
    return 0;
  case lumafex_vdevice::ParsedOptions::Outcome::error:
    return lumafex_vdevice::fail(lumafex_vdevice::kExitBadOptions,
                                 parsed.error);
  case lumafex_vdevice::ParsedOptions::Outcome::run:
    break;
  }
  std::unique_ptr<lumafex_vdevice::usb::UsbBus> usb_bus;
  if (parsed.options.usb_testbed) {
    std::string error;
    usb_bus = lumafex_vdevice::usb::start_usb_testbed(argv, &error);
    if (!usb_bus)
      return lumafex_vdevice::fail(lumafex_vdevice::kExitNoUsbTestbed, error);
  }
  try {
    return lumafex_vdevice::run(parsed.options, std::move(usb_bus));
  } catch (const std::exception &error) {
    return lumafex_vdevice::fail(1, error.what());
  }
}
