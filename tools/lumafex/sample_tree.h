// SPDX-License-Identifier: LGPL-2.1-or-later
// The demo's device contents: a few hundred files in nested folders with
// UTF-8 names, a few MB in all, and crash reports of which one is a recent
// "stacks+backboardd" report.
#ifndef LUMAFEX_TOOL_SAMPLE_TREE_H
#define LUMAFEX_TOOL_SAMPLE_TREE_H

#include <filesystem>

namespace lumafex_tool {

struct SampleTotals {
  long long bytes = 0;
  long long files = 0;
  long long directories = 0; // below the root
};

// Fills `root` (which exists and is empty) with the sample files. The same
// call always writes the same names and bytes. Throws ToolFailure when a
// file cannot be written.
SampleTotals write_sample_tree(const std::filesystem::path &root);

// Fills `root` with crash reports: a "stacks+backboardd" report from two
// hours ago and older ones of other kinds.
SampleTotals write_sample_crash_reports(const std::filesystem::path &root);

// Compares two local trees: the same names, types and bytes throughout.
// Returns "" when identical, else the first difference in words.
std::string compare_trees(const std::filesystem::path &expected,
                          const std::filesystem::path &actual);

} // namespace lumafex_tool

#endif
