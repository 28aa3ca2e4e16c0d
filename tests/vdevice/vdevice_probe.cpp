// SPDX-License-Identifier: LGPL-2.1-or-later
// A client of the virtual device for its acceptance tests, written over
// libimobiledevice (and, for hostile input, raw sockets), so the device is
// judged by code that did not come from the same hands.
//
//   vdevice_probe events SECONDS          print device events as they come
//   vdevice_probe push UDID LOCAL REMOTE  copy a local tree onto the device
//   vdevice_probe pull UDID REMOTE LOCAL  copy a device tree to local disk
//   vdevice_probe stat UDID PATH          "dir", "file SIZE", "link", or
//                                         "error N" (the afc_error_t)
//   vdevice_probe put UDID LOCAL REMOTE [CHUNK]
//                                         one file, in writes of CHUNK
//                                         bytes; "ok" or "error N"
//   vdevice_probe remove UDID PATH        "ok" or "error N"
//   vdevice_probe parallel MiB CONNS      on every attached device at once,
//                                         CONNS connections each writing
//                                         and reading back MiB of data
//   vdevice_probe sessions UDID           two TLS sessions on one lockdown
//                                         connection, with plain requests
//                                         before, between and after
//   vdevice_probe idle UDID               one lockdown request, then the
//                                         seconds from it until the device
//                                         closes the connection ("idle S")
//   vdevice_probe hostile SOCKET          malformed usbmux and lockdown
//                                         input, then a sane request
//   vdevice_probe ops UDID                AFC requests read from standard
//                                         input, one a line ("get PATH",
//                                         "open MODE PATH", "stat PATH",
//                                         "ls PATH", "mkdir PATH", "rm PATH",
//                                         "rmtree PATH", "mv FROM TO",
//                                         "truncate PATH", "mtime PATH",
//                                         "link TYPE TARGET NAME"), each
//                                         answered "ok" or "error N"
//   vdevice_probe read-rate UDID PATH [CHUNK]
//                                         AFC read throughput in reads of
//                                         CHUNK bytes (a measurement, not
//                                         a test)
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>
#include <usbmuxd.h>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kChunk = 1 << 20;
// libimobiledevice 1.3.0 leaves a Wi-Fi device's TCP socket non-blocking
// with a 128 KiB send buffer and sends each request with one send(), so a
// larger write to a network device is cut short on the client side.
constexpr uint32_t kWriteChunk = 128 << 10;

int usage() {
  std::fprintf(stderr, "see the comment at the top of vdevice_probe.cpp\n");
  return 2;
}

// An AFC connection set up the way every libimobiledevice tool does it.
class Afc {
public:
  bool open(const std::string &udid) {
    if (idevice_new_with_options(
            &device_, udid.c_str(),
            static_cast<idevice_options>(IDEVICE_LOOKUP_USBMUX |
                                         IDEVICE_LOOKUP_NETWORK)) !=
        IDEVICE_E_SUCCESS) {
      std::fprintf(stderr, "no device %s\n", udid.c_str());
      return false;
    }
    lockdownd_error_t lerr =
        lockdownd_client_new_with_handshake(device_, &lockdown_, "probe");
    if (lerr != LOCKDOWN_E_SUCCESS) {
      std::fprintf(stderr, "lockdown handshake: %d\n", lerr);
      return false;
    }
    lerr = lockdownd_start_service(lockdown_, "com.apple.afc", &service_);
    if (lerr != LOCKDOWN_E_SUCCESS) {
      std::fprintf(stderr, "start afc: %d\n", lerr);
      return false;
    }
    if (afc_client_new(device_, service_, &afc_) != AFC_E_SUCCESS) {
      std::fprintf(stderr, "afc connect failed\n");
      return false;
    }
    return true;
  }
  ~Afc() {
    if (afc_)
      afc_client_free(afc_);
    if (service_)
      lockdownd_service_descriptor_free(service_);
    if (lockdown_)
      lockdownd_client_free(lockdown_);
    if (device_)
      idevice_free(device_);
  }
  afc_client_t get() const { return afc_; }

private:
  idevice_t device_ = nullptr;
  lockdownd_client_t lockdown_ = nullptr;
  lockdownd_service_descriptor_t service_ = nullptr;
  afc_client_t afc_ = nullptr;
};

struct FileInfo {
  afc_error_t error = AFC_E_SUCCESS;
  std::string type;
  uint64_t size = 0;
};

FileInfo file_info(afc_client_t afc, const std::string &path) {
  FileInfo result;
  char **pairs = nullptr;
  result.error = afc_get_file_info(afc, path.c_str(), &pairs);
  if (result.error != AFC_E_SUCCESS)
    return result;
  for (char **p = pairs; p && p[0] && p[1]; p += 2) {
    if (std::strcmp(p[0], "st_ifmt") == 0)
      result.type = p[1];
    else if (std::strcmp(p[0], "st_size") == 0)
      result.size = std::strtoull(p[1], nullptr, 10);
  }
  afc_dictionary_free(pairs);
  return result;
}

afc_error_t put_file(afc_client_t afc, const fs::path &local,
                     const std::string &remote,
                     std::size_t chunk = kWriteChunk) {
  std::ifstream in(local, std::ios::binary);
  if (!in)
    return AFC_E_IO_ERROR;
  uint64_t handle = 0;
  afc_error_t error =
      afc_file_open(afc, remote.c_str(), AFC_FOPEN_WRONLY, &handle);
  if (error != AFC_E_SUCCESS)
    return error;
  std::vector<char> buffer(chunk);
  while (error == AFC_E_SUCCESS) {
    in.read(buffer.data(), buffer.size());
    auto got = static_cast<uint32_t>(in.gcount());
    if (got == 0)
      break;
    uint32_t written = 0;
    error = afc_file_write(afc, handle, buffer.data(), got, &written);
    if (error == AFC_E_SUCCESS && written != got)
      error = AFC_E_WRITE_ERROR;
  }
  afc_error_t closed = afc_file_close(afc, handle);
  return error != AFC_E_SUCCESS ? error : closed;
}

afc_error_t get_file(afc_client_t afc, const std::string &remote,
                     const fs::path &local) {
  uint64_t handle = 0;
  afc_error_t error =
      afc_file_open(afc, remote.c_str(), AFC_FOPEN_RDONLY, &handle);
  if (error != AFC_E_SUCCESS)
    return error;
  std::ofstream out(local, std::ios::binary | std::ios::trunc);
  std::vector<char> buffer(kChunk);
  for (;;) {
    uint32_t got = 0;
    error = afc_file_read(afc, handle, buffer.data(), kChunk, &got);
    if (error != AFC_E_SUCCESS || got == 0)
      break;
    out.write(buffer.data(), got);
  }
  afc_file_close(afc, handle);
  return out ? error : AFC_E_IO_ERROR;
}

bool push_tree(afc_client_t afc, const fs::path &local,
               const std::string &remote) {
  afc_error_t error = afc_make_directory(afc, remote.c_str());
  if (error != AFC_E_SUCCESS) {
    std::fprintf(stderr, "mkdir %s: %d\n", remote.c_str(), error);
    return false;
  }
  for (const auto &entry : fs::directory_iterator(local)) {
    std::string child = remote + "/" + entry.path().filename().string();
    bool ok = entry.is_directory()
                  ? push_tree(afc, entry.path(), child)
                  : put_file(afc, entry.path(), child) == AFC_E_SUCCESS;
    if (!ok) {
      std::fprintf(stderr, "push %s failed\n", child.c_str());
      return false;
    }
  }
  return true;
}

bool pull_tree(afc_client_t afc, const std::string &remote,
               const fs::path &local) {
  fs::create_directories(local);
  char **names = nullptr;
  afc_error_t error = afc_read_directory(afc, remote.c_str(), &names);
  if (error != AFC_E_SUCCESS) {
    std::fprintf(stderr, "list %s: %d\n", remote.c_str(), error);
    return false;
  }
  std::vector<std::string> children;
  for (char **n = names; n && *n; ++n)
    if (std::strcmp(*n, ".") != 0 && std::strcmp(*n, "..") != 0)
      children.push_back(*n);
  afc_dictionary_free(names);
  for (const std::string &name : children) {
    std::string child = remote + "/" + name;
    FileInfo info = file_info(afc, child);
    if (info.error != AFC_E_SUCCESS) {
      std::fprintf(stderr, "stat %s: %d\n", child.c_str(), info.error);
      return false;
    }
    bool ok = info.type == "S_IFDIR"
                  ? pull_tree(afc, child, local / name)
                  : get_file(afc, child, local / name) == AFC_E_SUCCESS;
    if (!ok)
      return false;
  }
  return true;
}

int print_status(afc_error_t error) {
  if (error == AFC_E_SUCCESS)
    std::printf("ok\n");
  else
    std::printf("error %d\n", static_cast<int>(error));
  return 0;
}

// ---- events ------------------------------------------------------------

void on_event(const idevice_event_t *event, void *) {
  const char *kind = event->event == IDEVICE_DEVICE_ADD      ? "add"
                     : event->event == IDEVICE_DEVICE_REMOVE ? "remove"
                                                             : "paired";
  const char *link = event->conn_type == CONNECTION_NETWORK ? "network" : "usb";
  std::printf("%s %s %s\n", kind, event->udid, link);
  std::fflush(stdout);
}

// Opens with `mode` and, for a reading mode, reads the file to its end.
afc_error_t open_and_read(afc_client_t afc, const std::string &path,
                          afc_file_mode_t mode) {
  uint64_t handle = 0;
  afc_error_t error = afc_file_open(afc, path.c_str(), mode, &handle);
  if (error != AFC_E_SUCCESS)
    return error;
  if (mode == AFC_FOPEN_RDONLY) {
    std::vector<char> buffer(kChunk);
    uint32_t got = 0;
    do {
      error = afc_file_read(afc, handle, buffer.data(), kChunk, &got);
    } while (error == AFC_E_SUCCESS && got > 0);
  }
  afc_error_t closed = afc_file_close(afc, handle);
  return error != AFC_E_SUCCESS ? error : closed;
}

// One request line of "ops"; AFC_E_INVALID_ARG for a line it cannot read.
afc_error_t run_operation(afc_client_t afc, const std::string &line) {
  std::vector<std::string> w;
  for (std::size_t at = 0; at < line.size();) {
    std::size_t space = line.find(' ', at);
    if (space == std::string::npos)
      space = line.size();
    if (space > at)
      w.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  if (w.size() < 2)
    return AFC_E_INVALID_ARG;
  const std::string &op = w[0];
  const char *path = w[1].c_str();
  char **list = nullptr;
  if (op == "get" && w.size() == 2)
    return open_and_read(afc, w[1], AFC_FOPEN_RDONLY);
  if (op == "open" && w.size() == 3)
    return open_and_read(afc, w[2],
                         static_cast<afc_file_mode_t>(std::atoi(w[1].c_str())));
  if ((op == "stat" || op == "ls") && w.size() == 2) {
    afc_error_t error = op == "stat" ? afc_get_file_info(afc, path, &list)
                                     : afc_read_directory(afc, path, &list);
    if (list)
      afc_dictionary_free(list);
    return error;
  }
  if (op == "mkdir" && w.size() == 2)
    return afc_make_directory(afc, path);
  if (op == "rm" && w.size() == 2)
    return afc_remove_path(afc, path);
  if (op == "rmtree" && w.size() == 2)
    return afc_remove_path_and_contents(afc, path);
  if (op == "mv" && w.size() == 3)
    return afc_rename_path(afc, path, w[2].c_str());
  if (op == "truncate" && w.size() == 2)
    return afc_truncate(afc, path, 0);
  if (op == "mtime" && w.size() == 2)
    return afc_set_file_time(afc, path, 1600000000000000000ull);
  if (op == "link" && w.size() == 4)
    return afc_make_link(afc,
                         static_cast<afc_link_type_t>(std::atoi(w[1].c_str())),
                         w[2].c_str(), w[3].c_str());
  return AFC_E_INVALID_ARG;
}

int run_operations(afc_client_t afc) {
  char line[8192];
  while (std::fgets(line, sizeof line, stdin)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    if (text.empty())
      continue;
    print_status(run_operation(afc, text));
    std::fflush(stdout);
  }
  return 0;
}

int watch_events(int seconds) {
  libusbmuxd_set_use_inotify(0);
  if (idevice_event_subscribe(on_event, nullptr) != IDEVICE_E_SUCCESS)
    return 1;
  std::printf("subscribed\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  idevice_event_unsubscribe();
  return 0;
}

// ---- many devices at once ----------------------------------------------

std::vector<std::string> attached_udids() {
  std::vector<std::string> udids;
  idevice_info_t *list = nullptr;
  int count = 0;
  if (idevice_get_device_list_extended(&list, &count) != IDEVICE_E_SUCCESS)
    return udids;
  for (int i = 0; i < count; ++i)
    udids.push_back(list[i]->udid);
  idevice_device_list_extended_free(list);
  return udids;
}

// Writes `size` bytes of a pattern that differs per connection, reads them
// back and compares.
bool transfer_and_check(const std::string &udid, int connection,
                        std::size_t size) {
  Afc afc;
  if (!afc.open(udid))
    return false;
  std::string remote = "/parallel-" + udid + "-" + std::to_string(connection);
  std::vector<char> data(size);
  std::mt19937 generator(std::hash<std::string>{}(remote));
  for (char &c : data)
    c = static_cast<char>(generator());
  uint64_t handle = 0;
  if (afc_file_open(afc.get(), remote.c_str(), AFC_FOPEN_WR, &handle) !=
      AFC_E_SUCCESS)
    return false;
  bool ok = true;
  for (std::size_t at = 0; ok && at < size; at += kWriteChunk) {
    auto n =
        static_cast<uint32_t>(std::min<std::size_t>(kWriteChunk, size - at));
    uint32_t written = 0;
    ok = afc_file_write(afc.get(), handle, data.data() + at, n, &written) ==
             AFC_E_SUCCESS &&
         written == n;
  }
  ok = ok && afc_file_seek(afc.get(), handle, 0, SEEK_SET) == AFC_E_SUCCESS;
  std::vector<char> back(size);
  std::size_t have = 0;
  while (ok && have < size) {
    uint32_t got = 0;
    ok = afc_file_read(
             afc.get(), handle, back.data() + have,
             static_cast<uint32_t>(std::min<std::size_t>(kChunk, size - have)),
             &got) == AFC_E_SUCCESS &&
         got > 0;
    have += got;
  }
  afc_file_close(afc.get(), handle);
  afc_remove_path(afc.get(), remote.c_str());
  if (!ok || back != data) {
    std::fprintf(stderr, "%s: data differs after the round trip\n",
                 remote.c_str());
    return false;
  }
  return true;
}

int parallel(std::size_t mebibytes, int connections) {
  std::vector<std::string> udids = attached_udids();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (const std::string &udid : udids)
    for (int c = 0; c < connections; ++c)
      threads.emplace_back([&, udid, c]() {
        if (!transfer_and_check(udid, c, mebibytes << 20))
          ++failures;
      });
  for (auto &thread : threads)
    thread.join();
  std::printf("%zu devices, %zu transfers, %d failed\n", udids.size(),
              threads.size(), failures.load());
  return failures == 0 && !udids.empty() ? 0 : 1;
}

// ---- sessions -----------------------------------------------------------

std::string host_id_of(const std::string &udid) {
  char *data = nullptr;
  uint32_t size = 0;
  if (usbmuxd_read_pair_record(udid.c_str(), &data, &size) != 0 || !data)
    return {};
  plist_t record = nullptr;
  // plist_from_memory gained an argument in libplist 2.3; these two did not.
  if (plist_is_binary(data, size))
    plist_from_bin(data, size, &record);
  else
    plist_from_xml(data, size, &record);
  free(data);
  std::string host_id;
  plist_t item = record ? plist_dict_get_item(record, "HostID") : nullptr;
  char *text = nullptr;
  if (item)
    plist_get_string_val(item, &text);
  if (text)
    host_id = text;
  free(text);
  plist_free(record);
  return host_id;
}

// The device's name through `client`, or "" on failure.
std::string device_name(lockdownd_client_t client) {
  plist_t value = nullptr;
  if (lockdownd_get_value(client, nullptr, "DeviceName", &value) !=
      LOCKDOWN_E_SUCCESS)
    return {};
  char *text = nullptr;
  plist_get_string_val(value, &text);
  std::string name = text ? text : "";
  free(text);
  plist_free(value);
  return name;
}

int sessions(const std::string &udid) {
  std::string host_id = host_id_of(udid);
  idevice_t device = nullptr;
  if (host_id.empty() ||
      idevice_new(&device, udid.c_str()) != IDEVICE_E_SUCCESS) {
    std::fprintf(stderr, "no device or no pair record\n");
    return 1;
  }
  lockdownd_client_t client = nullptr;
  int failures = 0;
  if (lockdownd_client_new(device, &client, "probe") != LOCKDOWN_E_SUCCESS) {
    idevice_free(device);
    return 1;
  }
  auto check = [&](const char *step) {
    if (device_name(client).empty()) {
      std::printf("FAIL: no value %s\n", step);
      ++failures;
    }
  };
  check("before the first session");
  for (int round = 0; round < 2; ++round) {
    char *session_id = nullptr;
    int ssl = 0;
    if (lockdownd_start_session(client, host_id.c_str(), &session_id, &ssl) !=
            LOCKDOWN_E_SUCCESS ||
        !ssl) {
      std::printf("FAIL: session %d did not start with TLS\n", round);
      ++failures;
      free(session_id);
      break;
    }
    check("inside a session");
    if (lockdownd_stop_session(client, session_id) != LOCKDOWN_E_SUCCESS) {
      std::printf("FAIL: session %d did not stop\n", round);
      ++failures;
    }
    free(session_id);
    check("after a session");
  }
  lockdownd_client_free(client);
  idevice_free(device);
  return failures == 0 ? 0 : 1;
}

// Lockdown's framing: a big-endian length, then the plist.
std::string lockdown_frame(const std::string &body) {
  uint32_t length = htonl(static_cast<uint32_t>(body.size()));
  std::string out(4, '\0');
  std::memcpy(out.data(), &length, 4);
  return out + body;
}

std::string plist_request(const std::string &body);

int idle(const std::string &udid) {
  usbmuxd_device_info_t device{};
  if (usbmuxd_get_device_by_udid(udid.c_str(), &device) != 1) {
    std::fprintf(stderr, "no device %s\n", udid.c_str());
    return 1;
  }
  int fd = usbmuxd_connect(device.handle, 62078);
  if (fd < 0)
    return 1;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string request = lockdown_frame(
      plist_request("<key>Label</key><string>probe</string>"
                    "<key>Request</key><string>QueryType</string>"));
  char reply[4096];
  // From before the request: the device's idle time begins after it has
  // answered, so this measures it from no later than it begins.
  auto asked = std::chrono::steady_clock::now();
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size()) ||
      ::recv(fd, reply, sizeof reply, 0) <= 0) {
    std::printf("FAIL: no answer to QueryType\n");
    ::close(fd);
    return 1;
  }
  ssize_t got;
  do {
    got = ::recv(fd, reply, sizeof reply, 0);
  } while (got > 0 || (got < 0 && errno == EINTR));
  std::chrono::duration<double> idle_for =
      std::chrono::steady_clock::now() - asked;
  ::close(fd);
  std::printf("idle %.2f\n", idle_for.count());
  return 0;
}

// ---- hostile input -----------------------------------------------------

int connect_unix(const std::string &path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address),
                          sizeof address) != 0) {
    if (fd >= 0)
      ::close(fd);
    return -1;
  }
  return fd;
}

std::string mux_packet(uint32_t length, uint32_t version, uint32_t message,
                       const std::string &payload) {
  std::string out(16, '\0');
  uint32_t fields[4] = {length, version, message, 1};
  std::memcpy(out.data(), fields, 16);
  return out + payload;
}

std::string plist_request(const std::string &body) {
  return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body +
         "</dict></plist>";
}

std::string mux_plist(const std::string &body) {
  std::string xml = plist_request(body);
  return mux_packet(static_cast<uint32_t>(16 + xml.size()), 1, 8, xml);
}

// Sends `bytes`, then half-closes; the server must answer or close, within
// a generous time, and must not hang.
bool answered_or_closed(const std::string &socket_path,
                        const std::string &bytes, bool half_close) {
  int fd = connect_unix(socket_path);
  if (fd < 0)
    return false;
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (half_close)
    ::shutdown(fd, SHUT_WR);
  pollfd watched{fd, POLLIN, 0};
  bool ok = ::poll(&watched, 1, 10000) == 1;
  char scratch[4096];
  if (ok)
    ok = ::recv(fd, scratch, sizeof scratch, 0) >= 0;
  ::close(fd);
  return ok;
}

int hostile(const std::string &socket_path) {
  struct Case {
    const char *name;
    std::string bytes;
    bool half_close;
  };
  std::string huge_dict = "<key>k</key>";
  for (int i = 0; i < 200; ++i)
    huge_dict += "<array>";
  const std::vector<Case> cases = {
      {"length below the header", mux_packet(3, 1, 8, ""), false},
      {"length of 4 GiB", mux_packet(0xFFFFFFFF, 1, 8, ""), false},
      {"truncated header", std::string("\x20\x00\x00", 3), true},
      {"truncated payload", mux_packet(400, 1, 8, "<?xml"), true},
      {"not a plist", mux_packet(20, 1, 8, "abcd"), false},
      {"plist that is not a dict",
       mux_packet(16 + 40, 1, 8,
                  std::string("<plist><string>x</string></plist>") + "       "),
       false},
      {"binary protocol", mux_packet(16, 0, 3, ""), false},
      {"unknown message type",
       mux_plist("<key>MessageType</key><string>Nope</string>"), false},
      {"connect without a port",
       mux_plist("<key>MessageType</key><string>Connect</string>"
                 "<key>DeviceID</key><integer>1</integer>"),
       false},
      {"connect to a closed port",
       mux_plist("<key>MessageType</key><string>Connect</string>"
                 "<key>DeviceID</key><integer>1</integer>"
                 "<key>PortNumber</key><integer>1</integer>"),
       false},
      {"pair record ID with a path",
       mux_plist("<key>MessageType</key><string>ReadPairRecord</string>"
                 "<key>PairRecordID</key><string>../../etc/passwd</string>"),
       false},
      {"nesting beyond any real message",
       mux_plist("<key>MessageType</key><string>Listen</string>" + huge_dict),
       false},
  };
  int failures = 0;
  for (const Case &c : cases) {
    if (!answered_or_closed(socket_path, c.bytes, c.half_close)) {
      std::printf("FAIL: %s\n", c.name);
      ++failures;
    }
  }
  // Lockdown behind a mux Connect: bad framing must end that connection
  // only. The lockdown port goes out byte-swapped, as libusbmuxd sends it.
  const std::vector<std::string> lockdown_cases = {
      std::string("\xFF\xFF\xFF\xFF", 4),
      std::string("\x00\x00\x00\x05hello", 9),
      std::string("\x00\x00\x01\x00<?xml", 9),
  };
  std::vector<std::string> udids = attached_udids();
  for (const std::string &bytes : lockdown_cases) {
    int fd = connect_unix(socket_path);
    std::string connect =
        mux_plist("<key>MessageType</key><string>Connect</string>"
                  "<key>DeviceID</key><integer>1</integer>"
                  "<key>PortNumber</key><integer>32498</integer>");
    ::send(fd, connect.data(), connect.size(), MSG_NOSIGNAL);
    char reply[1024];
    ssize_t got = ::recv(fd, reply, sizeof reply, 0); // the Result
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    pollfd watched{fd, POLLIN, 0};
    if (got <= 0 || ::poll(&watched, 1, 10000) != 1) {
      std::printf("FAIL: lockdown framing case of %zu bytes\n", bytes.size());
      ++failures;
    }
    ::close(fd);
  }
  // The server still serves everyone else.
  if (attached_udids() != udids || udids.empty()) {
    std::printf("FAIL: the device list changed after hostile input\n");
    ++failures;
  }
  std::printf("%d hostile cases failed\n", failures);
  return failures == 0 ? 0 : 1;
}

int read_rate(const std::string &udid, const std::string &path,
              std::size_t chunk) {
  Afc afc;
  if (!afc.open(udid))
    return 1;
  uint64_t handle = 0;
  if (afc_file_open(afc.get(), path.c_str(), AFC_FOPEN_RDONLY, &handle) !=
      AFC_E_SUCCESS)
    return 1;
  std::vector<char> buffer(chunk);
  uint64_t total = 0;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    uint32_t got = 0;
    if (afc_file_read(afc.get(), handle, buffer.data(),
                      static_cast<uint32_t>(buffer.size()),
                      &got) != AFC_E_SUCCESS ||
        got == 0)
      break;
    total += got;
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  afc_file_close(afc.get(), handle);
  std::printf("%llu bytes in reads of %zu in %.3f s: %.1f MiB/s\n",
              static_cast<unsigned long long>(total), chunk, seconds,
              total / seconds / (1 << 20));
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty())
    return usage();
  const std::string &command = a[0];
  if (command == "events" && a.size() == 2)
    return watch_events(std::atoi(a[1].c_str()));
  if (command == "parallel" && a.size() == 3)
    return parallel(std::strtoull(a[1].c_str(), nullptr, 10),
                    std::atoi(a[2].c_str()));
  if (command == "sessions" && a.size() == 2)
    return sessions(a[1]);
  if (command == "hostile" && a.size() == 2)
    return hostile(a[1]);
  if (command == "idle" && a.size() == 2)
    return idle(a[1]);
  if (command == "read-rate" && (a.size() == 3 || a.size() == 4))
    return read_rate(a[1], a[2],
                     a.size() == 4 ? std::strtoull(a[3].c_str(), nullptr, 10)
                                   : 4 * kChunk);

  if (command == "ops" && a.size() == 2) {
    Afc afc;
    return afc.open(a[1]) ? run_operations(afc.get()) : 1;
  }
  if (a.size() < 3)
    return usage();
  Afc afc;
  if (!afc.open(a[1]))
    return 1;
  if (command == "push" && a.size() == 4)
    return push_tree(afc.get(), a[2], a[3]) ? 0 : 1;
  if (command == "pull" && a.size() == 4)
    return pull_tree(afc.get(), a[2], a[3]) ? 0 : 1;
  if (command == "put" && (a.size() == 4 || a.size() == 5))
    return print_status(put_file(afc.get(), a[2], a[3],
                                 a.size() == 5
                                     ? std::strtoull(a[4].c_str(), nullptr, 10)
                                     : kWriteChunk));
  if (command == "remove" && a.size() == 3)
    return print_status(afc_remove_path(afc.get(), a[2].c_str()));
  if (command == "stat" && a.size() == 3) {
    FileInfo info = file_info(afc.get(), a[2]);
    if (info.error != AFC_E_SUCCESS)
      std::printf("error %d\n", static_cast<int>(info.error));
    else if (info.type == "S_IFDIR")
      std::printf("dir\n");
    else if (info.type == "S_IFLNK")
      std::printf("link\n");
    else
      std::printf("file %llu\n", static_cast<unsigned long long>(info.size));
    return 0;
  }
  return usage();
}
