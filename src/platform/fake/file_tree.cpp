// SPDX-License-Identifier: LGPL-2.1-or-later
// The in-memory device file system that the fake AFC service serves.
#include <algorithm>

#include "fake_model.h"

namespace lumafex::fake {

namespace detail {

std::vector<std::string> split_path(const std::string &path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    if (end > start)
      parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string join_path(const std::vector<std::string> &parts) {
  std::string joined;
  for (const std::string &part : parts)
    joined += "/" + part;
  return joined.empty() ? "/" : joined;
}

} // namespace detail

namespace {

using Node = FileTree::Node;

std::shared_ptr<Node> child_named(const Node &dir, const std::string &name) {
  for (const std::shared_ptr<Node> &child : dir.children)
    if (child->name == name)
      return child;
  return nullptr;
}

std::string normalised(const std::string &path) {
  return detail::join_path(detail::split_path(path));
}

int64_t directory_size(const Node &node) {
  return 32 * static_cast<int64_t>(node.children.size() + 2);
}

} // namespace

// ---- TreeAccess -------------------------------------------------------------

std::shared_ptr<Node> TreeAccess::find(FileTree &tree,
                                       const std::string &path) {
  // The root is owned by the tree itself; hand it out without ownership.
  std::shared_ptr<Node> node(std::shared_ptr<Node>(), tree.root_);
  for (const std::string &part : detail::split_path(path)) {
    if (node->kind != Node::Kind::directory)
      return nullptr;
    node = child_named(*node, part);
    if (node == nullptr)
      return nullptr;
  }
  return node;
}

std::shared_ptr<Node> TreeAccess::parent_of(FileTree &tree,
                                            const std::string &path) {
  std::vector<std::string> parts = detail::split_path(path);
  if (parts.empty())
    return nullptr;
  parts.pop_back();
  std::shared_ptr<Node> parent = find(tree, detail::join_path(parts));
  if (parent == nullptr || parent->kind != Node::Kind::directory)
    return nullptr;
  return parent;
}

std::shared_ptr<Node>
TreeAccess::make_dirs(FileTree &tree, const std::vector<std::string> &parts) {
  std::shared_ptr<Node> node(std::shared_ptr<Node>(), tree.root_);
  for (const std::string &part : parts) {
    std::shared_ptr<Node> next = child_named(*node, part);
    if (next == nullptr) {
      next = std::make_shared<Node>();
      next->name = part;
      node->children.push_back(next);
    } else if (next->kind != Node::Kind::directory) {
      // A test that builds a directory over a file means the directory.
      next->kind = Node::Kind::directory;
      next->contents.clear();
    }
    node = next;
  }
  return node;
}

bool TreeAccess::remove(FileTree &tree, const std::string &path) {
  std::shared_ptr<Node> parent = parent_of(tree, path);
  if (parent == nullptr)
    return false;
  const std::string name = detail::split_path(path).back();
  auto &children = parent->children;
  auto found =
      std::find_if(children.begin(), children.end(),
                   [&](const auto &child) { return child->name == name; });
  if (found == children.end())
    return false;
  children.erase(found);
  return true;
}

FileTree::Pairs TreeAccess::info_pairs(const Node &node) {
  if (node.info)
    return *node.info;
  int64_t size = 0;
  std::string ifmt;
  int64_t links = 1;
  switch (node.kind) {
  case Node::Kind::directory:
    size = directory_size(node);
    ifmt = "S_IFDIR";
    links = 2 + static_cast<int64_t>(
                    std::count_if(node.children.begin(), node.children.end(),
                                  [](const auto &child) {
                                    return child->kind == Node::Kind::directory;
                                  }));
    break;
  case Node::Kind::file:
    size = static_cast<int64_t>(node.contents.size());
    ifmt = "S_IFREG";
    break;
  case Node::Kind::special:
    size = node.special_size;
    ifmt = node.ifmt;
    break;
  }
  // Blocks of 512 bytes, allocated 4096 bytes at a time, as on a device;
  // computed so that no size a test gives can overflow.
  const int64_t blocks =
      size <= 0 ? 0 : (size / 4096 + (size % 4096 != 0 ? 1 : 0)) * 8;
  const std::string time = std::to_string(node.mtime_ns);
  return {{"st_size", std::to_string(size)},
          {"st_blocks", std::to_string(blocks)},
          {"st_nlink", std::to_string(links)},
          {"st_ifmt", ifmt},
          {"st_mtime", time},
          {"st_birthtime", time}};
}

void TreeAccess::clear(FileTree &tree) {
  delete tree.root_;
  tree.root_ = new Node;
  tree.root_->records = std::make_unique<detail::TreeRecords>();
}

detail::TreeRecords &TreeAccess::records(FileTree &tree) {
  return *tree.root_->records;
}

// ---- FileTree ---------------------------------------------------------------

FileTree::FileTree() : root_(new Node) {
  root_->records = std::make_unique<detail::TreeRecords>();
}

FileTree::~FileTree() { delete root_; }

void FileTree::add_dir(const std::string &path) {
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  TreeAccess::make_dirs(*this, detail::split_path(path));
}

void FileTree::add_file(const std::string &path, const std::string &contents,
                        int64_t mtime_ns) {
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  TreeAccess::add_file(*this, path, contents, mtime_ns);
}

void TreeAccess::add_file(FileTree &tree, const std::string &path,
                          const std::string &contents, int64_t mtime_ns) {
  std::vector<std::string> parts = detail::split_path(path);
  if (parts.empty())
    return; // the root stays a directory
  const std::string name = parts.back();
  parts.pop_back();
  std::shared_ptr<Node> parent = make_dirs(tree, parts);
  std::shared_ptr<Node> node = child_named(*parent, name);
  if (node == nullptr) {
    node = std::make_shared<Node>();
    node->name = name;
    parent->children.push_back(node);
  }
  node->kind = Node::Kind::file;
  node->children.clear();
  node->contents = contents;
  node->mtime_ns = mtime_ns;
}

void FileTree::add_special(const std::string &path, const std::string &ifmt,
                           int64_t size) {
  add_file(path, "");
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  std::shared_ptr<Node> node = TreeAccess::find(*this, path);
  node->kind = Node::Kind::special;
  node->ifmt = ifmt;
  node->special_size = size;
}

void FileTree::set_mtime(const std::string &path, int64_t mtime_ns) {
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  if (std::shared_ptr<Node> node = TreeAccess::find(*this, path))
    node->mtime_ns = mtime_ns;
}

void FileTree::set_info(const std::string &path, Pairs pairs) {
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  if (std::shared_ptr<Node> node = TreeAccess::find(*this, path))
    node->info = std::move(pairs);
}

void FileTree::set_info_from(const std::string &path, int nth, Pairs pairs) {
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  if (std::shared_ptr<Node> node = TreeAccess::find(*this, path)) {
    node->info_later = std::move(pairs);
    node->info_later_from = nth;
  }
}

void FileTree::set_listing(const std::string &path,
                           std::vector<std::string> names) {
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  if (std::shared_ptr<Node> node = TreeAccess::find(*this, path))
    node->listing = std::move(names);
}

void FileTree::fail_listing_read(const std::string &path, int nth,
                                 int32_t status) {
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  TreeAccess::records(*this).listing_faults[normalised(path)] = {nth, status};
}

void FileTree::fail_file_read(const std::string &path, int nth,
                              int32_t status) {
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  TreeAccess::records(*this).read_faults[normalised(path)] = {nth, status};
}

void FileTree::fail_file_write(const std::string &path, int nth,
                               int32_t status) {
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  TreeAccess::records(*this).write_faults[normalised(path)] = {nth, status};
}

void FileTree::fail_file_close(const std::string &path, int32_t status) {
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  TreeAccess::records(*this).close_faults[normalised(path)] = status;
}

void FileTree::script_read_lengths(const std::string &path,
                                   std::vector<uint32_t> lengths) {
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  TreeAccess::records(*this).read_lengths[normalised(path)] =
      std::move(lengths);
}

bool FileTree::exists(const std::string &path) const {
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  return TreeAccess::find(const_cast<FileTree &>(*this), path) != nullptr;
}

bool FileTree::is_dir(const std::string &path) const {
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  std::shared_ptr<Node> node =
      TreeAccess::find(const_cast<FileTree &>(*this), path);
  return node != nullptr && node->kind == Node::Kind::directory;
}

std::optional<std::string> FileTree::contents(const std::string &path) const {
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  std::shared_ptr<Node> node =
      TreeAccess::find(const_cast<FileTree &>(*this), path);
  if (node == nullptr || node->kind != Node::Kind::file)
    return std::nullopt;
  return node->contents;
}

std::vector<std::string> FileTree::removed() const {
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  return root_->records->removed;
}

std::vector<std::string> FileTree::created_dirs() const {
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  return root_->records->created_dirs;
}

std::vector<uint32_t> FileTree::read_sizes(const std::string &path) const {
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  const auto &sizes = root_->records->read_sizes;
  auto found = sizes.find(normalised(path));
  return found == sizes.end() ? std::vector<uint32_t>{} : found->second;
}

std::vector<uint32_t> FileTree::write_sizes(const std::string &path) const {
  std::lock_guard<std::mutex> lock(detail::model().mutex);
  const auto &sizes = root_->records->write_sizes;
  auto found = sizes.find(normalised(path));
  return found == sizes.end() ? std::vector<uint32_t>{} : found->second;
}

} // namespace lumafex::fake
