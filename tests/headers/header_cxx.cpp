// SPDX-License-Identifier: LGPL-2.1-or-later
// The public headers on their own, as a C++ host sees them.
#include "Lumafex.h"
#include "LumafexRunLoop.h"

int lumafex_header_cxx_probe() { return EVENT_RECOVERY_DISCONNECT; }
