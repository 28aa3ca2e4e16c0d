// SPDX-License-Identifier: LGPL-2.1-or-later
// The device functions' diagnostic lines on standard output.
#ifndef LUMAFEX_DEVICE_CONSOLE_H
#define LUMAFEX_DEVICE_CONSOLE_H

namespace lumafex::device {

// printf(format, ...) followed by a flush. Hosts often run with stdout on a
// pipe, where it is fully buffered: without the flush our lines would come
// out late, or interleaved out of order with the host's own output, or be
// lost if the host dies.
void print_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace lumafex::device

#endif
