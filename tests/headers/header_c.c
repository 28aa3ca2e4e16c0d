// SPDX-License-Identifier: LGPL-2.1-or-later
/* The public headers on their own, as a C host sees them. */
#include "Lumafex.h"
#include "LumafexRunLoop.h"

/* Something to compile, so the translation unit is not empty. */
int lumafex_header_c_probe(void) { return EVENT_RECOVERY_DISCONNECT; }
