// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/notification_proxy.h"

#include <algorithm>

#include "lockdown_message.h"
#include "log.h"
#include "services/plist_stream.h"

namespace lumafex_vdevice {

namespace {

using plist::Value;

// Names one connection may observe; a phone's notifyd keeps far fewer
// per client in practice.
constexpr std::size_t kMaxNamesPerConnection = 4096;

Value command(const std::string &name) {
  Value body;
  body.set("Command", Value::string(name));
  return body;
}

} // namespace

void NotificationCenter::observe(const Device &device, Outbox *outbox,
                                 const std::string &name,
                                 plist::Format format) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Observer &observer : observers_) {
    if (observer.outbox == outbox) {
      if (observer.names.size() < kMaxNamesPerConnection)
        observer.names.insert(name);
      observer.format = format;
      return;
    }
  }
  observers_.push_back(Observer{&device, outbox, {name}, format});
}

void NotificationCenter::remove(Outbox *outbox) {
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [outbox](const Observer &observer) {
                                    return observer.outbox == outbox;
                                  }),
                   observers_.end());
}

void NotificationCenter::post(const Device &device, const std::string &name) {
  Value relay = command("RelayNotification");
  relay.set("Name", Value::string(name));
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Observer &observer : observers_)
    if (observer.device == &device && observer.names.count(name) > 0)
      observer.outbox->push(encode_lockdown_message(relay, observer.format));
}

void NotificationCenter::serve(int fd, const Device &device) {
  Outbox outbox;
  if (!outbox.valid())
    return;
  struct Leave {
    NotificationCenter &center;
    Outbox *outbox;
    ~Leave() { center.remove(outbox); }
  } leave{*this, &outbox};
  PlistStream stream(fd);
  for (;;) {
    OutboxWait ready;
    if (!wait_for_input_or_messages(fd, outbox, &ready))
      return;
    if (ready.messages && !write_queued(fd, outbox))
      return;
    if (!ready.input)
      continue;
    auto request = stream.read_request("notification_proxy");
    if (!request)
      return;
    const std::string *name = request->value.find_string("Command");
    const std::string *notification = request->value.find_string("Name");
    if (name && *name == "Shutdown") {
      stream.write(command("ProxyDeath"));
      return;
    }
    if (name && notification && *name == "ObserveNotification") {
      observe(device, &outbox, *notification, request->format);
      if (observed_)
        observed_(device, *notification);
    } else if (name && notification && *name == "PostNotification") {
      post(device, *notification);
    } else {
      // What a phone answers to anything else is not known; it says
      // nothing back here either.
      log_line("notification_proxy: ignoring a request without a known "
               "Command and a Name");
    }
  }
}

} // namespace lumafex_vdevice
