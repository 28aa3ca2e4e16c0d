#include "usb_bus_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumafex_vdevice::usb {
namespace {

constexpr char kModuleName[] = "lumafex-vdevice-usb.so";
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
  std::string module = program_directory() + "/" + kModuleName;
  // Kept loaded for the life of the process: the bus's code is in it.
  void *handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *why = ::dlerror();
    *error = "--usb-testbed needs umockdev (Debian: umockdev, libumockdev0) "
             "and " +
             module + ": " + (why ? why : "cannot load it");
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
