// SPDX-License-Identifier: LGPL-2.1-or-later
#include "usbdevfs_handler.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include "host_bell.h"
#include "usb_descriptors.h"

namespace lumafex_vdevice::usb {
namespace {

// What the kernel would say it supports; libusb adapts to the answer.
constexpr uint32_t kCapabilities =
    USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
    USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
constexpr std::size_t kSetupSize = 8;
constexpr char kQueuesKey[] = "lumafex-usb-urbs";

// A URB that waits for the device: a bulk IN one until the device has
// something to send, a bulk OUT one until it takes more. `buffer` is
// umockdev's copy of its data (null for a ZLP), referenced here too.
struct WaitingUrb {
  UMockdevIoctlData *urb = nullptr;
  UMockdevIoctlData *buffer = nullptr;
};

// The URBs of one open descriptor, in umockdev's copies of them: finished
// ones wait to be reaped, in order; the others wait for the device, in the
// order they were submitted. Touched only on umockdev's thread, which runs
// every ioctl.
struct UrbQueues {
  std::deque<UMockdevIoctlData *> finished;
  std::vector<WaitingUrb> waiting;
  // The host's bell for this descriptor, if it has one.
  std::shared_ptr<HostBells> bells;
  std::string devnode;
  std::string bell;

  ~UrbQueues() {
    if (bells)
      bells->remove(devnode, bell);
    for (UMockdevIoctlData *urb : finished)
      g_object_unref(urb);
    for (WaitingUrb &entry : waiting)
      release(entry);
  }

  static void release(WaitingUrb &entry) {
    if (entry.buffer != nullptr)
      g_object_unref(entry.buffer);
    g_object_unref(entry.urb);
  }
};

UrbQueues &queues_of(UMockdevIoctlClient *client) {
  auto *queues =
      static_cast<UrbQueues *>(g_object_get_data(G_OBJECT(client), kQueuesKey));
  if (queues == nullptr) {
    queues = new UrbQueues;
    // Freed with the client, when the host closes its descriptor.
    g_object_set_data_full(
        G_OBJECT(client), kQueuesKey, queues,
        [](gpointer data) { delete static_cast<UrbQueues *>(data); });
  }
  return *queues;
}

void finish(UMockdevIoctlClient *client, long result, int error = 0) {
  umockdev_ioctl_client_complete(client, result, error);
}

// A reference to the client's memory at `offset` of `parent`, or null when
// it cannot be read (or has no bytes).
UMockdevIoctlData *resolve(UMockdevIoctlData *parent, std::size_t offset,
                           std::size_t length) {
  GError *error = nullptr;
  UMockdevIoctlData *data =
      umockdev_ioctl_data_resolve(parent, offset, length, &error);
  if (error != nullptr)
    g_error_free(error);
  return data;
}

// Copies the structure an ioctl's argument points to into `value`; false
// when the caller's memory cannot be read.
template <typename Value>
bool copy_argument(UMockdevIoctlData *arg, Value &value) {
  UMockdevIoctlData *data = resolve(arg, 0, sizeof(Value));
  if (data == nullptr)
    return false;
  std::memcpy(&value, data->data, sizeof value);
  g_object_unref(data);
  return true;
}

usbdevfs_urb &urb_of(UMockdevIoctlData *data) {
  return *reinterpret_cast<usbdevfs_urb *>(data->data);
}

void set_result(UMockdevIoctlData *urb, int status, int length) {
  urb_of(urb).status = status;
  urb_of(urb).actual_length = length;
}

SetupPacket setup_of(const uint8_t *bytes) {
  auto word = [bytes](int at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
  };
  SetupPacket setup;
  setup.request_type = bytes[0];
  setup.request = bytes[1];
  setup.value = word(2);
  setup.index = word(4);
  setup.length = word(6);
  return setup;
}

// Runs a control transfer at once; the URB's status says how it ended.
bool run_control(UsbFunction &function, UMockdevIoctlData *urb,
                 UMockdevIoctlData *buffer) {
  std::size_t size = static_cast<std::size_t>(urb_of(urb).buffer_length);
  if (buffer == nullptr || size < kSetupSize)
    return false;
  SetupPacket setup = setup_of(buffer->data);
  std::size_t room = std::min<std::size_t>(setup.length, size - kSetupSize);
  uint8_t *payload = buffer->data + kSetupSize;
  std::vector<uint8_t> sent;
  if (!setup.device_to_host())
    sent.assign(payload, payload + room);
  ControlResult result = function.control(setup, sent);
  if (result.stall) {
    set_result(urb, -EPIPE, 0);
    return true;
  }
  std::size_t length = sent.size();
  if (setup.device_to_host()) {
    length = std::min(room, result.data.size());
    std::memcpy(payload, result.data.data(), length);
  }
  set_result(urb, 0, static_cast<int>(length));
  return true;
}

bool is_in(UMockdevIoctlData *urb) {
  return (urb_of(urb).endpoint & 0x80) != 0;
}

// Runs what waits as far as the device lets it: each endpoint's URBs in
// order, an IN one once the device has data for it, an OUT one once it
// takes more.
void progress(UsbFunction &function, UrbQueues &queues) {
  std::set<uint8_t> stuck;
  for (auto it = queues.waiting.begin(); it != queues.waiting.end();) {
    UMockdevIoctlData *urb = it->urb;
    uint8_t endpoint = urb_of(urb).endpoint;
    int size = urb_of(urb).buffer_length;
    if (stuck.count(endpoint) != 0) {
      ++it;
      continue;
    }
    if (is_in(urb)) {
      std::optional<std::size_t> filled =
          size > 0 && it->buffer != nullptr
              ? function.bulk_in(endpoint, it->buffer->data,
                                 static_cast<std::size_t>(size))
              : std::nullopt;
      if (!filled) {
        stuck.insert(endpoint);
        ++it;
        continue;
      }
      set_result(urb, 0, static_cast<int>(*filled));
    } else {
      if (!function.out_ready(endpoint)) {
        stuck.insert(endpoint);
        ++it;
        continue;
      }
      std::vector<uint8_t> data;
      if (it->buffer != nullptr)
        data.assign(it->buffer->data, it->buffer->data + size);
      bool taken = function.bulk_out(endpoint, data);
      set_result(urb, taken ? 0 : -EPIPE, taken ? size : 0);
    }
    queues.finished.push_back(urb);
    if (it->buffer != nullptr)
      g_object_unref(it->buffer);
    it = queues.waiting.erase(it);
  }
}

void submit(UsbFunction &function, UMockdevIoctlClient *client,
            UMockdevIoctlData *arg) {
  UMockdevIoctlData *urb = resolve(arg, 0, sizeof(usbdevfs_urb));
  if (urb == nullptr)
    return finish(client, -1, EFAULT);
  int size = urb_of(urb).buffer_length;
  UMockdevIoctlData *buffer = nullptr;
  if (size > 0) {
    buffer = resolve(urb, offsetof(usbdevfs_urb, buffer),
                     static_cast<std::size_t>(size));
    if (buffer == nullptr) {
      g_object_unref(urb);
      return finish(client, -1, EFAULT);
    }
  }
  UrbQueues &queues = queues_of(client);
  bool accepted = true;
  switch (urb_of(urb).type) {
  case USBDEVFS_URB_TYPE_CONTROL:
    accepted = run_control(function, urb, buffer);
    if (accepted)
      queues.finished.push_back(urb);
    if (buffer != nullptr)
      g_object_unref(buffer); // the URB keeps its own reference
    break;
  case USBDEVFS_URB_TYPE_BULK:
  case USBDEVFS_URB_TYPE_INTERRUPT:
    // The reference to the buffer goes with the waiting URB.
    queues.waiting.push_back(WaitingUrb{urb, buffer});
    progress(function, queues);
    break;
  default:
    accepted = false;
    if (buffer != nullptr)
      g_object_unref(buffer);
    break;
  }
  if (!accepted) {
    g_object_unref(urb);
    return finish(client, -1, EINVAL);
  }
  finish(client, 0);
}

void reap(UsbFunction *function, UMockdevIoctlClient *client,
          UMockdevIoctlData *arg) {
  UrbQueues &queues = queues_of(client);
  bool gone = function == nullptr;
  if (gone) {
    // Unplugging ends whatever was still waiting.
    for (WaitingUrb &entry : queues.waiting) {
      set_result(entry.urb, -ESHUTDOWN, 0);
      queues.finished.push_back(entry.urb);
      if (entry.buffer != nullptr)
        g_object_unref(entry.buffer);
    }
    queues.waiting.clear();
  } else {
    progress(*function, queues);
  }
  if (queues.finished.empty())
    return finish(client, -1, gone ? ENODEV : EAGAIN);
  UMockdevIoctlData *pointer = resolve(arg, 0, sizeof(void *));
  if (pointer == nullptr)
    return finish(client, -1, EFAULT);
  UMockdevIoctlData *urb = queues.finished.front();
  queues.finished.pop_front();
  // The host gets back the address of its own URB, and with it what the
  // transfer did to it.
  umockdev_ioctl_data_set_ptr(pointer, 0, urb);
  finish(client, 0);
  g_object_unref(urb);
  g_object_unref(pointer);
}

void discard(UMockdevIoctlClient *client, UMockdevIoctlData *arg) {
  UrbQueues &queues = queues_of(client);
  gulong address = *reinterpret_cast<gulong *>(arg->data);
  for (auto it = queues.waiting.begin(); it != queues.waiting.end(); ++it) {
    if (it->urb->client_addr == address) {
      set_result(it->urb, -ENOENT, 0);
      queues.finished.push_back(it->urb);
      if (it->buffer != nullptr)
        g_object_unref(it->buffer);
      queues.waiting.erase(it);
      return finish(client, 0);
    }
  }
  // Finished already (or never submitted): it is reaped as it is.
  finish(client, -1, EINVAL);
}

// A descriptor with URBs to reap polls ready, as on the kernel's usbfs.
void ring_if_done(UMockdevIoctlClient *client) {
  UrbQueues &queues = queues_of(client);
  if (!queues.finished.empty() && queues.bells)
    queues.bells->ring(queues.bell);
}

} // namespace

UsbdevfsHandler::UsbdevfsHandler() : base_(umockdev_ioctl_base_new()) {
  g_signal_connect(base_, "handle-ioctl",
                   G_CALLBACK(&UsbdevfsHandler::on_ioctl), this);
}

UsbdevfsHandler::~UsbdevfsHandler() {
  g_signal_handlers_disconnect_by_data(base_, this);
  g_object_unref(base_);
}

void UsbdevfsHandler::open_urb_channel(const std::string &name) {
  channel_ = std::make_shared<UrbChannel>(
      name,
      [this](const std::string &devnode) { return function_of(devnode); },
      bells_, device_calls_);
}

void UsbdevfsHandler::serve(const std::string &devnode,
                            std::shared_ptr<UsbFunction> function) {
  std::weak_ptr<UrbChannel> channel = channel_;
  function->connect_bus([bells = bells_, devnode, channel] {
    bells->ring_all(devnode);
    if (auto open = channel.lock())
      open->wake();
  });
  std::lock_guard<std::mutex> lock(mutex_);
  functions_[devnode] = std::move(function);
}

void UsbdevfsHandler::set_configuration(UsbFunction &function,
                                        UMockdevIoctlClient *client,
                                        UMockdevIoctlData *arg) {
  unsigned int configuration;
  if (!copy_argument(arg, configuration))
    return finish(client, -1, EFAULT);
  // The kernel asks the device with the standard request, and what sysfs
  // shows follows the device's answer.
  SetupPacket setup;
  setup.request = kSetConfiguration;
  setup.value = static_cast<uint16_t>(configuration);
  if (function.control(setup, {}).stall)
    return finish(client, -1, EINVAL);
  if (configuration_changed_)
    configuration_changed_(umockdev_ioctl_client_get_devnode(client),
                           static_cast<int>(configuration));
  finish(client, 0);
}

void UsbdevfsHandler::set_interface(UsbFunction &function,
                                    UMockdevIoctlClient *client,
                                    UMockdevIoctlData *arg) {
  usbdevfs_setinterface chosen;
  if (!copy_argument(arg, chosen))
    return finish(client, -1, EFAULT);
  // The kernel sends the standard request to the device, which may stall
  // it for an alternate setting it does not have.
  SetupPacket setup;
  setup.request_type = 0x01; // standard, to an interface
  setup.request = kSetInterface;
  setup.value = static_cast<uint16_t>(chosen.altsetting);
  setup.index = static_cast<uint16_t>(chosen.interface);
  if (function.control(setup, {}).stall)
    return finish(client, -1, EINVAL);
  finish(client, 0);
}

void UsbdevfsHandler::forget(const std::string &devnode) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    functions_.erase(devnode);
  }
  // What still waits ends now, and its hosts hear of it.
  bells_->ring_all(devnode);
  if (channel_)
    channel_->wake();
}

void UsbdevfsHandler::register_bell(UMockdevIoctlClient *client,
                                    UMockdevIoctlData *arg) {
  lumafex_usb_bell bell;
  if (!copy_argument(arg, bell))
    return finish(client, -1, EFAULT);
  bell.name[sizeof bell.name - 1] = '\0';
  UrbQueues &queues = queues_of(client);
  if (queues.bells)
    queues.bells->remove(queues.devnode, queues.bell);
  queues.bells = bells_;
  queues.devnode = umockdev_ioctl_client_get_devnode(client);
  queues.bell = bell.name;
  bells_->add(queues.devnode, queues.bell);
  finish(client, 0);
}

std::shared_ptr<UsbFunction>
UsbdevfsHandler::function_of(const std::string &devnode) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = functions_.find(devnode);
  return found == functions_.end() ? nullptr : found->second;
}

gboolean UsbdevfsHandler::on_ioctl(UMockdevIoctlBase *,
                                   UMockdevIoctlClient *client, gpointer self) {
  auto *handler = static_cast<UsbdevfsHandler *>(self);
  std::shared_ptr<UsbFunction> function =
      handler->function_of(umockdev_ioctl_client_get_devnode(client));
  gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  std::lock_guard<std::mutex> calls(handler->device_calls_);

  if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
    reap(function.get(), client, arg);
    ring_if_done(client);
    return TRUE;
  }
  if (request == LUMAFEX_USB_REGISTER_BELL) {
    handler->register_bell(client, arg);
    return TRUE;
  }
  if (function == nullptr) {
    finish(client, -1, ENODEV);
    return TRUE;
  }
  switch (request) {
  case USBDEVFS_GET_CAPABILITIES: {
    UMockdevIoctlData *caps = resolve(arg, 0, sizeof(uint32_t));
    if (caps == nullptr) {
      finish(client, -1, EFAULT);
      break;
    }
    std::memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
    finish(client, 0);
    g_object_unref(caps);
    break;
  }
  case USBDEVFS_SETCONFIGURATION:
    handler->set_configuration(*function, client, arg);
    break;
  case USBDEVFS_SETINTERFACE:
    handler->set_interface(*function, client, arg);
    break;
  case USBDEVFS_CLAIMINTERFACE:
  case USBDEVFS_RELEASEINTERFACE:
  case USBDEVFS_RESET:
  case USBDEVFS_RESETEP:
  case USBDEVFS_CLEAR_HALT:
  case USBDEVFS_DISCONNECT_CLAIM:
    finish(client, 0);
    break;
  case USBDEVFS_GETDRIVER:
    finish(client, -1, ENODATA); // no kernel driver is bound
    break;
  case USBDEVFS_SUBMITURB:
    submit(*function, client, arg);
    break;
  case USBDEVFS_DISCARDURB:
    discard(client, arg);
    break;
  default:
    finish(client, -1, ENOTTY);
    break;
  }
  ring_if_done(client);
  return TRUE;
}

} // namespace lumafex_vdevice::usb
