// SPDX-License-Identifier: LGPL-2.1-or-later
// The rows of the table, each run in a process of its own (the library
// keeps one event callback per process) and each printing its own lines.
#ifndef LUMAFEX_BENCH_ROWS_H
#define LUMAFEX_BENCH_ROWS_H

#include <string>
#include <vector>

namespace lumafex_bench {

// Rows 1 and 7: one large file each way, and the virtual device's cost.
void single_file_row();
// Row 2: summing up a large device tree, and the host's memory meanwhile.
void tree_summary_row();
// Row 3: whole-tree copies of many small files.
void tree_copy_row();
// Row 4: summing up a large local tree.
void local_summary_row();
// Row 5: events and bring-up.
void bring_up_row();
// Row 6: many devices at once.
void scale_row();
// Rows P1 to P3: tree and file copies on a phone's link.
void phone_row();
// Row P4: the tree of P1 and P2 at 1 ms (a hub) and 3 ms (Wi-Fi) each way;
// row P5: many small files at the phone's 250 µs and at 3 ms.
void phone_hub_row();
void phone_wifi_row();
void small_files_phone_row();
void small_files_wifi_row();
// Row 8: the host's CPU per GiB copied, at no delay, and for the tree of
// P1 and P2 on the phone's link.
void host_cpu_row();
void host_cpu_phone_row();
// Row D1: the phone rows through the real usbmuxd daemons and on the
// stand-in, side by side; row D2: many phones through one daemon.
void usbmuxd_phone_row();
void usbmuxd_scale_row();
// Rows U1 and U2: the emulated USB path through a real usbmuxd, unshaped
// and at the phone's link.
void usb_raw_row();
void usb_link_row();

// Children the rows start: the host's memory during one device walk, and
// one set of bring-up samples.
int summary_memory_child(const std::vector<std::string> &arguments);
int bring_up_child(const std::vector<std::string> &arguments);
// The children of rows D1 and D2: one road each (BENCH_USBMUXD).
int usbmuxd_phone_child(const std::vector<std::string> &arguments);
int usbmuxd_scale_child(const std::vector<std::string> &arguments);

} // namespace lumafex_bench

#endif
