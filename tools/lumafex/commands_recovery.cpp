// recovery enter and recovery exit.
#include "Lumafex.h"
#include "commands.h"
#include "result_text.h"
#include "tool_failure.h"

namespace lumafex_tool {
namespace {

constexpr std::chrono::milliseconds kDeviceWait(5000);

} // namespace

int run_recovery_enter(ToolSession &session) {
  ChosenDevice chosen = session.device();
  int status = intorecovery(chosen.device);
  if (status != 0)
    throw ToolFailure(describe_result(LibraryCall::intorecovery, status));
  fprintf(session.out(),
          "the device is restarting in recovery mode (it detaches now)\n");
  return kExitSuccess;
}

int run_recovery_exit(ToolSession &session) {
  if (!session.arguments().global.udid.empty())
    throw UsageFailure("-u does not apply: a device in recovery mode is not "
                       "known by its UDID");
  DeviceRecord record =
      choose_recovery_device(session.watcher(), session.wait(kDeviceWait));
  int status = outrecovery(record.device);
  if (status != 0)
    throw ToolFailure(describe_result(LibraryCall::outrecovery, status));
  fprintf(session.out(), "the %s device is restarting in normal mode\n",
          record.product_type.empty() ? "recovery-mode"
                                      : record.product_type.c_str());
  return kExitSuccess;
}

} // namespace lumafex_tool
