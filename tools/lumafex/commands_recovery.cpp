// recovery enter and recovery exit.
#include "Lumafex.h"
#include "commands.h"
#include "result_text.h"
#include "tool_failure.h"

namespace lumafex_tool {
namespace {

constexpr std::chrono::milliseconds kDeviceWait(5000);

} // namespace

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
  // Checked before the wait, so that a -u which cannot match fails at once.
  if (!session.arguments().global.udid.empty())
    throw UsageFailure("-u does not apply: a device in recovery mode is not "
                       "known by its UDID");
  // The deadline in choose_recovery_device counts from when the watcher started, not from this
  // call.
  DeviceRecord record =
      choose_recovery_device(session.watcher(), session.wait(kDeviceWait));
  int status = outrecovery(record.device);
  if (status != 0)
    throw ToolFailure(describe_result(LibraryCall::outrecovery, status));
  // An empty product type gives "the recovery-mode device is restarting in normal mode".
  session.report("the " +
                 (record.product_type.empty() ? std::string("recovery-mode")
                                              : record.product_type) +
                 " device is restarting in normal mode");
  return kExitSuccess;
}

} // namespace lumafex_tool
