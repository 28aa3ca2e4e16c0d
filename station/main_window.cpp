// SPDX-License-Identifier: LGPL-2.1-or-later
#include "main_window.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "progress_panel.h"
#include "units.h"

namespace station {
namespace {

enum Column { kName, kMode, kProduct, kLink, kState };

QString mode_words(DeviceMode mode) {
  switch (mode) {
  case DeviceMode::normal:
    return "normal";
  case DeviceMode::recovery:
    return "recovery";
  case DeviceMode::dfu:
    return "DFU";
  }
  return "";
}

// The last component of a device path, for naming its copy; "" for the
// root.
QString last_component(const QString &path) {
  QString trimmed = path;
  while (trimmed.endsWith('/'))
    trimmed.chop(1);
  return trimmed.section('/', -1);
}

QString join_device(const QString &folder, const QString &name) {
  return folder.endsWith('/') ? folder + name : folder + "/" + name;
}

// A name for a local file or folder: no separators in it.
QString local_name(QString name) { return name.replace('/', '-'); }

} // namespace

MainWindow::MainWindow(DeviceList &devices, QWidget *parent)
    : QMainWindow(parent), devices_(devices) {
  setWindowTitle("Lumafex Station");
  setObjectName("station");

  list_ = new QTreeWidget;
  list_->setObjectName("devices");
  list_->setHeaderLabels({"Device", "Mode", "Product", "Link", "State"});
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  phones_ = new QTreeWidgetItem(list_, {"Phones"});
  recovery_ = new QTreeWidgetItem(list_, {"Recovery and DFU"});
  for (QTreeWidgetItem *group : {phones_, recovery_}) {
    group->setFlags(Qt::ItemIsEnabled);
    QFont bold = group->font(0);
    bold.setBold(true);
    group->setFont(0, bold);
  }
  list_->expandAll();
  list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  connect(list_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem *item) {
            selected_ = item ? item->data(0, Qt::UserRole).value<quintptr>() : 0;
            refresh_panel();
          });

  heading_ = new QLabel("No device chosen");
  heading_->setObjectName("heading");
  QFont large = heading_->font();
  large.setPointSizeF(large.pointSizeF() * 1.4);
  large.setBold(true);
  heading_->setFont(large);
  state_ = new QLabel("Attach a phone with its USB cable; it appears on the left.");
  state_->setObjectName("state");
  state_->setWordWrap(true);
  connect_ = button("connect", "Connect", &MainWindow::connect_again);

  properties_ = new QTreeWidget;
  properties_->setObjectName("properties");
  properties_->setHeaderLabels({"Property", "Value"});
  properties_->setRootIsDecorated(false);
  properties_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  auto *properties_box = new QGroupBox("Properties");
  (new QVBoxLayout(properties_box))->addWidget(properties_);

  storage_ = new QLabel("Storage: not measured yet.");
  storage_->setObjectName("storage");
  storage_->setWordWrap(true);
  device_path_ = new QLineEdit("/");
  device_path_->setObjectName("devicePath");
  local_path_ = new QLineEdit(QDir::homePath());
  local_path_->setObjectName("localPath");
  auto *local_row = new QHBoxLayout;
  local_row->addWidget(local_path_, 1);
  local_row->addWidget(button("browseLocal", "Choose…", &MainWindow::choose_local_folder));
  auto *paths = new QFormLayout;
  paths->addRow("Path on the phone", device_path_);
  paths->addRow("Local path", local_row);

  auto *file_buttons = new QGridLayout;
  const struct {
    const char *name;
    const char *text;
    void (MainWindow::*action)();
  } file_actions[] = {
      {"measure", "Measure storage", &MainWindow::measure},
      {"backUp", "Back up folder", &MainWindow::back_up},
      {"restore", "Restore folder", &MainWindow::restore},
      {"downloadFile", "Download file", &MainWindow::download_file},
      {"uploadFile", "Upload file", &MainWindow::upload_file},
      {"newFolder", "New folder", &MainWindow::make_folder},
      {"remove", "Remove", &MainWindow::remove_path},
  };
  int at = 0;
  for (const auto &action : file_actions) {
    QPushButton *made = button(action.name, action.text, action.action);
    phone_actions_.push_back(made);
    file_buttons->addWidget(made, at / 4, at % 4);
    ++at;
  }
  auto *files_box = new QGroupBox("Files");
  auto *files_layout = new QVBoxLayout(files_box);
  files_layout->addWidget(storage_);
  files_layout->addLayout(paths);
  files_layout->addLayout(file_buttons);

  auto *crash_box = new QGroupBox("Crash reports");
  auto *crash_layout = new QHBoxLayout(crash_box);
  for (QPushButton *made :
       {button("checkCrashReports", "Check", &MainWindow::check_crash_reports),
        button("downloadCrashReports", "Download to the local path",
               &MainWindow::download_crash_reports)}) {
    phone_actions_.push_back(made);
    crash_layout->addWidget(made);
  }
  auto *recovery_box = new QGroupBox("Recovery mode");
  auto *recovery_layout = new QHBoxLayout(recovery_box);
  QPushButton *enter = button("enterRecovery", "Restart in recovery mode",
                              &MainWindow::enter_recovery);
  phone_actions_.push_back(enter);
  leave_recovery_ = button("leaveRecovery", "Start normally",
                           &MainWindow::leave_recovery);
  recovery_layout->addWidget(enter);
  recovery_layout->addWidget(leave_recovery_);
  auto *service_row = new QHBoxLayout;
  service_row->addWidget(crash_box);
  service_row->addWidget(recovery_box);

  auto *state_row = new QHBoxLayout;
  state_row->addWidget(state_, 1);
  state_row->addWidget(connect_);

  auto *panel = new QWidget;
  auto *panel_layout = new QVBoxLayout(panel);
  panel_layout->addWidget(heading_);
  panel_layout->addLayout(state_row);
  panel_layout->addWidget(properties_box, 1);
  panel_layout->addWidget(files_box);
  panel_layout->addLayout(service_row);

  auto *splitter = new QSplitter;
  splitter->addWidget(list_);
  splitter->addWidget(panel);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({400, 600});

  progress_ = new ProgressPanel;
  progress_->setObjectName("progress");
  connect(progress_, &ProgressPanel::cancelRequested, this, [this] {
    if (copying_)
      copying_->request_cancel();
  });
  result_ = new QLabel(" ");
  result_->setObjectName("result");
  result_->setWordWrap(true);
  result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  log_ = new QPlainTextEdit;
  log_->setObjectName("log");
  log_->setReadOnly(true);
  log_->setMaximumBlockCount(2000);
  log_->setFixedHeight(90);

  auto *central = new QWidget;
  auto *layout = new QVBoxLayout(central);
  layout->addWidget(splitter, 1);
  layout->addWidget(progress_);
  layout->addWidget(result_);
  layout->addWidget(log_);
  setCentralWidget(central);
  resize(1000, 720);

  connect(&devices_, &DeviceList::deviceAdded, this, [this](quintptr id) {
    add_row(id);
    watch_worker(id);
  });
  connect(&devices_, &DeviceList::deviceRemoved, this,
          [this](quintptr id) { remove_row(id); });
  connect(&devices_, &DeviceList::deviceChanged, this,
          [this](quintptr id) { refresh(id); });
  connect(&devices_, &DeviceList::problem, this, &MainWindow::note);
  // Devices attached before this window opened.
  for (DeviceId id : devices_.devices()) {
    add_row(id);
    watch_worker(id);
  }
  refresh_panel();
}

QPushButton *MainWindow::button(const QString &name, const QString &text,
                                void (MainWindow::*action)()) {
  auto *made = new QPushButton(text);
  made->setObjectName(name);
  connect(made, &QPushButton::clicked, this, action);
  return made;
}

void MainWindow::watch_worker(DeviceId id) {
  const DeviceEntry *entry = devices_.find(id);
  if (entry == nullptr)
    return;
  QPointer<DeviceWorker> worker = entry->worker;
  // Each runs on this thread: the worker's signals arrive queued.
  connect(worker, &DeviceWorker::started, this,
          [this, worker](const QString &title, bool copy) {
            if (copy) {
              copying_ = worker;
              progress_->begin(title);
            } else {
              result_->setText(title + "…");
            }
          });
  connect(worker, &DeviceWorker::progressed, this,
          [this, worker](qint64 done, qint64 total, qint64 files,
                         qint64 files_total) {
            if (worker == copying_)
              progress_->show_figures(done, total, files, files_total);
          });
  connect(worker, &DeviceWorker::measured, this,
          [this, id](const QString &path, qint64 bytes, qint64 files,
                     qint64 folders) {
            if (id != selected_)
              return;
            storage_->setText(QString::fromStdString(
                "Storage of " + path.toStdString() + ": " +
                lumafex_tool::format_bytes(bytes) + " in " +
                lumafex_tool::group_digits(files) + " files and " +
                lumafex_tool::group_digits(folders) + " folders"));
          });
  connect(worker, &DeviceWorker::finished, this,
          [this, worker](bool, const QString &words) {
            if (worker == copying_) {
              progress_->end(words);
              copying_ = nullptr;
            }
            result_->setText(words);
            log(words);
            emit operationEnded(words);
          });
}

void MainWindow::note(const QString &words) {
  result_->setText(words);
  log(words);
}

void MainWindow::log(const QString &words) {
  log_->appendPlainText(QDateTime::currentDateTime().toString("HH:mm:ss  ") +
                        words);
}

void MainWindow::add_row(DeviceId id) {
  const DeviceEntry *entry = devices_.find(id);
  if (entry == nullptr)
    return;
  QTreeWidgetItem *group = entry->mode == DeviceMode::normal ? phones_ : recovery_;
  auto *item = new QTreeWidgetItem(group);
  item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(id));
  refresh_row(id);
  list_->expandAll();
  log("A " + QString(entry->mode == DeviceMode::normal ? "phone" : "device") +
      " attached (" + mode_words(entry->mode) + " mode" +
       (entry->mode == DeviceMode::normal ? QString(entry->wifi ? ", Wi-Fi" : ", USB")
                                          : QString()) +
       ").");
  // The first device to come is shown at once.
  if (selected_ == 0)
    select(id);
}

void MainWindow::remove_row(DeviceId id) {
  for (QTreeWidgetItem *group : {phones_, recovery_})
    for (int i = 0; i < group->childCount(); ++i)
      if (group->child(i)->data(0, Qt::UserRole).value<quintptr>() == id) {
        QString name = group->child(i)->text(kName);
        delete group->takeChild(i);
        logged_state_.remove(id);
        log(name + " detached.");
        if (id == selected_) {
          selected_ = 0;
          list_->setCurrentItem(nullptr);
          if (progress_->running())
            progress_->cancelling();
        }
        refresh_panel();
        return;
      }
}

void MainWindow::select(DeviceId id) {
  for (QTreeWidgetItem *group : {phones_, recovery_})
    for (int i = 0; i < group->childCount(); ++i)
      if (group->child(i)->data(0, Qt::UserRole).value<quintptr>() == id)
        list_->setCurrentItem(group->child(i));
}

void MainWindow::refresh(DeviceId id) {
  const DeviceEntry *entry = devices_.find(id);
  // A ready phone is named in the log once its properties are read.
  bool named = entry != nullptr && (entry->state.state != PhoneState::ready ||
                                    !entry->property_keys.isEmpty());
  if (entry != nullptr && entry->mode == DeviceMode::normal && named &&
      logged_state_.value(id) != entry->state.words) {
    logged_state_[id] = entry->state.words;
    log(entry->name() + ": " + entry->state.words);
  }
  refresh_row(id);
  if (id == selected_)
    refresh_panel();
}

void MainWindow::refresh_row(DeviceId id) {
  const DeviceEntry *entry = devices_.find(id);
  if (entry == nullptr)
    return;
  for (QTreeWidgetItem *group : {phones_, recovery_})
    for (int i = 0; i < group->childCount(); ++i) {
      QTreeWidgetItem *item = group->child(i);
      if (item->data(0, Qt::UserRole).value<quintptr>() != id)
        continue;
      item->setText(kName, entry->name());
      item->setText(kMode, mode_words(entry->mode));
      item->setText(kProduct, entry->mode == DeviceMode::normal
                                  ? entry->property("ProductType")
                                  : entry->product_type);
      item->setText(kLink, entry->mode == DeviceMode::normal && entry->wifi
                               ? "Wi-Fi"
                               : "USB");
      item->setText(kState, entry->mode == DeviceMode::normal
                                ? state_name(entry->state.state)
                                : QString("waiting"));
    }
}

void MainWindow::refresh_panel() {
  const DeviceEntry *entry = devices_.find(selected_);
  bool normal = entry != nullptr && entry->mode == DeviceMode::normal;
  bool idle = entry != nullptr && entry->requests_running == 0;
  bool ready = normal && entry->state.state == PhoneState::ready;
  for (QPushButton *action : phone_actions_)
    action->setEnabled(ready && idle);
  connect_->setEnabled(normal && !entry->state.ask_again &&
                       entry->state.state != PhoneState::ready &&
                       entry->state.state != PhoneState::connecting);
  leave_recovery_->setEnabled(entry != nullptr &&
                              entry->mode == DeviceMode::recovery && idle);
  properties_->clear();
  if (entry == nullptr) {
    heading_->setText("No device chosen");
    state_->setText(devices_.devices().empty()
                        ? "Attach a phone with its USB cable; it appears on the left."
                        : "Choose a device on the left.");
    storage_->setText("Storage: not measured yet.");
    return;
  }
  heading_->setText(entry->name());
  if (normal) {
    state_->setText(entry->state.words);
  } else {
    QString type = entry->product_type.isEmpty()
                       ? QString("a device the product table does not name")
                       : entry->product_type;
    state_->setText("In " + mode_words(entry->mode) + " mode: " + type + "." +
                    (entry->mode == DeviceMode::recovery
                         ? " \"Start normally\" makes it boot its system."
                         : " A DFU-mode device takes no command from here."));
  }
  if (entry->property_keys.isEmpty())
    new QTreeWidgetItem(properties_, {"", normal ? "read once the phone is ready"
                                                 : "not readable in this mode"});
  for (int i = 0; i < entry->property_keys.size(); ++i) {
    bool present = i < entry->property_present.size() && entry->property_present[i];
    new QTreeWidgetItem(properties_,
                        {entry->property_keys[i],
                         present ? entry->property_values[i] : "(no value)"});
  }
}

QString MainWindow::device_path() const {
  QString path = device_path_->text().trimmed();
  return path.isEmpty() ? "/" : path;
}

QString MainWindow::local_path() const { return local_path_->text().trimmed(); }

void MainWindow::ask(const std::function<void(DeviceWorker &)> &call) {
  if (!devices_.request(selected_, call))
    note("The device has gone.");
}

void MainWindow::connect_again() { devices_.connect_again(selected_); }

void MainWindow::measure() {
  QString path = device_path();
  storage_->setText("Storage of " + path + ": measuring…");
  ask([path](DeviceWorker &worker) { worker.measure(path); });
}

void MainWindow::back_up() {
  const DeviceEntry *entry = devices_.find(selected_);
  if (entry == nullptr || local_path().isEmpty())
    return note("Back up: give the local folder to back up into.");
  QString source = device_path();
  QString name = last_component(source);
  if (name.isEmpty())
    name = entry->name() + " files";
  QString destination = QDir(local_path()).filePath(local_name(name));
  ask([source, destination](DeviceWorker &worker) {
    worker.back_up(source, destination);
  });
}

void MainWindow::restore() {
  QString source = local_path();
  if (source.isEmpty() || !QFileInfo(source).isDir())
    return note("Restore: the local path must be a folder (" + source + ").");
  QString destination = join_device(device_path(), QFileInfo(source).fileName());
  ask([source, destination](DeviceWorker &worker) {
    worker.restore(source, destination);
  });
}

void MainWindow::download_file() {
  QString source = device_path();
  QString destination = local_path();
  if (destination.isEmpty())
    return note("Download: give the local file or folder to write to.");
  if (QFileInfo(destination).isDir())
    destination = QDir(destination).filePath(local_name(last_component(source)));
  ask([source, destination](DeviceWorker &worker) {
    worker.download_file(source, destination);
  });
}

void MainWindow::upload_file() {
  QString source = local_path();
  if (!QFileInfo(source).isFile())
    return note("Upload: the local path must be a file (" + source + ").");
  QString destination = device_path();
  ask([source, destination](DeviceWorker &worker) {
    worker.upload_file(source, destination);
  });
}

void MainWindow::make_folder() {
  QString path = device_path();
  ask([path](DeviceWorker &worker) { worker.make_folder(path); });
}

void MainWindow::remove_path() {
  QString path = device_path();
  if (path == "/")
    return note("Removal: the phone's root cannot be removed.");
  // Asked without blocking the event loop: the window keeps answering.
  auto *question = new QMessageBox(
      QMessageBox::Question, "Remove from the phone",
      "Remove " + path + " from the phone? A folder must be empty.",
      QMessageBox::Yes | QMessageBox::Cancel, this);
  question->setObjectName("confirmRemoval");
  question->setAttribute(Qt::WA_DeleteOnClose);
  DeviceId id = selected_;
  connect(question, &QMessageBox::finished, this, [this, id, path](int answer) {
    if (answer != QMessageBox::Yes)
      return;
    if (!devices_.request(id, [path](DeviceWorker &worker) { worker.remove(path); }))
      note("The device has gone.");
  });
  question->open();
}

void MainWindow::check_crash_reports() {
  ask([](DeviceWorker &worker) { worker.check_crash_reports(); });
}

void MainWindow::download_crash_reports() {
  const DeviceEntry *entry = devices_.find(selected_);
  if (entry == nullptr || local_path().isEmpty())
    return note("Crash reports: give the local folder to copy them into.");
  QString destination =
      QDir(local_path()).filePath(local_name(entry->name() + " crash reports"));
  ask([destination](DeviceWorker &worker) {
    worker.download_crash_reports(destination);
  });
}

void MainWindow::enter_recovery() {
  ask([](DeviceWorker &worker) { worker.enter_recovery(); });
}

void MainWindow::leave_recovery() {
  ask([](DeviceWorker &worker) { worker.leave_recovery(); });
}

void MainWindow::choose_local_folder() {
  // Non-blocking, as every question this window asks.
  auto *dialog = new QFileDialog(this, "Local path", local_path());
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QFileDialog::fileSelected, local_path_, &QLineEdit::setText);
  dialog->open();
}

} // namespace station
