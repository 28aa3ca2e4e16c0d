// SPDX-License-Identifier: LGPL-2.1-or-later
// What the tree copies' tests look at besides the trees: the order a walk
// takes a directory's names in, and the files the virtual device holds
// open.
#ifndef LUMAFEX_TESTS_E2E_DEVICE_FILES_H
#define LUMAFEX_TESTS_E2E_DEVICE_FILES_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace lumafex_e2e {

// The names of a directory in the order it lists them, last first: the
// order a tree walk takes them in (the device reads a served directory as
// it is).
std::vector<std::string> walk_order(const std::string &directory);

// The virtual device's arguments to serve `root`, with `faults`.
std::vector<std::string> serving(const std::string &root,
                                 const std::vector<std::string> &faults);

// Files below `root` that the virtual device holds open.
int files_held_open(pid_t pid, const std::string &root);

// Once a request sent after them is answered, the device has taken every
// close sent before it.
int files_held_after_a_request(AttachedDevice &attached, void *afc,
                               const std::string &root);

} // namespace lumafex_e2e

#endif
