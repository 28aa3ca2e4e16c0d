// SPDX-License-Identifier: LGPL-2.1-or-later
// The results of the Windows-named routines, written down once. They are
// the library's own numbers (Lumafex.h), not Windows error numbers.
#ifndef LUMAFEX_PORTABILITY_RESULT_CODES_H
#define LUMAFEX_PORTABILITY_RESULT_CODES_H

namespace lumafex::portability {

constexpr int kDone = 0;
// The bounded string, memory, number and file routines.
constexpr int kTooSmall = 1;
constexpr int kPathTooLong = 1; // fopen_s: the path is too long
constexpr int kOpenFailed = 2;  // fopen_s
constexpr int kNullPointer = 3;
// The text conversions.
constexpr int kFailed = -1;

} // namespace lumafex::portability

#endif // LUMAFEX_PORTABILITY_RESULT_CODES_H
