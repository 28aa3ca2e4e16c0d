// SPDX-License-Identifier: LGPL-2.1-or-later
// The syslog relay and the notification proxy over socket pairs: lines and
// relays reach the clients of their own device only, in a phone's form,
// and each connection ends when its client goes.
#include <gtest/gtest.h>

#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "device_model.h"
#include "lockdown_domains.h"
#include "lockdown_message.h"
#include "net/socket_io.h"
#include "plist_codec.h"
#include "service_connection.h"
#include "services/notification_proxy.h"
#include "services/outbox.h"
#include "services/syslog_relay.h"

namespace lumafex_vdevice {
namespace {

using plist::Value;

std::vector<DeviceSetup> two_devices() {
  std::vector<DeviceSetup> list;
  for (int i = 0; i < 2; ++i) {
    DeviceSetup setup;
    setup.udid = "services-" + std::to_string(i);
    std::string error;
    setup.values = *compose_default_domain(setup.udid, i, 2, {}, &error);
    list.push_back(std::move(setup));
  }
  return list;
}

// One client connection, served by `serve` on a thread of its own.
class Connection : public ServiceConnection {
public:
  using ServiceConnection::ServiceConnection;

  // Bytes up to and including `end`, or what came before the server hung
  // up (with `*closed` set).
  std::string read_until(const std::string &end, bool *closed = nullptr) {
    std::string got;
    char c;
    while (got.size() < end.size() ||
           got.compare(got.size() - end.size(), end.size(), end) != 0) {
      if (read_exact(fd(), &c, 1) != IoResult::ok) {
        if (closed)
          *closed = true;
        return got;
      }
      got += c;
    }
    return got;
  }
  // Whether anything (or the end) arrives within `ms`.
  bool readable_within(int ms) {
    pollfd watched{fd(), POLLIN, 0};
    return ::poll(&watched, 1, ms) == 1;
  }
};

const std::string kLineEnd("\n\0", 2);

TEST(Outbox, WritesWhatIsQueuedInOrderAndEndsAReaderThatFellBehind) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Outbox outbox(2);
  outbox.push("one;");
  outbox.push("two;");
  EXPECT_TRUE(write_queued(fds[0], outbox));
  outbox.push("three;");
  outbox.push("four;");
  outbox.push("five;"); // one more than the queue holds
  EXPECT_FALSE(write_queued(fds[0], outbox));
  ::shutdown(fds[0], SHUT_WR);
  std::string got;
  char c;
  while (read_exact(fds[1], &c, 1) == IoResult::ok)
    got += c;
  // What was queued before the overflow still goes out.
  EXPECT_EQ(got, "one;two;three;four;");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(SyslogRelay, LinesInAPhonesFormReachTheirDevicesClients) {
  DeviceModel model(two_devices(), nullptr);
  SyslogHub hub({"Jan  1 00:00:00 Old kernel[0] <Notice>: recorded"});
  Device &first = model.at(0);
  Device &second = model.at(1);
  Connection client([&](int fd) { hub.serve(fd, first, "Virtual-iPhone"); });
  Connection other([&](int fd) { hub.serve(fd, second, "Other"); });

  // The recorded lines first, then the relay's own line of the connection.
  EXPECT_EQ(client.read_until(kLineEnd),
            "Jan  1 00:00:00 Old kernel[0] <Notice>: recorded" + kLineEnd);
  std::string connected = client.read_until(kLineEnd);
  EXPECT_NE(connected.find(" Virtual-iPhone syslog_relay["), std::string::npos)
      << connected;
  other.read_until(kLineEnd);
  other.read_until(kLineEnd);

  hub.publish(first, "Virtual-iPhone", "lockdownd", "GetValue from x: done");
  std::string line = client.read_until(kLineEnd);
  // "Mmm dd hh:mm:ss host process[pid] <Level>: text", as idevicesyslog
  // takes a line apart.
  ASSERT_GT(line.size(), 16u);
  EXPECT_EQ(line[3], ' ');
  EXPECT_EQ(line[6], ' ');
  EXPECT_EQ(line[15], ' ');
  EXPECT_EQ(line.substr(16, 25), "Virtual-iPhone lockdownd[");
  EXPECT_NE(line.find("] <Notice>: GetValue from x: done" + kLineEnd),
            std::string::npos)
      << line;
  EXPECT_FALSE(other.readable_within(100)) << "a line of another device";
}

TEST(SyslogRelay, HostNamesHaveNoSpaces) {
  EXPECT_EQ(syslog_host_name("Virtual iPhone 2"), "Virtual-iPhone-2");
  EXPECT_EQ(syslog_host_name("Ünï's"), "--n---s");
  EXPECT_EQ(syslog_host_name(""), "iPhone");
}

TEST(SyslogRelay, AClientThatLeavesIsLetGo) {
  DeviceModel model(two_devices(), nullptr);
  SyslogHub hub;
  bool ended = false;
  {
    Connection client([&](int fd) {
      hub.serve(fd, model.at(0), "x");
      ended = true;
    });
    client.read_until(kLineEnd);
  }
  EXPECT_TRUE(ended);
  hub.publish(model.at(0), "x", "p", "nobody reads this"); // must not crash
}

Value notification_request(const std::string &command,
                           const std::string &name = "") {
  Value body;
  body.set("Command", Value::string(command));
  if (!name.empty())
    body.set("Name", Value::string(name));
  return body;
}

TEST(NotificationProxy, RelaysPostsToTheObserversOfTheName) {
  DeviceModel model(two_devices(), nullptr);
  NotificationCenter center;
  auto serve_on = [&](Device &device) {
    return [&center, &device](int fd) { center.serve(fd, device); };
  };
  Connection observer(serve_on(model.at(0)));
  Connection poster(serve_on(model.at(0)));
  Connection elsewhere(serve_on(model.at(1)));
  // The observer asks in binary, as appium-ios-device does; its relays
  // come in binary too.
  observer.send(notification_request("ObserveNotification", "com.x.ping"),
                plist::Format::binary);
  observer.send(notification_request("ObserveNotification", "com.x.other"),
                plist::Format::binary);
  elsewhere.send(notification_request("ObserveNotification", "com.x.ping"));
  // The observations are in once the device relays a post made after them
  // on the same connection.
  observer.send(notification_request("PostNotification", "com.x.other"));
  ASSERT_TRUE(observer.receive());
  elsewhere.send(notification_request("PostNotification", "com.x.ping"));
  ASSERT_TRUE(elsewhere.receive());

  poster.send(notification_request("PostNotification", "com.x.ping"));
  auto relay = observer.receive();
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->format, plist::Format::binary);
  EXPECT_EQ(*relay->value.find_string("Command"), "RelayNotification");
  EXPECT_EQ(*relay->value.find_string("Name"), "com.x.ping");
  EXPECT_FALSE(poster.readable_within(100)) << "the poster observes nothing";
  EXPECT_FALSE(elsewhere.readable_within(100)) << "another device's observer";

  // The device posts too.
  center.post(model.at(1), "com.x.ping");
  auto from_device = elsewhere.receive();
  ASSERT_TRUE(from_device);
  EXPECT_EQ(*from_device->value.find_string("Name"), "com.x.ping");

  // Shutdown: ProxyDeath, then the end.
  observer.send(notification_request("Shutdown"));
  auto death = observer.receive();
  ASSERT_TRUE(death);
  EXPECT_EQ(*death->value.find_string("Command"), "ProxyDeath");
  bool closed = false;
  observer.read_until("x", &closed);
  EXPECT_TRUE(closed);
  center.post(model.at(0), "com.x.ping"); // nobody left to relay to
}

TEST(NotificationProxy, EndsAConnectionThatSendsNoPlist) {
  DeviceModel model(two_devices(), nullptr);
  NotificationCenter center;
  Connection client([&](int fd) { center.serve(fd, model.at(0)); });
  const char garbage[] = "\0\0\0\4junk";
  ASSERT_EQ(write_all(client.fd(), garbage, 8), IoResult::ok);
  bool closed = false;
  client.read_until("x", &closed);
  EXPECT_TRUE(closed);
}

} // namespace
} // namespace lumafex_vdevice
