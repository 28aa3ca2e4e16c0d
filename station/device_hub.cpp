// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_hub.h"

#include "Lumafex.h"

namespace station {
namespace {

// The event function the library calls has no context argument, so it
// finds the hub here. Written before device_connect starts and cleared
// only after it has returned.
std::atomic<DeviceHub *> the_hub{nullptr};

} // namespace

DeviceHub::DeviceHub(QObject *parent) : QObject(parent), thread_(*this) {
  thread_.setObjectName("device events");
}

DeviceHub::~DeviceHub() {
  thread_.stop();
  thread_.wait();
  thread_.wait_for_end();
  the_hub = nullptr;
}

void DeviceHub::start() {
  the_hub = this;
  thread_.start();
}

// On the library's event thread, inside its run loop.
int DeviceHub::on_device_event(int event, void *device) {
  DeviceHub *hub = the_hub;
  if (hub == nullptr)
    return 0;
  bool wifi = false;
  QString product_type;
  // Both only read what the library already knows and never wait on the
  // device, so they may run here without holding up the next event.
  if (event == EVENT_DEVICE_CONNECT) {
    wifi = IsWiFiConnect(device) == 1;
  } else if (event == EVENT_DFU_CONNECT || event == EVENT_RECOVERY_CONNECT) {
    char type[32] = {0};
    if (GetOtherModeProductType(device, event, type) == 0)
      product_type = QString::fromUtf8(type);
  }
  // Emitted from this thread to a hub that lives in the GUI thread: the
  // connection is queued, so the receivers run there.
  emit hub->deviceEvent(event, reinterpret_cast<quintptr>(device), wifi,
                        product_type);
  return 0;
}

void DeviceHub::EventThread::run() {
  end_->arm_on_this_thread();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loop_ = CFRunLoopGetCurrent();
  }
  loop_known_.notify_all();
  // Blocks for as long as the run loop runs; a stop asked for before it
  // starts is kept by the library and ends it at once.
  if (device_connect(&DeviceHub::on_device_event) == 1)
    emit hub_.registrationFailed();
}

void DeviceHub::EventThread::stop() {
  if (!isRunning() && !isFinished())
    return;
  std::unique_lock<std::mutex> lock(mutex_);
  loop_known_.wait(lock, [this] { return loop_ != nullptr; });
  CFRunLoopStop(loop_);
}

} // namespace station
