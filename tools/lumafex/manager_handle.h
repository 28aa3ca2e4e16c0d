// SPDX-License-Identifier: LGPL-2.1-or-later
// A manager handle from AFCCreateManager or CRASHCreateManager, closed with
// AFCDeleteManager when it goes out of scope.
#ifndef LUMAFEX_TOOL_MANAGER_HANDLE_H
#define LUMAFEX_TOOL_MANAGER_HANDLE_H

namespace lumafex_tool {

class ManagerHandle {
public:
  // Opens the device's file service ("com.apple.afc") or its crash-report
  // service; throws ToolFailure saying why when the library gives none.
  static ManagerHandle files(void *device);
  static ManagerHandle crash_reports(void *device);

  ManagerHandle(ManagerHandle &&other) noexcept;
  ManagerHandle &operator=(ManagerHandle &&other) noexcept;
  ManagerHandle(const ManagerHandle &) = delete;
  ManagerHandle &operator=(const ManagerHandle &) = delete;
  ~ManagerHandle();

  void *get() const { return handle_; }
  void close();

private:
  explicit ManagerHandle(void *handle) : handle_(handle) {}
  void *handle_;
};

} // namespace lumafex_tool

#endif
