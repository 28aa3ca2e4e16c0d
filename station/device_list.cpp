// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device_list.h"

#include <QThread>
#include <QTimer>

#include <algorithm>

#include "Lumafex.h"
#include "device_hub.h"

namespace station {
namespace {

constexpr int kAskAgainMs = 1000;
constexpr int kAskAgainTimes = 60;

} // namespace

QString DeviceEntry::name() const {
  QString device_name = property("DeviceName");
  if (!device_name.isEmpty())
    return device_name;
  if (!product_type.isEmpty())
    return product_type;
  switch (mode) {
  case DeviceMode::normal:
    return property("ProductType").isEmpty() ? "Phone" : property("ProductType");
  case DeviceMode::recovery:
    return "Device in recovery mode";
  case DeviceMode::dfu:
    return "Device in DFU mode";
  }
  return "";
}

QString DeviceEntry::property(const QString &key) const {
  int at = property_keys.indexOf(key);
  return at >= 0 && at < property_values.size() ? property_values[at] : QString();
}

const QStringList &DeviceList::shown_properties() {
  static const QStringList keys = {
      "DeviceName",   "ProductType",  "ProductVersion",
      "BuildVersion", "DeviceClass",  "HardwareModel",
      "SerialNumber", "UniqueDeviceID", "WiFiAddress"};
  return keys;
}

DeviceList::DeviceList(DeviceHub &hub, QObject *parent) : QObject(parent) {
  connect(&hub, &DeviceHub::deviceEvent, this, &DeviceList::on_event,
          Qt::QueuedConnection);
  connect(&hub, &DeviceHub::registrationFailed, this, [this] {
    emit problem("The library could not register for device events "
                 "(device_connect returned 1): no device will be seen.");
  });
}

DeviceList::~DeviceList() {
  for (const std::unique_ptr<DeviceEntry> &entry : entries_)
    entry->worker->retire();
  for (Running &running : running_) {
    running.worker->retire();
    running.thread->quit();
  }
  // Each ends once its current library call returns, within the
  // library's bounds.
  for (Running &running : running_) {
    running.thread->wait();
    delete running.worker;
    delete running.thread;
  }
  // Only then may the process end: see thread_end.h.
  for (const std::shared_ptr<ThreadEnd> &end : thread_ends_)
    end->wait();
}

std::vector<DeviceId> DeviceList::devices() const {
  std::vector<DeviceId> ids;
  for (const std::unique_ptr<DeviceEntry> &entry : entries_)
    ids.push_back(entry->id);
  return ids;
}

const DeviceEntry *DeviceList::find(DeviceId id) const {
  for (const std::unique_ptr<DeviceEntry> &entry : entries_)
    if (entry->id == id)
      return entry.get();
  return nullptr;
}

DeviceEntry *DeviceList::entry(DeviceId id) {
  return const_cast<DeviceEntry *>(find(id));
}

void DeviceList::on_event(int code, quintptr id, bool wifi,
                          const QString &product_type) {
  switch (code) {
  case EVENT_DEVICE_CONNECT:
    add(id, DeviceMode::normal, wifi, product_type);
    break;
  case EVENT_RECOVERY_CONNECT:
    add(id, DeviceMode::recovery, false, product_type);
    break;
  case EVENT_DFU_CONNECT:
    add(id, DeviceMode::dfu, false, product_type);
    break;
  case EVENT_DEVICE_DISCONNECT:
  case EVENT_RECOVERY_DISCONNECT:
  case EVENT_DFU_DISCONNECT:
    remove(id);
    break;
  default:
    emit problem(QString("The library reported an event of code %1, which "
                         "names no attach or detach; it was left alone.")
                     .arg(code));
    break;
  }
}

void DeviceList::add(DeviceId id, DeviceMode mode, bool wifi,
                     const QString &type) {
  if (find(id) != nullptr)
    remove(id); // a reference the library hands out again is a new arrival
  auto made = std::make_unique<DeviceEntry>();
  made->id = id;
  made->mode = mode;
  made->wifi = wifi;
  made->product_type = type;
  auto *thread = new QThread;
  thread->setObjectName("device worker");
  auto *worker = new DeviceWorker(reinterpret_cast<void *>(id));
  worker->moveToThread(thread);
  made->worker = worker;
  running_.push_back(Running{thread, worker});
  std::shared_ptr<ThreadEnd> end = ThreadEnd::make();
  connect(thread, &QThread::started, thread,
          [end] { end->arm_on_this_thread(); }, Qt::DirectConnection);
  thread_ends_.erase(std::remove_if(thread_ends_.begin(), thread_ends_.end(),
                                    [](const std::shared_ptr<ThreadEnd> &e) {
                                      return e->ended();
                                    }),
                     thread_ends_.end());
  thread_ends_.push_back(end);
  connect(thread, &QThread::finished, this, [this, thread] {
    auto at = std::find_if(running_.begin(), running_.end(),
                           [thread](const Running &r) { return r.thread == thread; });
    if (at == running_.end())
      return;
    Running ended = *at;
    running_.erase(at);
    delete ended.worker;
    ended.thread->deleteLater();
  });
  connect(worker, &DeviceWorker::broughtUp, this,
          [this, id, worker](int result, bool has_status, int status) {
            on_brought_up(id, worker, result, has_status, status);
          });
  connect(worker, &DeviceWorker::propertiesRead, this,
          [this, id, worker](const QStringList &keys, const QStringList &values,
                             const QList<bool> &present) {
            DeviceEntry *known = entry(id);
            if (known == nullptr || known->worker != worker)
              return;
            known->property_keys = keys;
            known->property_values = values;
            known->property_present = present;
            emit deviceChanged(id);
          });
  connect(worker, &DeviceWorker::finished, this, [this, id, worker] {
    DeviceEntry *known = entry(id);
    if (known != nullptr && known->worker == worker &&
        known->requests_running > 0)
      --known->requests_running;
    if (known != nullptr && known->worker == worker)
      emit deviceChanged(id);
  });
  thread->start();
  if (mode == DeviceMode::normal) {
    made->state.words = "Connecting…";
    worker->bring_up();
  }
  entries_.push_back(std::move(made));
  emit deviceAdded(id);
}

void DeviceList::remove(DeviceId id) {
  auto at = std::find_if(entries_.begin(), entries_.end(),
                         [id](const std::unique_ptr<DeviceEntry> &e) {
                           return e->id == id;
                         });
  if (at == entries_.end())
    return;
  DeviceWorker *worker = (*at)->worker;
  // Its reference is the library's no more: nothing still queued is done
  // with it, and the thread ends after the call it is in.
  worker->retire();
  for (Running &running : running_)
    if (running.worker == worker)
      running.thread->quit();
  entries_.erase(at);
  emit deviceRemoved(id);
}

void DeviceList::on_brought_up(DeviceId id, DeviceWorker *worker, int result,
                               bool has_session_status, int session_status) {
  DeviceEntry *known = entry(id);
  if (known == nullptr || known->worker != worker)
    return;
  lumafex_tool::BringUp bring_up;
  bring_up.result = result;
  if (has_session_status)
    bring_up.session_status = session_status;
  PhoneState before = known->state.state;
  known->state = bring_up_state(bring_up);
  ++known->attempts;
  // Read once the phone answers; asking a phone that is not paired would
  // ask it to pair once more.
  PhoneState now = known->state.state;
  if ((now == PhoneState::ready || now == PhoneState::locked) && now != before)
    worker->read_properties(shown_properties());
  if (known->state.ask_again) {
    if (known->attempts >= kAskAgainTimes) {
      known->state = gave_up_state(known->state);
    } else {
      QTimer::singleShot(kAskAgainMs, this, [this, id, worker] {
        DeviceEntry *still = entry(id);
        if (still != nullptr && still->worker == worker)
          worker->bring_up();
      });
    }
  }
  emit deviceChanged(id);
}

void DeviceList::connect_again(DeviceId id) {
  DeviceEntry *known = entry(id);
  if (known == nullptr || known->mode != DeviceMode::normal)
    return;
  known->attempts = 0;
  known->worker->bring_up();
}

bool DeviceList::request(DeviceId id,
                         const std::function<void(DeviceWorker &)> &call) {
  DeviceEntry *known = entry(id);
  if (known == nullptr)
    return false;
  ++known->requests_running;
  call(*known->worker);
  emit deviceChanged(id);
  return true;
}

} // namespace station
