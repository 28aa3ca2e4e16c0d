// SPDX-License-Identifier: LGPL-2.1-or-later
// The work lists of the tree walks.
//
// Every walk over a tree (device or local, listing or copy) is iterative: the
// paths still to be examined wait here, last in first out, so the walk goes
// depth first and memory grows with the pending paths only, never with the
// size of the tree or its depth on the call stack.
#ifndef LUMAFEX_FILEMANAGER_PATH_STACK_H
#define LUMAFEX_FILEMANAGER_PATH_STACK_H

#include <string>
#include <utility>
#include <vector>

namespace lumafex::filemanager {

template <typename Item> class WorkList {
public:
  void push(Item item) { items_.push_back(std::move(item)); }
  bool empty() const { return items_.empty(); }

  // The item that pop() gives `depth` pops from now (0: the next one); the
  // list must hold more than `depth` items.
  const Item &peek(size_t depth) const {
    return items_[items_.size() - 1 - depth];
  }
  size_t size() const { return items_.size(); }

  // Takes the item pushed last; the list must not be empty.
  Item pop() {
    Item top = std::move(items_.back());
    items_.pop_back();
    return top;
  }

private:
  std::vector<Item> items_;
};

// One entry of a tree copy: where it is read from and where its copy goes.
struct PathPair {
  std::string source;
  std::string destination;
};

using PathStack = WorkList<std::string>;
using PathPairStack = WorkList<PathPair>;

} // namespace lumafex::filemanager

#endif // LUMAFEX_FILEMANAGER_PATH_STACK_H
