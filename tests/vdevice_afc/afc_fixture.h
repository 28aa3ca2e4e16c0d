// SPDX-License-Identifier: LGPL-2.1-or-later
// A served root and connections to it, for the AFC service tests.
#ifndef LUMAFEX_TESTS_VDEVICE_AFC_AFC_FIXTURE_H
#define LUMAFEX_TESTS_VDEVICE_AFC_AFC_FIXTURE_H

#include "afc_service.h"
#include "afc_test_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace lumafex_vdevice_afc_test {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const fs::path &path() const { return path_; }

private:
  fs::path path_;
};

void write_file(const fs::path &path, const std::string &content);
std::string read_file(const fs::path &path);

// serve_afc on a thread of its own over one end of a socket pair.
class Connection {
public:
  Connection(const fs::path &root,
             const lumafex_vdevice::AfcFaults &faults = {},
             const lumafex_vdevice::AfcIdentity &identity = {});
  ~Connection();

  Client &client() { return *client_; }
  int client_fd() const { return client_fd_; }
  // Waits (up to a generous limit) for serve_afc to return; true if it did.
  bool server_finished(int timeout_ms = 10000);
  // Whether the server's end is closed: the client then reads end of file.
  bool peer_closed();
  // What the device does on detach or quit: shut the server's end down.
  void shut_down_server_side();

private:
  lumafex_vdevice::AfcFaults faults_;
  lumafex_vdevice::AfcIdentity identity_;
  int client_fd_ = -1;
  int server_fd_ = -1;
  std::unique_ptr<Client> client_;
  std::future<void> server_;
};

// Most tests: a root, a directory beside it that must stay untouched, and
// one connection.
class AfcTest : public ::testing::Test {
protected:
  fs::path root() const { return root_dir_.path() / "root"; }
  fs::path outside() const { return root_dir_.path() / "outside"; }
  void SetUp() override;
  Client &client() { return connection_->client(); }
  Connection &connection() { return *connection_; }
  // Replaces the connection by one with these faults (and identity).
  void reconnect(const lumafex_vdevice::AfcFaults &faults,
                 const lumafex_vdevice::AfcIdentity &identity = {});

private:
  TempDir root_dir_;
  std::unique_ptr<Connection> connection_;
};

} // namespace lumafex_vdevice_afc_test

#endif
