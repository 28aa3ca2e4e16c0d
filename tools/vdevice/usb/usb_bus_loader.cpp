// SPDX-License-Identifier: LGPL-2.1-or-later
#include "usb_bus_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace lumafex_vdevice::usb {
namespace {

constexpr char kModuleName[] = "lumafex-vdevice-usb.so";
// An installation keeps the module in LUMAFEX_VDEVICE_MODULE_DIR_FROM_PROGRAM
// (set by the build), relative to the program's own directory: from bin/ to
// lib/<arch>/lumafex-vdevice, so that the installed tree still works moved
// as a whole, under another prefix or unpacked into a scratch root.
constexpr char kPreloadLibrary[] = "libumockdev-preload.so.0";
// Set for the second start, so that a preload the dynamic loader ignored
// is reported instead of starting again and again.
constexpr char kRestartedMarker[] = "LUMAFEX_VDEVICE_PRELOAD_TRIED";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

std::string program_directory() {
  char path[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0)
    return ".";
  std::string text(path, static_cast<std::size_t>(length));
  std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

// The build tree keeps the module beside the program; an installation in
// its own directory under the library directory.
std::vector<std::string> module_candidates() {
  std::filesystem::path directory = program_directory();
  std::filesystem::path installed =
      directory / LUMAFEX_VDEVICE_MODULE_DIR_FROM_PROGRAM / kModuleName;
  return {(directory / kModuleName).string(),
          installed.lexically_normal().string()};
}

bool preloaded() {
  void *library = ::dlopen(kPreloadLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr)
    return false;
  ::dlclose(library);
  return true;
}

std::string appended(const char *list, const std::string &item,
                     const char *separator) {
  if (list == nullptr || *list == '\0')
    return item;
  return item + separator + list;
}

void restart_with_preload(char **argv, std::string *error) {
  ::setenv("LD_PRELOAD",
           appended(getenv("LD_PRELOAD"), kPreloadLibrary, " ").c_str(), 1);
  ::setenv(kRestartedMarker, "1", 1);
  // A sanitized build wants its runtime first among the libraries; with
  // the preload ahead of it, it still works, once told not to mind.
  if (kAddressSanitizer) {
    const char *options = getenv("ASAN_OPTIONS");
    std::string list = options && *options ? std::string(options) + ":" : "";
    ::setenv("ASAN_OPTIONS", (list + "verify_asan_link_order=0").c_str(), 1);
  }
  ::execv("/proc/self/exe", argv);
  *error = std::string("cannot start again with ") + kPreloadLibrary + ": " +
           std::strerror(errno);
}

} // namespace

std::unique_ptr<UsbBus> start_usb_testbed(char **argv, std::string *error) {
  std::vector<std::string> candidates = module_candidates();
  std::string module;
  for (const std::string &candidate : candidates) {
    if (::access(candidate.c_str(), F_OK) == 0) {
      module = candidate;
      break;
    }
  }
  if (module.empty()) {
    *error = std::string("--usb-testbed needs its module, which is neither "
                         "at ") +
             candidates[1] + " nor at " + candidates[0] +
             " (a build makes it where umockdev's development files are: "
             "Debian libumockdev-dev)";
    return nullptr;
  }
  // Kept loaded for the life of the process: the bus's code is in it.
  void *handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *why = ::dlerror();
    *error = "--usb-testbed needs umockdev (Debian: umockdev, libumockdev0): " +
             std::string(why ? why : "cannot load " + module);
    return nullptr;
  }
  auto make = reinterpret_cast<MakeUsbBus>(::dlsym(handle, kMakeUsbBusSymbol));
  if (make == nullptr) {
    *error = module + " has no " + kMakeUsbBusSymbol;
    return nullptr;
  }
  if (!preloaded()) {
    if (getenv(kRestartedMarker) != nullptr) {
      *error = std::string("--usb-testbed needs ") + kPreloadLibrary +
               " (Debian: umockdev), which could not be preloaded";
      return nullptr;
    }
    restart_with_preload(argv, error);
    return nullptr;
  }
  ::unsetenv(kRestartedMarker);
  return std::unique_ptr<UsbBus>(make(error));
}

} // namespace lumafex_vdevice::usb
