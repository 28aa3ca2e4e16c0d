// SPDX-License-Identifier: LGPL-2.1-or-later
// A hostile host: every export called with null, empty, 100 KB and
// non-UTF-8 arguments, and the tree copies given symbolic links on either
// side that lead out of their roots, against a virtual device, each case in
// a process of its own (this program, run again with --case) so that a
// crash is reported and does not hide the next case.
//
// The device's tree holds a directory whose name is unique to this run (the
// canary). After every case the places a stray write would land (the file
// system's root, the working directory, the scratch directory around the
// local destinations) are searched for that name; a copy found there fails
// the case and is removed.
//
// Only the public headers and the shared library are used, as a host would
// use them. Usage: lumafex_hostile_host PATH-OF-lumafex-vdevice
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Lumafex.h"
#include "LumafexRunLoop.h"

namespace {

// ---- The bad arguments ------------------------------------------------------

const std::string kHundredKiB(100 * 1024, 'a');
const std::string kHundredKiBPath = "/" + std::string(100 * 1024 - 1, 'a');
const std::string kHundredKiBDigits(100 * 1024, '7');
// Not UTF-8: a lone continuation byte, an overlong "/", bytes never valid.
const char kNotUtf8[] = "\x80\xc0\xaf\xfe\xff";

// ---- What every case may use ---------------------------------------------

struct Scratch {
  std::string root;    // the scratch directory; nothing may appear here
  std::string served;  // served as the device's AFC root
  std::string local;   // where local destinations go
  std::string cwd;     // the cases' working directory
  std::string canary;  // the unique name in the device's tree
  std::string vdevice; // the virtual device's program
};

Scratch scratch;

// The device's tree is /tree/<canary>/f.txt: whatever a stray copy of it
// makes, it makes under the canary's name.
const char kTreeFileContents[] = "contents of f.txt\n";
std::string tree_file() { return "/tree/" + scratch.canary + "/f.txt"; }

std::string local_path(const std::string &name) {
  return scratch.local + "/" + name;
}

bool write_file(const std::string &path, const std::string &contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
  return static_cast<bool>(out);
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string &path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

void remove_tree(const std::string &path) {
  nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// The names in a local directory, "." and ".." left out, sorted.
std::vector<std::string> entry_names(const std::string &directory) {
  std::vector<std::string> names;
  if (DIR *listing = opendir(directory.c_str())) {
    while (const dirent *entry = readdir(listing))
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
        names.push_back(entry->d_name);
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A Unix socket bound at `path`, listening; -1 when it cannot be made.
int bound_socket(const std::string &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return -1;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  if (listener < 0)
    return -1;
  if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) !=
          0 ||
      listen(listener, 1) != 0) {
    close(listener);
    return -1;
  }
  return listener;
}

// ---- The device, in the case's own process ---------------------------------

// device_connect runs on a thread of its own; the first attached device is
// kept here.
class AttachedDevice {
public:
  AttachedDevice() {
    thread_ = std::thread([this] {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        loop_ = CFRunLoopGetCurrent();
      }
      device_connect(&AttachedDevice::on_event);
    });
  }
  ~AttachedDevice() {
    CFRunLoopRef loop;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return loop_ != nullptr; });
      loop = loop_;
    }
    CFRunLoopStop(loop);
    thread_.join();
  }

  // The device, or null when none attached within a minute.
  void *wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60),
                      [] { return device_ != nullptr; });
    return device_;
  }

private:
  static int on_event(int event, void *device) {
    if (event != EVENT_DEVICE_CONNECT)
      return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (device_ == nullptr)
      device_ = device;
    changed_.notify_all();
    return 0;
  }

  static std::mutex mutex_;
  static std::condition_variable changed_;
  static void *device_;
  CFRunLoopRef loop_ = nullptr;
  std::thread thread_;
};

std::mutex AttachedDevice::mutex_;
std::condition_variable AttachedDevice::changed_;
void *AttachedDevice::device_ = nullptr;

// What a case gets: nothing, the device, or connections to its services.
enum class Needs { nothing, device, connections };

struct Handles {
  void *device = nullptr;
  void *afc = nullptr;
  void *crash = nullptr;
};

// ---- Checking -------------------------------------------------------------

// A figure of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
long status_kib(const std::string &key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, key.size() + 1, key + ":") == 0)
      return strtol(line.c_str() + key.size() + 1, nullptr, 10);
  return -1;
}

// How far this process's resident memory rose above where it stood while
// `work` ran, at its peak, in MiB; -1 when the kernel cannot tell.
double peak_growth_mib(const std::function<void()> &work) {
  // Writing "5" sets the peak (VmHWM) back to what is resident now.
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  const long before = status_kib("VmRSS");
  if (before < 0 || status_kib("VmHWM") > before + 1024)
    return -1;
  work();
  const long peak = status_kib("VmHWM");
  return peak < 0 ? -1 : (peak - before) / 1024.0;
}

int failures_in_case = 0;

void check(bool holds, const char *what, int line) {
  if (holds)
    return;
  ++failures_in_case;
  fprintf(stderr, "    line %d: %s\n", line, what);
}
#define CHECK(condition) check((condition), #condition, __LINE__)

// The device's tree is as it was: no case may remove or change it.
void check_device_tree() {
  CHECK(read_file(scratch.served + tree_file()) == kTreeFileContents);
}

// ---- The cases -----------------------------------------------------------

using CaseBody = std::function<void(const Handles &)>;

struct Case {
  const char *name;
  Needs needs;
  CaseBody run;
  // When given, the case has a virtual device of its own that misbehaves
  // so (each a --fault argument).
  std::vector<std::string> faults = {};
};

std::vector<Case> portability_cases() {
  return {
      {"strcpy_s", Needs::nothing,
       [](const Handles &) {
         char buffer[16] = "kept";
         CHECK(strcpy_s(nullptr, 16, "x") == 3);
         CHECK(strcpy_s(buffer, 16, nullptr) == 3);
         CHECK(strcpy_s(buffer, 16, kHundredKiB.c_str()) == 1);
         CHECK(strcmp(buffer, "kept") == 0);
         CHECK(strcpy_s(buffer, 16, kNotUtf8) == 0);
         CHECK(strcmp(buffer, kNotUtf8) == 0);
         CHECK(strcpy_s(buffer, 16, "") == 0 && buffer[0] == '\0');
         CHECK(strcpy_s(buffer, 0, "") == 1);
       }},
      {"strcat_s", Needs::nothing,
       [](const Handles &) {
         char buffer[16] = "ab";
         CHECK(strcat_s(nullptr, 16, "x") == 3);
         CHECK(strcat_s(buffer, 16, nullptr) == 3);
         CHECK(strcat_s(buffer, 16, kHundredKiB.c_str()) == 1);
         CHECK(strcat_s(buffer, 16, "") == 0 && strcmp(buffer, "ab") == 0);
         CHECK(strcat_s(buffer, 16, kNotUtf8) == 0);
         char unterminated[4] = {'a', 'b', 'c', 'd'};
         CHECK(strcat_s(unterminated, 4, "x") == 1);
       }},
      {"memcpy_s", Needs::nothing,
       [](const Handles &) {
         char buffer[16] = "kept";
         CHECK(memcpy_s(nullptr, 16, "x", 1) == 3);
         CHECK(memcpy_s(buffer, 16, nullptr, 1) == 3);
         CHECK(memcpy_s(buffer, 16, kHundredKiB.data(),
                        static_cast<int>(kHundredKiB.size())) == 1);
         CHECK(memcpy_s(buffer, 16, "x", -1) == 1);
         CHECK(strcmp(buffer, "kept") == 0);
         CHECK(memcpy_s(buffer + 1, 15, buffer, 4) == 0);
         CHECK(memcmp(buffer, "kkept", 5) == 0);
       }},
      {"number_text", Needs::nothing,
       [](const Handles &) {
         char buffer[8] = "kept";
         CHECK(_itoa_s(5, nullptr, 8, 10) == 3);
         CHECK(_i64toa_s(5, nullptr, 8, 10) == 3);
         CHECK(_itoa_s(-1, buffer, 8, 10) == 1);
         CHECK(_i64toa_s(LLONG_MIN, buffer, 8, 2) == 1);
         CHECK(_itoa_s(5, buffer, 8, 0) == 1 && _itoa_s(5, buffer, 8, 99) == 1);
         CHECK(strcmp(buffer, "kept") == 0);
         CHECK(_atoi64(nullptr) == 0);
         CHECK(_atoi64("") == 0);
         CHECK(_atoi64(kHundredKiBDigits.c_str()) == LLONG_MAX);
         CHECK(_atoi64(kNotUtf8) == 0);
         CHECK(bittest(1, -1) == 0 && bittest(1, 32) == 0 &&
               bittest(1u << 31, 31) == 1);
       }},
      {"fopen_s", Needs::nothing,
       [](const Handles &) {
         FILE *const untouched = reinterpret_cast<FILE *>(0x1);
         FILE *stream = untouched;
         CHECK(fopen_s(nullptr, "x", "r") == 3);
         CHECK(fopen_s(&stream, nullptr, "r") == 3 && stream == untouched);
         CHECK(fopen_s(&stream, "x", nullptr) == 3 && stream == untouched);
         CHECK(fopen_s(&stream, "", "r") == 2 && stream == nullptr);
         stream = untouched;
         CHECK(fopen_s(&stream, kHundredKiBPath.c_str(), "r") == 1 &&
               stream == nullptr);
         const std::string odd = local_path(kNotUtf8);
         CHECK(fopen_s(&stream, odd.c_str(), "w") == 0 && stream != nullptr);
         if (stream != nullptr)
           fclose(stream);
         CHECK(exists(odd));
         remove(odd.c_str());
       }},
      {"code_convert", Needs::nothing,
       [](const Handles &) {
         char utf8[] = "utf-8", gb2312[] = "gb2312", bogus[] = "no-such-set";
         std::string big = kHundredKiB;
         std::vector<char> out(big.size() + 1, 'x');
         const int room = static_cast<int>(out.size());
         CHECK(code_convert(nullptr, gb2312, big.data(), 3, out.data(), room) ==
               -1);
         CHECK(code_convert(utf8, nullptr, big.data(), 3, out.data(), room) ==
               -1);
         CHECK(code_convert(bogus, gb2312, big.data(), 3, out.data(), room) ==
               -1);
         CHECK(code_convert(utf8, gb2312, nullptr, 3, out.data(), room) == -1);
         CHECK(code_convert(utf8, gb2312, big.data(), 3, nullptr, room) == -1);
         CHECK(code_convert(utf8, gb2312, big.data(), -1, out.data(), room) ==
               -1);
         CHECK(code_convert(utf8, gb2312, big.data(), 3, out.data(), 0) == -1);
         CHECK(code_convert(utf8, gb2312, big.data(),
                            static_cast<int>(big.size()), out.data(),
                            room) == 0 &&
               std::string(out.data()) == big);
         // Filling every byte leaves no room for the terminator.
         CHECK(code_convert(utf8, gb2312, big.data(),
                            static_cast<int>(big.size()), out.data(),
                            room - 1) == -1);
         char odd[sizeof kNotUtf8];
         memcpy(odd, kNotUtf8, sizeof odd);
         CHECK(code_convert(utf8, gb2312, odd, sizeof odd - 1, out.data(),
                            room) == -1);
         char empty[] = "";
         CHECK(code_convert(utf8, gb2312, empty, 0, out.data(), room) == 0 &&
               out[0] == '\0');
       }},
      {"Utf8ToAnsi_AnsiToUtf8", Needs::nothing,
       [](const Handles &) {
         char *const untouched = reinterpret_cast<char *>(0x1);
         for (auto convert : {Utf8ToAnsi, AnsiToUtf8}) {
           char *result = untouched;
           CHECK(convert(nullptr, result) == -1 && result == untouched);
           CHECK(convert(kNotUtf8, result) == -1 && result == untouched);
           CHECK(convert("", result) == 0 && result != untouched &&
                 strcmp(result, "") == 0);
           if (result != untouched)
             free(result);
           result = untouched;
           CHECK(convert(kHundredKiB.c_str(), result) == 0 &&
                 result != untouched && kHundredKiB == result);
           if (result != untouched)
             free(result);
         }
       }},
      {"A_TO_W", Needs::nothing,
       [](const Handles &) {
         setenv("LC_ALL", "C.UTF-8", 1);
         CHECK(A_TO_W(nullptr).empty());
         CHECK(A_TO_W("").empty());
         CHECK(A_TO_W(kHundredKiB.c_str()).size() == kHundredKiB.size());
         CHECK(A_TO_W(kNotUtf8).empty());
       }},
  };
}

std::vector<Case> device_cases() {
  return {
      {"device_functions_with_null_references", Needs::nothing,
       [](const Handles &) {
         CHECK(IOSConnect(nullptr) == -1);
         CHECK(IsWiFiConnect(nullptr) == 0);
         const char *keys[] = {"DeviceName", nullptr};
         char *values[] = {nullptr, nullptr};
         CHECK(GetDeviceInfo(nullptr, keys, values) == 0 &&
               values[0] == nullptr);
         FreeDeviceInfo(nullptr);
         FreeDeviceInfo(values);
         CHECK(intorecovery(nullptr) != 0);
         CHECK(outrecovery(nullptr) != 0);
         char product[16] = "kept";
         CHECK(GetOtherModeProductType(nullptr, EVENT_DFU_CONNECT, product) ==
               -1);
         CHECK(GetOtherModeProductType(nullptr, EVENT_RECOVERY_CONNECT,
                                       nullptr) == -1);
         CHECK(strcmp(product, "kept") == 0);
         int status = 12345;
         CHECK(AFCCreateManager(nullptr, &status) == nullptr &&
               status == 12345);
         CHECK(CRASHCreateManager(nullptr, nullptr) == nullptr);
         AFCDeleteManager(nullptr);
       }},
      {"notification_handlers_with_null_records", Needs::nothing,
       [](const Handles &) {
         notification(nullptr);
         am_dfuconnect(nullptr);
         am_dfudisconnect(nullptr);
         am_recoveryconnect(nullptr);
         am_recoverydisconnect(nullptr);
       }},
      {"GetDeviceInfo_with_bad_keys", Needs::device,
       [](const Handles &handles) {
         CHECK(GetDeviceInfo(handles.device, nullptr, nullptr) == 0);
         const char *keys[] = {"", kHundredKiB.c_str(), kNotUtf8, "DeviceName",
                               nullptr};
         char *values[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
         CHECK(GetDeviceInfo(handles.device, keys, values) == 0);
         CHECK(values[0] == nullptr && values[1] == nullptr &&
               values[2] == nullptr);
         CHECK(values[3] != nullptr);
         FreeDeviceInfo(values);
         const char *none[] = {nullptr};
         CHECK(GetDeviceInfo(handles.device, none, values) == 0);
       }},
  };
}

std::vector<Case> file_cases() {
  return {
      {"AFCGetFileInfoEx", Needs::connections,
       [](const Handles &h) {
         AFCFileInfo_t info;
         CHECK(AFCGetFileInfoEx(nullptr, "/tree", &info) == -1);
         CHECK(AFCGetFileInfoEx(h.afc, nullptr, &info) == -1);
         CHECK(AFCGetFileInfoEx(h.afc, "/tree", nullptr) == -1);
         CHECK(AFCGetFileInfoEx(h.afc, kNotUtf8, &info) != 0);
         // The empty device path names the top of the tree.
         CHECK(AFCGetFileInfoEx(h.afc, "", &info) == 0 &&
               strcmp(info.ifmt, "S_IFDIR") == 0);
         // Last: a device may end the connection over a path this long.
         CHECK(AFCGetFileInfoEx(h.afc, kHundredKiBPath.c_str(), &info) != 0);
       }},
      {"AFCGetFile", Needs::connections,
       [](const Handles &h) {
         for (const char *destination : {static_cast<const char *>(nullptr), "",
                                         "/", kHundredKiBPath.c_str()})
           CHECK(AFCGetFile(h.afc, tree_file().c_str(), destination, nullptr,
                            nullptr) == -1);
         const std::string copy = local_path("copy");
         CHECK(AFCGetFile(nullptr, tree_file().c_str(), copy.c_str(), nullptr,
                          nullptr) == -1);
         CHECK(AFCGetFile(h.afc, nullptr, copy.c_str(), nullptr, nullptr) ==
               -1);
         // Local paths are bytes: a name that is not UTF-8 is still a name.
         const std::string odd = local_path(kNotUtf8);
         CHECK(AFCGetFile(h.afc, tree_file().c_str(), odd.c_str(), nullptr,
                          nullptr) == 0);
         CHECK(read_file(odd) == kTreeFileContents);
         // Last: a device may end the connection over a path this long.
         for (const char *source : {"", kNotUtf8, kHundredKiBPath.c_str()})
           CHECK(AFCGetFile(h.afc, source, copy.c_str(), nullptr, nullptr) !=
                 0);
         CHECK(!exists(copy));
       }},
      {"AFCPutFile", Needs::connections,
       [](const Handles &h) {
         const std::string source = local_path("source");
         write_file(source, "uploaded");
         for (const char *local : {static_cast<const char *>(nullptr), "", "/",
                                   kHundredKiBPath.c_str(), kNotUtf8})
           CHECK(AFCPutFile(h.afc, local, "/tree/up", nullptr, nullptr) == -1);
         CHECK(!exists(scratch.served + "/tree/up"));
         CHECK(AFCPutFile(nullptr, source.c_str(), "/up", nullptr, nullptr) ==
               -1);
         CHECK(AFCPutFile(h.afc, source.c_str(), nullptr, nullptr, nullptr) ==
               -1);
         // A name that is not UTF-8 reaches the device as its bytes.
         const std::string odd = std::string("/") + kNotUtf8;
         CHECK(AFCPutFile(h.afc, source.c_str(), odd.c_str(), nullptr,
                          nullptr) == 0);
         CHECK(read_file(scratch.served + odd) == "uploaded");
         remove((scratch.served + odd).c_str());
         // Last: a device may end the connection over a path this long.
         for (const char *destination : {"", "/", kHundredKiBPath.c_str()})
           CHECK(AFCPutFile(h.afc, source.c_str(), destination, nullptr,
                            nullptr) != 0);
       }},
      {"AFCDeleteFile_AFCMkdir", Needs::connections,
       [](const Handles &h) {
         CHECK(AFCDeleteFile(nullptr, "/tree") == -1);
         CHECK(AFCDeleteFile(h.afc, nullptr) == -1);
         CHECK(AFCMkdir(nullptr, "/d") == -1);
         CHECK(AFCMkdir(h.afc, nullptr) == -1);
         // Whatever the device answers, its tree stays (checked after the
         // case): the root cannot be removed, a long or odd name names
         // nothing there.
         for (const char *path : {"", "/", kNotUtf8})
           CHECK(AFCDeleteFile(h.afc, path) != 0);
         AFCMkdir(h.afc, "");
         AFCMkdir(h.afc, "/");
         // Last: a device may end the connection over a path this long.
         CHECK(AFCDeleteFile(h.afc, kHundredKiBPath.c_str()) != 0);
         CHECK(AFCMkdir(h.afc, kHundredKiBPath.c_str()) != 0);
       }},
      {"AFCGetDirectoryInfoEx_CRASHGetDirectoryInfoEx", Needs::connections,
       [](const Handles &h) {
         AFCFileInfo_t totals;
         memset(&totals, 0, sizeof totals);
         CHECK(AFCGetDirectoryInfoEx(nullptr, "/tree", &totals) == -1);
         CHECK(AFCGetDirectoryInfoEx(h.afc, nullptr, &totals) == -1);
         CHECK(AFCGetDirectoryInfoEx(h.afc, kHundredKiBPath.c_str(), &totals) ==
               -1);
         CHECK(AFCGetDirectoryInfoEx(h.afc, kNotUtf8, &totals) != 0);
         CHECK(CRASHGetDirectoryInfoEx(nullptr, "/", &totals) == -1);
         CHECK(CRASHGetDirectoryInfoEx(h.crash, nullptr, &totals) == -1);
         CHECK(CRASHGetDirectoryInfoEx(h.crash, kHundredKiBPath.c_str(),
                                       &totals) == -1);
         memset(&totals, 0, sizeof totals);
         CHECK(AFCGetDirectoryInfoEx(h.afc, "", &totals) == 0 &&
               totals.file_count == 1 && totals.dir_count == 2);
         CHECK(CRASHGetDirectoryInfoEx(h.crash, "", nullptr) == 0);
       }},
      {"AFCGetLocalDirectoryInfoEx", Needs::nothing,
       [](const Handles &) {
         AFCFileInfo_t totals;
         memset(&totals, 0, sizeof totals);
         for (const char *root :
              {static_cast<const char *>(nullptr), "", "/", "\\", "//",
               kHundredKiBPath.c_str(), kNotUtf8})
           CHECK(AFCGetLocalDirectoryInfoEx(root, &totals) == -1);
         CHECK(AFCGetLocalDirectoryInfoEx(scratch.local.c_str(), nullptr) ==
               -1);
         CHECK(totals.size == 0 && totals.file_count == 0);
       }},
      {"AFCDownloadDir", Needs::connections,
       [](const Handles &h) {
         for (const char *local : {static_cast<const char *>(nullptr), "", "/",
                                   "\\", "//", "/\\", kHundredKiBPath.c_str()})
           CHECK(AFCDownloadDir(h.afc, "/tree", local, nullptr, nullptr) == -1);
         const std::string copy = local_path("copy");
         CHECK(AFCDownloadDir(nullptr, "/tree", copy.c_str(), nullptr,
                              nullptr) == -1);
         CHECK(AFCDownloadDir(h.afc, nullptr, copy.c_str(), nullptr, nullptr) ==
               -1);
         CHECK(AFCDownloadDir(h.afc, kHundredKiBPath.c_str(), copy.c_str(),
                              nullptr, nullptr) == -1);
         CHECK(AFCDownloadDir(h.afc, kNotUtf8, copy.c_str(), nullptr,
                              nullptr) != 0);
         CHECK(!exists(copy));
         const std::string odd = local_path(kNotUtf8);
         CHECK(AFCDownloadDir(h.afc, "/tree", odd.c_str(), nullptr, nullptr) ==
               0);
         CHECK(read_file(odd + "/" + scratch.canary + "/f.txt") ==
               kTreeFileContents);
       }},
      {"AFCDownloadDir_through_local_links", Needs::connections,
       [](const Handles &h) {
         // Whoever may write into a destination puts links there: one
         // where the canary directory goes, one where its file goes.
         const std::string outside = local_path("outside");
         mkdir(outside.c_str(), 0755);
         write_file(outside + "/victim", "precious");
         const std::string by_directory = local_path("by-directory");
         mkdir(by_directory.c_str(), 0755);
         CHECK(symlink(outside.c_str(),
                       (by_directory + "/" + scratch.canary).c_str()) == 0);
         const std::string by_file = local_path("by-file");
         mkdir(by_file.c_str(), 0755);
         mkdir((by_file + "/" + scratch.canary).c_str(), 0755);
         CHECK(symlink((outside + "/victim").c_str(),
                       (by_file + "/" + scratch.canary + "/f.txt").c_str()) ==
               0);
         for (const std::string &destination : {by_directory, by_file}) {
           CHECK(AFCDownloadDir(h.afc, "/tree", destination.c_str(), nullptr,
                                nullptr) == 0);
           CHECK(read_file(destination + "/" + scratch.canary + "/f.txt") ==
                 kTreeFileContents);
         }
         CHECK(read_file(outside + "/victim") == "precious");
         CHECK(!exists(outside + "/f.txt"));
         // A device root that is a link would become a local link.
         const std::string device_link = scratch.served + "/root-link";
         CHECK(symlink("tree", device_link.c_str()) == 0);
         const std::string from_link = local_path("from-link");
         CHECK(AFCDownloadDir(h.afc, "/root-link", from_link.c_str(), nullptr,
                              nullptr) == -1);
         CHECK(!exists(from_link));
         remove(device_link.c_str());
       }},
      {"AFCDownloadDir_over_entries_in_the_way", Needs::connections,
       [](const Handles &h) {
         // Where the canary's file goes stands a hard link to a file
         // outside, a named pipe with a reader, or a socket: none may be
         // written through.
         const std::string victim = local_path("victim");
         write_file(victim, "precious");
         chmod(victim.c_str(), 0640);
         const std::string linked = local_path("hard-linked");
         mkdir(linked.c_str(), 0755);
         const std::string linked_dir = linked + "/" + scratch.canary;
         mkdir(linked_dir.c_str(), 0755);
         CHECK(link(victim.c_str(), (linked_dir + "/f.txt").c_str()) == 0);
         CHECK(AFCDownloadDir(h.afc, "/tree", linked.c_str(), nullptr,
                              nullptr) == 0);
         CHECK(read_file(linked_dir + "/f.txt") == kTreeFileContents);
         CHECK(read_file(victim) == "precious");
         // The file that replaced it has its permissions.
         struct stat status {};
         CHECK(stat((linked_dir + "/f.txt").c_str(), &status) == 0 &&
               (status.st_mode & 0777) == 0640);

         const std::string piped = local_path("piped");
         const std::string piped_dir = piped + "/" + scratch.canary;
         mkdir(piped.c_str(), 0755);
         mkdir(piped_dir.c_str(), 0755);
         const std::string fifo = piped_dir + "/f.txt";
         CHECK(mkfifo(fifo.c_str(), 0644) == 0);
         const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
         CHECK(reader >= 0);
         CHECK(AFCDownloadDir(h.afc, "/tree", piped.c_str(), nullptr,
                              nullptr) == -1);
         char got[64];
         CHECK(read(reader, got, sizeof got) <= 0);
         close(reader);
         CHECK(lstat(fifo.c_str(), &status) == 0 && S_ISFIFO(status.st_mode));

         const std::string socketed = local_path("socketed");
         const std::string socket_dir = socketed + "/" + scratch.canary;
         mkdir(socketed.c_str(), 0755);
         mkdir(socket_dir.c_str(), 0755);
         const int listener = bound_socket(socket_dir + "/f.txt");
         CHECK(listener >= 0);
         CHECK(AFCDownloadDir(h.afc, "/tree", socketed.c_str(), nullptr,
                              nullptr) == -1);
         CHECK(lstat((socket_dir + "/f.txt").c_str(), &status) == 0 &&
               S_ISSOCK(status.st_mode));
         close(listener);
         // A refused file leaves no temporary file behind.
         for (const std::string &dir : {linked_dir, piped_dir, socket_dir})
           CHECK(entry_names(dir) == std::vector<std::string>{"f.txt"});
       }},
      {"AFCUploadDir_through_device_links", Needs::connections,
       [](const Handles &h) {
         // Each device link leads into the canary's directory; an upload
         // written through one would change the device's tree.
         const std::string source = local_path("up");
         mkdir(source.c_str(), 0755);
         mkdir((source + "/" + scratch.canary).c_str(), 0755);
         write_file(source + "/f.txt", "changed");
         write_file(source + "/" + scratch.canary + "/f.txt", "changed");
         struct Link {
           const char *device_root;
           std::string path; // below the served directory
           std::string target;
         };
         const Link links[] = {
             {"/root-link", "/root-link", "tree/" + scratch.canary},
             {"/by-directory", "/by-directory/" + scratch.canary,
              "../tree/" + scratch.canary},
             {"/by-file", "/by-file/f.txt",
              "../tree/" + scratch.canary + "/f.txt"},
         };
         for (const Link &link : links) {
           if (link.path != link.device_root)
             mkdir((scratch.served + link.device_root).c_str(), 0755);
           CHECK(symlink(link.target.c_str(),
                         (scratch.served + link.path).c_str()) == 0);
           CHECK(AFCUploadDir(h.afc, source.c_str(), link.device_root, nullptr,
                              nullptr) == -1);
           check_device_tree();
           remove_tree(scratch.served + link.device_root);
         }
       }},
      {"AFCUploadDir", Needs::connections,
       [](const Handles &h) {
         const std::string tree = local_path("up");
         mkdir(tree.c_str(), 0755);
         write_file(tree + "/x", "x");
         for (const char *local : {static_cast<const char *>(nullptr), "", "/",
                                   "\\", kHundredKiBPath.c_str(), kNotUtf8})
           CHECK(AFCUploadDir(h.afc, local, "/up", nullptr, nullptr) == -1);
         CHECK(AFCUploadDir(nullptr, tree.c_str(), "/up", nullptr, nullptr) ==
               -1);
         CHECK(AFCUploadDir(h.afc, tree.c_str(), nullptr, nullptr, nullptr) ==
               -1);
         CHECK(AFCUploadDir(h.afc, tree.c_str(), kHundredKiBPath.c_str(),
                            nullptr, nullptr) == -1);
         CHECK(!exists(scratch.served + "/up"));
         const std::string odd = std::string("/") + kNotUtf8;
         CHECK(AFCUploadDir(h.afc, tree.c_str(), odd.c_str(), nullptr,
                            nullptr) == 0);
         CHECK(read_file(scratch.served + odd + "/x") == "x");
         remove_tree(scratch.served + odd);
       }},
  };
}

// ---- The virtual device ----------------------------------------------------

struct VirtualDevice {
  pid_t pid = -1;
  int commands = -1; // its standard input
};

// Starts the virtual device on `socket`, misbehaving as `faults` say
// (each a --fault argument), and points the library at it.
bool start_virtual_device(const std::string &program, const std::string &socket,
                          const std::vector<std::string> &faults,
                          VirtualDevice &vdevice) {
  setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + socket).c_str(), 1);
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0)
    return false;
  vdevice.pid = fork();
  if (vdevice.pid < 0)
    return false;
  if (vdevice.pid == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    close(to_child[1]);
    close(from_child[0]);
    // Sessions without TLS: every case brings the device up once more.
    std::vector<std::string> words = {program,      "--socket",     socket,
                                      "--afc-root", scratch.served, "--no-ssl"};
    for (const std::string &fault : faults) {
      words.push_back("--fault");
      words.push_back(fault);
    }
    std::vector<char *> arguments;
    for (std::string &word : words)
      arguments.push_back(word.data());
    arguments.push_back(nullptr);
    execv(program.c_str(), arguments.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  vdevice.commands = to_child[1];
  FILE *replies = fdopen(from_child[0], "r");
  char line[256];
  const bool ready = replies != nullptr &&
                     fgets(line, sizeof line, replies) != nullptr &&
                     strcmp(line, "ready\n") == 0;
  if (replies != nullptr)
    fclose(replies);
  return ready;
}

void stop_virtual_device(VirtualDevice &vdevice) {
  if (vdevice.commands >= 0) {
    const char quit[] = "quit\n";
    if (write(vdevice.commands, quit, sizeof quit - 1) < 0)
      kill(vdevice.pid, SIGTERM);
    close(vdevice.commands);
    vdevice.commands = -1;
  }
  if (vdevice.pid > 0)
    waitpid(vdevice.pid, nullptr, 0);
  vdevice.pid = -1;
}

// ---- Replies larger than a phone sends -------------------------------------

constexpr size_t kMiB = 1u << 20;
// AFC's status for a reply past its bound (TOO_MUCH_DATA).
constexpr int kTooMuchData = 13;

std::string padding(const char *kind, size_t bytes) {
  return std::string(kind) + "-padding=" + std::to_string(bytes);
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// `work` (one call on a lying device) keeps this process's memory within
// `bound_mib` of where it stood; the figure is printed for the record.
// ThreadSanitizer keeps shadow memory for every byte the process touches,
// several times the bytes themselves, so there the figure is the
// sanitizer's and is not checked: the other builds check it.
void check_peak_growth(const char *what, double bound_mib,
                       const std::function<void()> &work) {
  const double grown = peak_growth_mib(work);
  printf("    %s: peak resident memory grew %.1f MiB%s\n", what, grown,
         kThreadSanitizer ? " (ThreadSanitizer's shadow included: not checked)"
                          : "");
  CHECK(grown >= 0);
  if (!kThreadSanitizer)
    CHECK(grown < bound_mib);
}

std::vector<Case> bloated_reply_cases() {
  return {
      {"bloated_file_information",
       Needs::connections,
       [](const Handles &h) {
         AFCFileInfo_t info;
         check_peak_growth("60 MiB of information", 4, [&] {
           CHECK(AFCGetFileInfoEx(h.afc, tree_file().c_str(), &info) ==
                 kTooMuchData);
         });
         // The connection goes on: a folder's information has no padding.
         CHECK(AFCGetFileInfoEx(h.afc, "/tree", &info) == 0);
       },
       {padding("info", 60 * kMiB)}},
      {"bloated_information_asked_ahead",
       Needs::connections,
       [](const Handles &h) {
         // Every file's information, asked ahead for the next 16 files,
         // comes with 4 MiB more.
         const std::string many = scratch.served + "/many";
         mkdir(many.c_str(), 0755);
         for (int i = 0; i < 24; ++i)
           write_file(many + "/" + std::to_string(i), "x");
         const std::string copy = local_path("many");
         check_peak_growth("4 MiB of information for each of 24 files", 8, [&] {
           CHECK(AFCDownloadDir(h.afc, "/many", copy.c_str(), nullptr,
                                nullptr) == kTooMuchData);
         });
         CHECK(entry_names(copy).empty());
         remove_tree(many);
       },
       {padding("info", 4 * kMiB)}},
      {"bloated_listing",
       Needs::connections,
       [](const Handles &h) {
         AFCFileInfo_t totals{};
         check_peak_growth("a listing of 60 MiB", 4, [&] {
           CHECK(AFCGetDirectoryInfoEx(h.afc, "/tree", &totals) ==
                 kTooMuchData);
         });
       },
       {padding("listing", 60 * kMiB)}},
      {"listing_of_too_many_names",
       Needs::connections,
       [](const Handles &h) {
         // 12 Mi empty names, within a listing's bytes: the reply is held
         // while its names are counted, but no pointer is kept for them.
         AFCFileInfo_t totals{};
         check_peak_growth("a listing of 12 Mi names", 12 + 8, [&] {
           CHECK(AFCGetDirectoryInfoEx(h.afc, "/tree", &totals) ==
                 kTooMuchData);
         });
       },
       {padding("listing", 12 * kMiB)}},
  };
}

// ---- Running one case in its own process ----------------------------------

int run_case_here(const Case &c) {
  if (chdir(scratch.cwd.c_str()) != 0)
    return 2;
  alarm(120); // a case that hangs ends with SIGALRM
  Handles handles;
  if (c.needs == Needs::nothing) {
    c.run(handles);
    return failures_in_case == 0 ? 0 : 1;
  }
  // Declared before the device, so that it goes last.
  VirtualDevice own_device;
  if (!c.faults.empty() &&
      !start_virtual_device(scratch.vdevice, scratch.root + "/usbmuxd-own",
                            c.faults, own_device)) {
    fprintf(stderr, "    the case's own virtual device did not start\n");
    stop_virtual_device(own_device);
    return 1;
  }
  AttachedDevice attached;
  handles.device = attached.wait();
  if (handles.device == nullptr) {
    fprintf(stderr, "    no device attached\n");
    return 1;
  }
  if (c.needs == Needs::connections) {
    int status = 0;
    handles.afc = AFCCreateManager(handles.device, &status);
    handles.crash = CRASHCreateManager(handles.device, &status);
    if (handles.afc == nullptr || handles.crash == nullptr) {
      fprintf(stderr, "    no connections (status %d)\n", status);
      return 1;
    }
  }
  c.run(handles);
  AFCDeleteManager(handles.afc);
  AFCDeleteManager(handles.crash);
  stop_virtual_device(own_device);
  return failures_in_case == 0 ? 0 : 1;
}

// A stray copy of the canary in one of the places writes must not reach.
bool found_stray_canary() {
  bool found = false;
  for (const std::string &place :
       {std::string(), scratch.cwd, scratch.root, scratch.local}) {
    const std::string stray = place + "/" + scratch.canary;
    if (exists(stray)) {
      fprintf(stderr, "    written outside the destination: %s\n",
              stray.c_str());
      remove_tree(stray);
      found = true;
    }
  }
  return found;
}

// Runs case `index` in a new process: this program again, started afresh,
// so that the case has the library to itself from the start (a forked copy
// would inherit threads the libraries started at load time without them).
bool run_case(const Case &c, size_t index) {
  const std::string number = std::to_string(index);
  const char *const arguments[] = {"lumafex_hostile_host",
                                   "--case",
                                   number.c_str(),
                                   scratch.root.c_str(),
                                   scratch.canary.c_str(),
                                   scratch.vdevice.c_str(),
                                   nullptr};
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child < 0)
    return false;
  if (child == 0) {
    execv("/proc/self/exe", const_cast<char *const *>(arguments));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (WIFSIGNALED(status))
    fprintf(stderr, "    ended by signal %d\n", WTERMSIG(status));
  else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fprintf(stderr, "    exit status %d\n", WEXITSTATUS(status));
  if (found_stray_canary())
    passed = false;
  failures_in_case = 0;
  check_device_tree();
  if (failures_in_case != 0)
    passed = false;
  failures_in_case = 0;
  // Each case starts from an empty local directory.
  remove_tree(scratch.local);
  mkdir(scratch.local.c_str(), 0755);
  printf("%s %s\n", passed ? "ok  " : "FAIL", c.name);
  fflush(stdout);
  return passed;
}

void name_scratch(const std::string &root, const std::string &canary) {
  scratch.root = root;
  scratch.served = root + "/served";
  scratch.local = root + "/local";
  scratch.cwd = root + "/cwd";
  scratch.canary = canary;
}

bool make_scratch() {
  char pattern[] = "/tmp/lumafex-hostile-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    return false;
  name_scratch(pattern, "lumafex-canary-" + std::to_string(getpid()));
  for (const std::string &dir :
       {scratch.served, scratch.served + "/tree",
        scratch.served + "/tree/" + scratch.canary, scratch.local, scratch.cwd})
    if (mkdir(dir.c_str(), 0755) != 0)
      return false;
  return write_file(scratch.served + tree_file(), kTreeFileContents);
}

std::vector<Case> all_cases() {
  std::vector<Case> cases = portability_cases();
  for (std::vector<Case> more :
       {device_cases(), file_cases(), bloated_reply_cases()})
    cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

} // namespace

int main(int argc, char **argv) {
  const std::vector<Case> cases = all_cases();
  // One case, in the process run_case started for it.
  if (argc == 6 && strcmp(argv[1], "--case") == 0) {
    name_scratch(argv[3], argv[4]);
    scratch.vdevice = argv[5];
    const size_t index = strtoul(argv[2], nullptr, 10);
    return index < cases.size() ? run_case_here(cases[index]) : 2;
  }
  if (argc != 2) {
    fprintf(stderr, "usage: %s PATH-OF-lumafex-vdevice\n", argv[0]);
    return 2;
  }
  if (!make_scratch()) {
    fprintf(stderr, "cannot make the scratch directory\n");
    return 2;
  }
  VirtualDevice vdevice;
  // Absolute, since every case runs in a working directory of its own.
  char program[PATH_MAX];
  scratch.vdevice = realpath(argv[1], program) != nullptr ? program : argv[1];
  if (!start_virtual_device(scratch.vdevice, scratch.root + "/usbmuxd", {},
                            vdevice)) {
    fprintf(stderr, "the virtual device did not start\n");
    stop_virtual_device(vdevice);
    remove_tree(scratch.root);
    return 2;
  }

  int failed = 0;
  for (size_t i = 0; i < cases.size(); ++i)
    if (!run_case(cases[i], i))
      ++failed;

  stop_virtual_device(vdevice);
  remove_tree(scratch.root);
  printf("%d of %zu cases failed\n", failed, cases.size());
  return failed == 0 ? 0 : 1;
}
