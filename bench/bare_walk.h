// SPDX-License-Identifier: LGPL-2.1-or-later
/* The plainest walk of a local tree that opens, examines and closes every
 * entry by its path, as the library's local listing has to: the yardstick
 * for that listing. */
#ifndef LUMAFEX_BENCH_BARE_WALK_H
#define LUMAFEX_BENCH_BARE_WALK_H

#ifdef __cplusplus
extern "C" {
#endif

struct bare_totals {
  long long bytes; /* of the entries that are not directories */
  long long files;
  long long dirs; /* below the root */
};

/* 0 when the whole tree was walked, -1 otherwise. Adds to `totals`. */
int bare_walk(const char *root, struct bare_totals *totals);

#ifdef __cplusplus
}
#endif

#endif
