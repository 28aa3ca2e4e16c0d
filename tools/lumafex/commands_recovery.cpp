// SPDX-License-Identifier: LGPL-2.1-or-later
// recovery enter and recovery exit.
#include "Lumafex.h"
#include "commands.h"
#include "result_text.h"
#include "tool_failure.h"

namespace lumafex_tool {

// The device is picked by session.device() before the library is called. An intorecovery result
// other than 0 becomes a ToolFailure carrying the result's text.
int run_recovery_enter(ToolSession &session) {
  ChosenDevice chosen = session.device();
  int status = intorecovery(chosen.device);
  if (status != 0)
    throw ToolFailure(describe_result(LibraryCall::intorecovery, status));
  session.report("the device is restarting in recovery mode (it detaches "
                 "now)");
  return kExitSuccess;
}

int run_recovery_exit(ToolSession &session) {
  ChosenDevice chosen = session.device(Modes::restore);
  int status = outrecovery(chosen.device);
  if (status != 0)
    throw ToolFailure(describe_result(LibraryCall::outrecovery, status));
  session.report("the " +
                 (chosen.product_type.empty() ? std::string("recovery-mode")
                                              : chosen.product_type) +
                 " device is restarting in normal mode");
  return kExitSuccess;
}

} // namespace lumafex_tool
