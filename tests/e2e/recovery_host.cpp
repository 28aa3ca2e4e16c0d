// SPDX-License-Identifier: LGPL-2.1-or-later
// lumafex_recovery_host: a host application in a process of its own, for
// the tests of recovery and DFU mode. libusb looks for devices when the
// library is loaded, so a host that is to see the virtual device's USB
// testbed must start inside the testbed's environment: the tests start
// this program that way and speak to it line by line.
//
// It runs device_connect on a thread of its own and prints every event:
//   event CODE REF THREAD    REF numbers the device references (1, 2, ...)
//                            in the order they first came; THREAD is
//                            "connect" on device_connect's thread, else
//                            "other"
// and answers each command on standard input with one "result" line:
//   intorecovery REF         result STATUS
//   outrecovery REF          result STATUS
//   product REF MODE         result STATUS [PRODUCT-TYPE]
//   quit                     result DEVICE-CONNECT-STATUS, then it ends
#include <stdio.h>
#include <stdlib.h>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Lumafex.h"
#include "LumafexRunLoop.h"

namespace {

std::mutex output_mutex;
std::vector<void *> references; // guarded by output_mutex
std::thread::id connect_thread;

void print_line(const std::string &line) {
  std::lock_guard<std::mutex> lock(output_mutex);
  fputs((line + "\n").c_str(), stdout);
  fflush(stdout);
}

// Called with output_mutex held.
int number_of(void *device) {
  for (size_t i = 0; i < references.size(); ++i)
    if (references[i] == device)
      return static_cast<int>(i + 1);
  references.push_back(device);
  return static_cast<int>(references.size());
}

void *reference(int number) {
  std::lock_guard<std::mutex> lock(output_mutex);
  if (number < 1 || static_cast<size_t>(number) > references.size())
    return nullptr;
  return references[number - 1];
}

int on_event(int code, void *device) {
  bool on_connect_thread = std::this_thread::get_id() == connect_thread;
  std::lock_guard<std::mutex> lock(output_mutex);
  printf("event %d %d %s\n", code, number_of(device),
         on_connect_thread ? "connect" : "other");
  fflush(stdout);
  return 0;
}

std::string run(const std::string &line) {
  std::istringstream words(line);
  std::string verb;
  int number = 0;
  words >> verb >> number;
  void *device = reference(number);
  if (verb == "intorecovery")
    return std::to_string(intorecovery(device));
  if (verb == "outrecovery")
    return std::to_string(outrecovery(device));
  if (verb == "product") {
    int mode = 0;
    words >> mode;
    char type[64] = "";
    int status = GetOtherModeProductType(device, mode, type);
    return status == 0 ? "0 " + std::string(type) : std::to_string(status);
  }
  return "unknown-command";
}

} // namespace

int main() {
  std::mutex mutex;
  std::condition_variable started;
  CFRunLoopRef loop = nullptr;
  int connect_status = -1000;
  std::thread events([&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      connect_thread = std::this_thread::get_id();
      loop = CFRunLoopGetCurrent();
    }
    started.notify_all();
    connect_status = device_connect(&on_event);
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    started.wait(lock, [&] { return loop != nullptr; });
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit")
      break;
    print_line("result " + run(line));
  }
  CFRunLoopStop(loop);
  events.join();
  print_line("result " + std::to_string(connect_status));
  return 0;
}
