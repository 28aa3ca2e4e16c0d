// SPDX-License-Identifier: LGPL-2.1-or-later
#include "crash_samples.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <utime.h>

namespace lumafex_vdevice {

namespace {

struct Sample {
  const char *kind; // the name's start, as the phone names its reports
  const char *suffix;
  int days_ago;
  const char *bug_type;
  const char *process;
};

// Old enough that none is news to a host that looks for recent ones.
constexpr Sample kSamples[] = {
    {"JetsamEvent", ".ips", 12, "298", "kernel"},
    {"Notebook", ".ips", 9, "309", "Notebook"},
    {"Analytics", ".ips.ca.synced", 8, "211", "analyticsd"},
};

} // namespace

bool write_sample_crash_reports(const std::filesystem::path &root,
                                std::string *error) {
  const std::time_t now = std::time(nullptr);
  for (const Sample &sample : kSamples) {
    std::time_t when = now - static_cast<std::time_t>(sample.days_ago) * 86400;
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    char shown[32];
    std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M:%S.00 %z", &local);
    std::filesystem::path file =
        root / (std::string(sample.kind) + "-" + stamp + sample.suffix);
    {
      std::ofstream out(file);
      out << "{\"bug_type\":\"" << sample.bug_type << "\",\"timestamp\":\""
          << shown << "\",\"os_version\":\"iPhone OS 15.8.3 (19H386)\","
          << "\"name\":\"" << sample.process << "\"}\n"
          << "{\n  \"procName\" : \"" << sample.process << "\"\n}\n";
      if (!out) {
        *error = "cannot write " + file.string() + ": " + std::strerror(errno);
        return false;
      }
    }
    struct utimbuf times {when, when};
    ::utime(file.c_str(), &times);
  }
  return true;
}

} // namespace lumafex_vdevice
