// SPDX-License-Identifier: LGPL-2.1-or-later
// A host that knows libLumafex only by its exported symbols. Nothing of the
// project is included: every export is declared here from its signature,
// so linking proves the names and argument types, and each call below
// proves the library and this host agree on arguments, results and layout.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// ---- The host's own copies of the shared types.

struct AFCFileInfo_t {
  char reserved_text[512];
  long long size;
  unsigned int file_count;
  unsigned int dir_count;
  char extra_text[40];
  char ifmt[20];
  char timestamp[32];
  unsigned char padding[4];
};
static_assert(sizeof(AFCFileInfo_t) == 624, "record size");

struct irecv_device_row {
  unsigned int product_code;
  const char *product_type;
};

struct am_recovery_device;
// A normal-mode notification: the device at offset 0, the message at 8.
struct am_device_notification_callback_info {
  void *dev;
  unsigned int msg;
};

typedef int (*DeviceEventCallback)(int, void *);
typedef int (*ProgressCallback)(long long, long long, void *);
typedef struct __CFRunLoop *CFRunLoopRef;

// ---- Plain (C) names.

extern "C" {
extern DeviceEventCallback callback;
extern const irecv_device_row irecv_devices[];

int device_connect(DeviceEventCallback cb);
int IOSConnect(void *device);
int IsWiFiConnect(void *device);
int GetDeviceInfo(void *device, const char *const *keys, char **values);
void FreeDeviceInfo(char **values);
int intorecovery(void *device);
int outrecovery(void *recovery_device);
int GetOtherModeProductType(void *recovery_device, int mode,
                            char *product_type);

void *AFCCreateManager(void *device, int *status);
void *CRASHCreateManager(void *device, int *status);
void AFCDeleteManager(void *connection);
int AFCGetFileInfoEx(void *connection, const char *path, AFCFileInfo_t *info);
int AFCPutFile(void *connection, const char *local_path,
               const char *device_path, ProgressCallback progress,
               void *context);
int AFCGetFile(void *connection, const char *device_path,
               const char *local_path, ProgressCallback progress,
               void *context);
int AFCDeleteFile(void *connection, const char *path);
int AFCGetDirectoryInfoEx(void *connection, const char *path,
                          AFCFileInfo_t *info);
int CRASHGetDirectoryInfoEx(void *connection, const char *path,
                            AFCFileInfo_t *info);

CFRunLoopRef CFRunLoopGetCurrent(void);
void CFRunLoopStop(CFRunLoopRef loop);
}

// ---- Type-encoded (C++) names.

void notification(am_device_notification_callback_info *info);
void am_dfuconnect(am_recovery_device *device);
void am_dfudisconnect(am_recovery_device *device);
void am_recoveryconnect(am_recovery_device *device);
void am_recoverydisconnect(am_recovery_device *device);

int AFCGetLocalDirectoryInfoEx(char const *path, AFCFileInfo_t *info);
int AFCMkdir(void *connection, char const *path);
int AFCDownloadDir(void *connection, char const *device_path,
                   char const *local_path,
                   int (*progress)(long long, long long, void *),
                   void *context);
int AFCUploadDir(void *connection, char const *local_path,
                 char const *device_path,
                 int (*progress)(long long, long long, void *), void *context);

int strcpy_s(char *dest, int size, char const *src);
int strcat_s(char *dest, int size, char const *src);
int memcpy_s(void *dest, int size, void const *src, int count);
int _itoa_s(int value, char *dest, int size, int radix);
int _i64toa_s(long long value, char *dest, int size, int radix);
long long _atoi64(char const *text);
int fopen_s(FILE **stream, char const *path, char const *mode);
int bittest(unsigned int value, int bit);

int code_convert(char *from_charset, char *to_charset, char *in, int in_length,
                 char *out, int out_size);
int Utf8ToAnsi(char const *utf8, char *&result);
int AnsiToUtf8(char const *ansi, char *&result);
std::wstring A_TO_W(char const *text);

// ---- Checks.

namespace {

int failures = 0;

void check(bool ok, const char *what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok)
    ++failures;
}

// Events the library reported through the host's callback.
int last_event = 0;
void *last_device = nullptr;
int record_event(int event, void *device) {
  last_event = event;
  last_device = device;
  return 0;
}

// A fresh directory holding one 5-byte file and one empty subdirectory.
struct ScratchTree {
  std::string root;
  std::string file;
  std::string subdir;

  ScratchTree() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr ? tmp : "/tmp") + "/lumafex-abi-host.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      return;
    root = pattern;
    file = root + "/five";
    subdir = root + "/sub";
    if (FILE *f = std::fopen(file.c_str(), "w")) {
      std::fputs("12345", f);
      std::fclose(f);
    }
    mkdir(subdir.c_str(), 0700);
  }
  ~ScratchTree() {
    if (root.empty())
      return;
    rmdir(subdir.c_str());
    std::remove(file.c_str());
    rmdir(root.c_str());
  }
};

void check_data_and_events() {
  int rows = 0;
  while (irecv_devices[rows].product_type != nullptr)
    ++rows;
  check(rows == 83 && irecv_devices[rows].product_code == 0,
        "irecv_devices: 83 rows and a terminator");

  // A stop asked for before the run loop runs ends its next run at once.
  CFRunLoopStop(CFRunLoopGetCurrent());
  const int connected = device_connect(record_event);
  // Whether the registrations succeed without a device daemon is the back
  // end's business; the call must come back, having stored the callback.
  check(connected == 0 || connected == 1, "device_connect returns");
  check(callback == record_event, "callback holds the host's function");

  callback = record_event;
  am_recovery_device *const recovery =
      reinterpret_cast<am_recovery_device *>(&rows);
  struct Handler {
    void (*handle)(am_recovery_device *);
    int event;
  };
  const Handler handlers[] = {{am_dfuconnect, 3},
                              {am_dfudisconnect, 4},
                              {am_recoveryconnect, 5},
                              {am_recoverydisconnect, 6}};
  for (const Handler &h : handlers) {
    last_event = 0;
    h.handle(recovery);
    check(last_event == h.event && last_device == recovery,
          "restore handler reports its event");
  }
  int device_marker = 0;
  am_device_notification_callback_info info{&device_marker, 4};
  notification(&info);
  check(last_event == 1 && last_device == &device_marker && info.msg == 1,
        "notification reports a paired device as connected");
  callback = nullptr;
}

void check_device_functions() {
  char product[16] = "unchanged";
  check(GetOtherModeProductType(nullptr, 3, product) == -1 &&
            std::strcmp(product, "unchanged") == 0,
        "GetOtherModeProductType refuses a null device");
  char *values[] = {nullptr, nullptr};
  FreeDeviceInfo(values);
  check(values[0] == nullptr, "FreeDeviceInfo of an empty list");

  // These need a real device; linking them is the proof of their symbols.
  // The addresses go through volatile storage so that no optimiser can
  // drop the references.
  const void *volatile need_a_device[] = {
      reinterpret_cast<const void *>(&IOSConnect),
      reinterpret_cast<const void *>(&IsWiFiConnect),
      reinterpret_cast<const void *>(&GetDeviceInfo),
      reinterpret_cast<const void *>(&intorecovery),
      reinterpret_cast<const void *>(&outrecovery),
      reinterpret_cast<const void *>(&AFCCreateManager),
      reinterpret_cast<const void *>(&CRASHCreateManager),
      reinterpret_cast<const void *>(&AFCDeleteManager)};
  bool all_linked = true;
  for (const void *address : need_a_device)
    all_linked = all_linked && address != nullptr;
  check(all_linked, "device functions are linked");
}

void check_file_service() {
  ScratchTree tree;
  check(!tree.root.empty(), "scratch directory");

  AFCFileInfo_t info;
  std::memset(&info, 0, sizeof info);
  std::strcpy(info.reserved_text, "host's own");
  check(AFCGetLocalDirectoryInfoEx(tree.root.c_str(), &info) == 0 &&
            info.size == 5 && info.file_count == 1 && info.dir_count == 1 &&
            std::strcmp(info.reserved_text, "host's own") == 0,
        "AFCGetLocalDirectoryInfoEx sums the tree into the record");

  // Without a service connection every operation must refuse, not crash.
  const std::string local_copy = tree.root + "/copy";
  check(AFCGetFileInfoEx(nullptr, "/", &info) != 0, "AFCGetFileInfoEx");
  check(AFCPutFile(nullptr, tree.file.c_str(), "/x", nullptr, nullptr) != 0,
        "AFCPutFile");
  check(AFCGetFile(nullptr, "/x", local_copy.c_str(), nullptr, nullptr) != 0,
        "AFCGetFile");
  check(AFCDeleteFile(nullptr, "/x") != 0, "AFCDeleteFile");
  check(AFCMkdir(nullptr, "/x") != 0, "AFCMkdir");
  check(AFCGetDirectoryInfoEx(nullptr, "/", &info) != 0,
        "AFCGetDirectoryInfoEx");
  check(CRASHGetDirectoryInfoEx(nullptr, "/", nullptr) != 0,
        "CRASHGetDirectoryInfoEx");
  check(AFCDownloadDir(nullptr, "/", local_copy.c_str(), nullptr, nullptr) != 0,
        "AFCDownloadDir");
  check(AFCUploadDir(nullptr, tree.root.c_str(), "/", nullptr, nullptr) != 0,
        "AFCUploadDir");
  std::remove(local_copy.c_str());
}

void check_portability() {
  char text[8];
  check(strcpy_s(text, 8, "abc") == 0 && strcat_s(text, 8, "de") == 0 &&
            std::strcmp(text, "abcde") == 0,
        "strcpy_s and strcat_s");
  char copy[4] = {0, 0, 0, 0};
  check(memcpy_s(copy, 4, "xyz", 3) == 0 && std::strcmp(copy, "xyz") == 0,
        "memcpy_s");
  check(_itoa_s(255, text, 8, 16) == 0 && std::strcmp(text, "ff") == 0,
        "_itoa_s");
  check(_i64toa_s(12345678901LL, text, 8, 10) == 1, "_i64toa_s");
  check(_atoi64("9223372036854775807") == 9223372036854775807LL, "_atoi64");
  check(bittest(0x80000000u, 31) == 1 && bittest(2u, 0) == 0, "bittest");

  FILE *stream = reinterpret_cast<FILE *>(1);
  check(fopen_s(&stream, "/nonexistent/lumafex", "r") == 2 && stream == nullptr,
        "fopen_s");

  char in[] = "abc";
  char out[8];
  check(code_convert(const_cast<char *>("utf-8"), const_cast<char *>("gb2312"),
                     in, 3, out, 8) == 0 &&
            std::strcmp(out, "abc") == 0,
        "code_convert");
  char *ansi = nullptr;
  check(Utf8ToAnsi("\xe4\xb8\xad", ansi) == 0 && ansi != nullptr &&
            std::strcmp(ansi, "\xd6\xd0") == 0,
        "Utf8ToAnsi");
  char *utf8 = nullptr;
  check(AnsiToUtf8(ansi, utf8) == 0 && utf8 != nullptr &&
            std::strcmp(utf8, "\xe4\xb8\xad") == 0,
        "AnsiToUtf8");
  std::free(ansi);
  std::free(utf8);
  check(A_TO_W("abc") == L"abc", "A_TO_W");
}

} // namespace

int main() {
  check_data_and_events();
  check_device_functions();
  check_file_service();
  check_portability();
  std::printf("%s\n", failures == 0 ? "all exports answered"
                                    : "some exports misbehaved");
  return failures == 0 ? 0 : 1;
}
