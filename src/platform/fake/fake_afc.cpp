// SPDX-License-Identifier: LGPL-2.1-or-later
// The AFC client operations, served from a FileTree.
#include <algorithm>
#include <cstring>

#include "afc_prefetch.h"
#include "fake_model.h"

using namespace lumafex::fake;
using namespace lumafex::fake::detail;

namespace {

using Node = FileTree::Node;

afc_connection *open_connection(Model &m, AFCConnectionRef connection) {
  for (const auto &known : m.afc_connections)
    if (known.get() == connection)
      return known->open ? known.get() : nullptr;
  return nullptr;
}

afc_dictionary *open_info(Model &m, AFCDictionaryRef info) {
  for (const auto &known : m.infos)
    if (known.get() == info)
      return known->open ? known.get() : nullptr;
  return nullptr;
}

afc_directory *open_directory(Model &m, AFCConnectionRef connection,
                              AFCDirectoryRef directory) {
  for (const auto &known : m.directories)
    if (known.get() == directory)
      return known->open && known->connection == connection ? known.get()
                                                            : nullptr;
  return nullptr;
}

FileHandle *open_file(Model &m, AFCConnectionRef connection, AFCFileRef file) {
  auto found = m.files.find(file);
  if (found == m.files.end() || !found->second.open ||
      found->second.connection != connection)
    return nullptr;
  return &found->second;
}

std::string normalised(const char *path) { return join_path(split_path(path)); }

// The injected fault for the nth operation on `path`, if this is it.
std::optional<int32_t> fault(const std::map<std::string, Fault> &faults,
                             const std::string &path, int count) {
  auto found = faults.find(path);
  if (found == faults.end() || found->second.nth != count)
    return std::nullopt;
  return found->second.status;
}

bool is_read_mode(uint64_t mode) { return mode == 1 || mode == kAFCModeRead; }
bool is_create_mode(uint64_t mode) {
  return mode == kAFCModeWrite || mode == 4;
}

} // namespace

extern "C" {

int32_t AFCConnectionOpen(int socket, uint32_t io_timeout,
                          AFCConnectionRef *connection) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AFCConnectionOpen",
           {number(socket), number(io_timeout), pointer(connection)});
  if (auto status = scripted(m, "AFCConnectionOpen"))
    return *status;
  Service *service = find_service(m, socket);
  if (service == nullptr || service->taken_by_afc || connection == nullptr)
    return kAFCInvalidArgument;
  service->taken_by_afc = true;
  auto opened = std::make_unique<afc_connection>();
  opened->tree = service->tree;
  opened->socket = socket;
  m.afc_connections.push_back(std::move(opened));
  *connection = m.afc_connections.back().get();
  return 0;
}

int32_t AFCConnectionClose(AFCConnectionRef connection) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AFCConnectionClose", {pointer(connection)});
  if (auto status = scripted(m, "AFCConnectionClose"))
    return *status;
  afc_connection *known = open_connection(m, connection);
  if (known == nullptr)
    return kAFCBadHandle;
  known->open = false;
  // Closing the connection closes the service socket it took over.
  if (Service *service = find_service(m, known->socket))
    service->released = true;
  return 0;
}

int32_t AFCFileRefOpen(AFCConnectionRef connection, const char *path,
                       uint64_t mode, uint32_t flags, AFCFileRef *file) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AFCFileRefOpen",
           {pointer(connection), text(path), number(static_cast<int64_t>(mode)),
            number(flags), pointer(file)});
  if (auto status = scripted(m, "AFCFileRefOpen", path))
    return *status;
  afc_connection *known = open_connection(m, connection);
  if (known == nullptr)
    return kAFCBadHandle;
  if (path == nullptr || file == nullptr)
    return kAFCInvalidArgument;
  FileTree &tree = *known->tree;
  std::shared_ptr<Node> node = TreeAccess::find(tree, path);
  if (is_read_mode(mode)) {
    if (node == nullptr)
      return kAFCNotFound;
    if (node->kind == Node::Kind::directory)
      return kAFCIsDirectory;
  } else if (is_create_mode(mode)) {
    std::shared_ptr<Node> parent = TreeAccess::parent_of(tree, path);
    if (node != nullptr && node->kind == Node::Kind::directory)
      return kAFCIsDirectory;
    if (parent == nullptr)
      return kAFCNotFound;
    if (node == nullptr) {
      node = std::make_shared<Node>();
      node->name = split_path(path).back();
      parent->children.push_back(node);
    }
    node->kind = Node::Kind::file;
    node->contents.clear();
  } else {
    return kAFCInvalidArgument;
  }
  const AFCFileRef id = m.next_file++;
  m.files.emplace(id, FileHandle{known, node, normalised(path), mode});
  *file = id;
  return 0;
}

int32_t AFCFileRefRead(AFCConnectionRef connection, AFCFileRef file,
                       void *buffer, uint32_t *length) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AFCFileRefRead",
           {pointer(connection), number(static_cast<int64_t>(file)),
            pointer(buffer), length == nullptr ? "null" : number(*length)});
  if (auto status = scripted(m, "AFCFileRefRead"))
    return *status;
  if (open_connection(m, connection) == nullptr)
    return kAFCBadHandle;
  FileHandle *handle = open_file(m, connection, file);
  if (handle == nullptr)
    return kAFCBadHandle;
  if (length == nullptr || (buffer == nullptr && *length > 0))
    return kAFCInvalidArgument;
  TreeRecords &records = TreeAccess::records(*handle->connection->tree);
  records.read_sizes[handle->path].push_back(*length);
  ++handle->reads;
  if (auto status = fault(records.read_faults, handle->path, handle->reads)) {
    *length = 0;
    return *status;
  }
  const std::string &contents = handle->node->contents;
  const size_t remaining = handle->position < contents.size()
                               ? contents.size() - handle->position
                               : 0;
  size_t delivered = std::min<size_t>(*length, remaining);
  std::optional<uint32_t> claimed;
  auto scripted_lengths = records.read_lengths.find(handle->path);
  if (scripted_lengths != records.read_lengths.end() &&
      static_cast<size_t>(handle->reads) <= scripted_lengths->second.size()) {
    claimed = scripted_lengths->second[handle->reads - 1];
    delivered = std::min<size_t>(delivered, *claimed);
  }
  if (delivered > 0)
    std::memcpy(buffer, contents.data() + handle->position, delivered);
  handle->position += delivered;
  *length = claimed ? *claimed : static_cast<uint32_t>(delivered);
  return 0;
}

int32_t AFCFileRefWrite(AFCConnectionRef connection, AFCFileRef file,
                        const void *buffer, uint32_t length) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AFCFileRefWrite",
           {pointer(connection), number(static_cast<int64_t>(file)),
            pointer(buffer), number(length)});
  if (auto status = scripted(m, "AFCFileRefWrite"))
    return *status;
  if (open_connection(m, connection) == nullptr)
    return kAFCBadHandle;
  FileHandle *handle = open_file(m, connection, file);
  if (handle == nullptr)
    return kAFCBadHandle;
  if (buffer == nullptr && length > 0)
    return kAFCInvalidArgument;
  if (handle->mode == 1)
    return kAFCPermissionDenied;
  TreeRecords &records = TreeAccess::records(*handle->connection->tree);
  records.write_sizes[handle->path].push_back(length);
  ++handle->writes;
  if (auto status = fault(records.write_faults, handle->path, handle->writes))
    return *status;
  std::string &contents = handle->node->contents;
  if (contents.size() < handle->position + length)
    contents.resize(handle->position + length);
  if (length > 0)
    std::memcpy(&contents[handle->position], buffer, length);
  handle->position += length;
  return 0;
}

int32_t AFCFileRefClose(AFCConnectionRef connection, AFCFileRef file) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AFCFileRefClose",
           {pointer(connection), number(static_cast<int64_t>(file))});
  if (auto status = scripted(m, "AFCFileRefClose"))
    return *status;
  FileHandle *handle = open_file(m, connection, file);
  if (open_connection(m, connection) == nullptr || handle == nullptr)
    return kAFCBadHandle;
  handle->open = false;
  const TreeRecords &records = TreeAccess::records(*handle->connection->tree);
  auto close_fault = records.close_faults.find(handle->path);
  return close_fault != records.close_faults.end() ? close_fault->second : 0;
}

int32_t AFCFileInfoOpen(AFCConnectionRef connection, const char *path,
                        AFCDictionaryRef *info) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AFCFileInfoOpen",
           {pointer(connection), text(path), pointer(info)});
  if (auto status = scripted(m, "AFCFileInfoOpen", path))
    return *status;
  afc_connection *known = open_connection(m, connection);
  if (known == nullptr)
    return kAFCBadHandle;
  if (path == nullptr || info == nullptr)
    return kAFCInvalidArgument;
  std::shared_ptr<Node> node = TreeAccess::find(*known->tree, path);
  if (node == nullptr)
    return kAFCNotFound;
  auto opened = std::make_unique<afc_dictionary>();
  ++node->info_asked;
  opened->pairs = node->info_later && node->info_asked >= node->info_later_from
                      ? *node->info_later
                      : TreeAccess::info_pairs(*node);
  m.infos.push_back(std::move(opened));
  *info = m.infos.back().get();
  return 0;
}

int32_t AFCKeyValueRead(AFCDictionaryRef info, char **key, char **value) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AFCKeyValueRead", {pointer(info), pointer(key), pointer(value)});
  if (auto status = scripted(m, "AFCKeyValueRead"))
    return *status;
  afc_dictionary *known = open_info(m, info);
  if (known == nullptr)
    return kAFCBadHandle;
  if (key == nullptr || value == nullptr)
    return kAFCInvalidArgument;
  if (known->next >= known->pairs.size()) {
    *key = nullptr;
    *value = nullptr;
    return 0;
  }
  auto &pair = known->pairs[known->next++];
  *key = pair.first.data();
  *value = pair.second.data();
  return 0;
}

int32_t AFCKeyValueClose(AFCDictionaryRef info) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AFCKeyValueClose", {pointer(info)});
  if (auto status = scripted(m, "AFCKeyValueClose"))
    return *status;
  afc_dictionary *known = open_info(m, info);
  if (known == nullptr)
    return kAFCBadHandle;
  known->open = false;
  return 0;
}

int32_t AFCDirectoryOpen(AFCConnectionRef connection, const char *path,
                         AFCDirectoryRef *directory) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AFCDirectoryOpen",
           {pointer(connection), text(path), pointer(directory)});
  if (auto status = scripted(m, "AFCDirectoryOpen", path))
    return *status;
  afc_connection *known = open_connection(m, connection);
  if (known == nullptr)
    return kAFCBadHandle;
  if (path == nullptr || directory == nullptr)
    return kAFCInvalidArgument;
  std::shared_ptr<Node> node = TreeAccess::find(*known->tree, path);
  if (node == nullptr)
    return kAFCNotFound;
  if (node->kind != Node::Kind::directory)
    return kAFCNotADirectory;
  auto opened = std::make_unique<afc_directory>();
  opened->connection = known;
  opened->path = normalised(path);
  opened->names = {".", ".."};
  if (node->listing) {
    opened->names.insert(opened->names.end(), node->listing->begin(),
                         node->listing->end());
  } else {
    for (const auto &child : node->children)
      opened->names.push_back(child->name);
  }
  m.directories.push_back(std::move(opened));
  *directory = m.directories.back().get();
  return 0;
}

int32_t AFCDirectoryRead(AFCConnectionRef connection, AFCDirectoryRef directory,
                         char **name) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AFCDirectoryRead",
           {pointer(connection), pointer(directory), pointer(name)});
  if (auto status = scripted(m, "AFCDirectoryRead"))
    return *status;
  if (open_connection(m, connection) == nullptr)
    return kAFCBadHandle;
  afc_directory *known = open_directory(m, connection, directory);
  if (known == nullptr)
    return kAFCBadHandle;
  if (name == nullptr)
    return kAFCInvalidArgument;
  ++known->reads;
  TreeRecords &records = TreeAccess::records(*known->connection->tree);
  if (auto status = fault(records.listing_faults, known->path, known->reads)) {
    *name = nullptr;
    return *status;
  }
  if (known->next >= known->names.size()) {
    *name = nullptr;
    return 0;
  }
  *name = known->names[known->next++].data();
  return 0;
}

int32_t AFCDirectoryClose(AFCConnectionRef connection,
                          AFCDirectoryRef directory) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AFCDirectoryClose", {pointer(connection), pointer(directory)});
  if (auto status = scripted(m, "AFCDirectoryClose"))
    return *status;
  afc_directory *known = open_directory(m, connection, directory);
  if (open_connection(m, connection) == nullptr || known == nullptr)
    return kAFCBadHandle;
  known->open = false;
  return 0;
}

int32_t AFCDirectoryCreate(AFCConnectionRef connection, const char *path) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AFCDirectoryCreate", {pointer(connection), text(path)});
  if (auto status = scripted(m, "AFCDirectoryCreate", path))
    return *status;
  afc_connection *known = open_connection(m, connection);
  if (known == nullptr)
    return kAFCBadHandle;
  if (path == nullptr)
    return kAFCInvalidArgument;
  FileTree &tree = *known->tree;
  std::shared_ptr<Node> node = TreeAccess::find(tree, path);
  if (node != nullptr && node->kind != Node::Kind::directory)
    return kAFCExists;
  if (node == nullptr) {
    std::shared_ptr<Node> parent = TreeAccess::parent_of(tree, path);
    if (parent == nullptr)
      return kAFCNotFound;
    node = std::make_shared<Node>();
    node->name = split_path(path).back();
    parent->children.push_back(node);
  }
  // A device answers 0 for a directory that exists already.
  TreeAccess::records(tree).created_dirs.push_back(path);
  return 0;
}

int32_t AFCRemovePath(AFCConnectionRef connection, const char *path) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  log_call(m, "AFCRemovePath", {pointer(connection), text(path)});
  if (auto status = scripted(m, "AFCRemovePath", path))
    return *status;
  afc_connection *known = open_connection(m, connection);
  if (known == nullptr)
    return kAFCBadHandle;
  if (path == nullptr)
    return kAFCInvalidArgument;
  FileTree &tree = *known->tree;
  if (split_path(path).empty())
    return kAFCPermissionDenied;
  std::shared_ptr<Node> node = TreeAccess::find(tree, path);
  if (node == nullptr)
    return kAFCNotFound;
  if (node->kind == Node::Kind::directory && !node->children.empty())
    return kAFCNotEmpty;
  TreeAccess::remove(tree, path);
  TreeAccess::records(tree).removed.push_back(path);
  return 0;
}

// Hints only: the fake answers every request at once, so nothing is asked
// ahead.
void PlatformAFCExpectFiles(AFCConnectionRef, const char *const *, size_t,
                            uint64_t) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  ++m.expect_hints;
  m.expected_forgotten = false;
}

void PlatformAFCForgetExpected(AFCConnectionRef) {
  Model &m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.expected_forgotten = true;
}

void PlatformAFCExpectListing(AFCConnectionRef, const char *) {}

// Nothing is made ahead or closed later: every close is answered at once.
void PlatformAFCExpectNewFiles(AFCConnectionRef, const char *const *, size_t) {}

int32_t PlatformAFCCloseLater(AFCConnectionRef connection, AFCFileRef file,
                              bool *later) {
  *later = false;
  return AFCFileRefClose(connection, file);
}

bool PlatformAFCTakeOutcome(AFCConnectionRef, bool, int32_t *) { return false; }

void PlatformAFCForgetNewFiles(AFCConnectionRef) {}

} // extern "C"
