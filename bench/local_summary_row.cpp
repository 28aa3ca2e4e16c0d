// SPDX-License-Identifier: LGPL-2.1-or-later
// Row 4: a large local tree summed up by the library, by the bare walk
// that opens, examines and closes every entry by path, and by du.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Lumafex.h"
#include "bare_walk.h"
#include "local_tree.h"
#include "rows.h"
#include "settings.h"
#include "table.h"

extern char **environ;

namespace lumafex_bench {
namespace {

// `du -sb root`, its output thrown away; the seconds it took, start-up
// included (that is what a user who runs it waits for).
double run_du(const std::string &root) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = "du", option = "-sb", path = root;
  char *argv[] = {program.data(), option.data(), path.data(), nullptr};
  double started = now_seconds();
  pid_t pid = 0;
  int failed = posix_spawnp(&pid, "du", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    throw std::runtime_error("cannot run du");
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = now_seconds() - started;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("du failed");
  return seconds;
}

} // namespace

void local_summary_row() {
  const Settings &s = settings();
  ScratchDir scratch("local");
  TreeShape shape;
  shape.top_dirs = 10;
  shape.sub_dirs = static_cast<int>(s.local_files() / 1000);
  shape.files_per_leaf = 100;
  shape.sparse = true;
  const std::string root = scratch / "tree";
  std::fprintf(stderr, "row 4: making a local tree of %lld files\n",
               s.local_files());
  TreeTotals totals = make_tree(root, shape);
  const double files = static_cast<double>(totals.files);

  std::vector<Contender> walks = {
      {"library",
       [&] {
         AFCFileInfo_t info;
         std::memset(&info, 0, sizeof info);
         double started = now_seconds();
         int status = AFCGetLocalDirectoryInfoEx(root.c_str(), &info);
         double seconds = now_seconds() - started;
         if (status != 0 || info.file_count != totals.files ||
             info.dir_count != totals.dirs || info.size != totals.bytes)
           throw std::runtime_error("AFCGetLocalDirectoryInfoEx summed up "
                                    "the tree wrongly");
         return seconds;
       }},
      {"bare walk",
       [&] {
         bare_totals found{0, 0, 0};
         double started = now_seconds();
         int status = bare_walk(root.c_str(), &found);
         double seconds = now_seconds() - started;
         if (status != 0 || found.files != totals.files ||
             found.dirs != totals.dirs || found.bytes != totals.bytes)
           throw std::runtime_error("the bare walk summed up wrongly");
         return seconds;
       }},
      {"du", [&] { return run_du(root); }}};
  std::fprintf(stderr, "row 4: local walks\n");
  auto times = alternate(walks, s.limits);

  char label[96];
  std::snprintf(label, sizeof label,
                "local summary, %lld files in %lld dirs (files/s)",
                totals.files, totals.dirs);
  print_row(comparison_row("4", label, rates(files, times[0]),
                           "bare C walk (open, fstat, close by path)",
                           rates(files, times[1]), Unit::per_second, 0.9));
  print_row(comparison_row("4", label, rates(files, times[0]), "du -sb",
                           rates(files, times[2]), Unit::per_second, 0));
}

} // namespace lumafex_bench
