// A service connection handle from AFCCreateManager or CRASHCreateManager,
// closed with AFCDeleteManager when it goes out of scope.
#ifndef LUMAFEX_TOOL_SERVICE_CONNECTION_H
#define LUMAFEX_TOOL_SERVICE_CONNECTION_H

namespace lumafex_tool {

class ServiceConnection {
public:
  // Opens the device's file service ("com.apple.afc") or its crash-report
  // service; throws ToolFailure saying why when the library gives none.
  static ServiceConnection files(void *device);
  static ServiceConnection crash_reports(void *device);

  ServiceConnection(ServiceConnection &&other) noexcept;
  ServiceConnection &operator=(ServiceConnection &&other) noexcept;
  ServiceConnection(const ServiceConnection &) = delete;
  ServiceConnection &operator=(const ServiceConnection &) = delete;
  ~ServiceConnection();

  void *get() const { return handle_; }
  void close();

private:
  explicit ServiceConnection(void *handle) : handle_(handle) {}
  void *handle_;
};

} // namespace lumafex_tool

#endif
