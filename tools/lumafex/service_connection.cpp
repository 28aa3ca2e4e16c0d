#include "service_connection.h"

#include <utility>

#include "Lumafex.h"
#include "result_text.h"
#include "tool_failure.h"

namespace lumafex_tool {

ServiceConnection ServiceConnection::files(void *device) {
  // The status is written only for some failures.
  int status = 0;
  void *handle = AFCCreateManager(device, &status);
  if (handle == nullptr)
    throw ToolFailure(describe_result(LibraryCall::AFCCreateManager, status));
  return ServiceConnection(handle);
}

ServiceConnection ServiceConnection::crash_reports(void *device) {
  int status = 0;
  void *handle = CRASHCreateManager(device, &status);
  if (handle == nullptr)
    throw ToolFailure(describe_result(LibraryCall::CRASHCreateManager, status));
  return ServiceConnection(handle);
}

ServiceConnection::ServiceConnection(ServiceConnection &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

ServiceConnection &
ServiceConnection::operator=(ServiceConnection &&other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

ServiceConnection::~ServiceConnection() { close(); }

void ServiceConnection::close() {
  if (handle_ != nullptr)
    AFCDeleteManager(handle_);
  handle_ = nullptr;
}

} // namespace lumafex_tool
