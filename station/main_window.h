// SPDX-License-Identifier: LGPL-2.1-or-later
// The window: the attached devices on the left, the chosen one's state,
// properties, storage and operations on the right, the copy under way and
// the results below. It asks the device list's workers for everything and
// shows what their queued signals bring; it makes no library call itself,
// so it answers at once whatever a phone does.
#ifndef STATION_MAIN_WINDOW_H
#define STATION_MAIN_WINDOW_H

#include <QHash>
#include <QMainWindow>
#include <QPointer>

#include "device_list.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace station {

class ProgressPanel;

class MainWindow : public QMainWindow {
  Q_OBJECT
public:
  explicit MainWindow(DeviceList &devices, QWidget *parent = nullptr);

  // The device shown on the right, 0 for none.
  DeviceId selected() const { return selected_; }
  void select(DeviceId id);

signals:
  // An operation's result has been shown, in these words.
  void operationEnded(const QString &words);

private:
  QPushButton *button(const QString &name, const QString &text,
                      void (MainWindow::*action)());
  void add_row(DeviceId id);
  void remove_row(DeviceId id);
  void refresh(DeviceId id);
  void refresh_row(DeviceId id);
  void refresh_panel();
  void watch_worker(DeviceId id);
  // Words for the result line and the log; log() for the log alone.
  void note(const QString &words);
  void log(const QString &words);

  QString device_path() const;
  QString local_path() const;
  // Queues `call` on the selected device, if it can take it now.
  void ask(const std::function<void(DeviceWorker &)> &call);

  void connect_again();
  void measure();
  void back_up();
  void restore();
  void download_file();
  void upload_file();
  void make_folder();
  void remove_path();
  void check_crash_reports();
  void download_crash_reports();
  void enter_recovery();
  void leave_recovery();
  void choose_local_folder();

  DeviceList &devices_;
  DeviceId selected_ = 0;
  QPointer<DeviceWorker> copying_; // the worker whose copy the panel shows
  QHash<DeviceId, QString> logged_state_;

  QTreeWidget *list_;
  QTreeWidgetItem *phones_;
  QTreeWidgetItem *recovery_;
  QLabel *heading_;
  QLabel *state_;
  QTreeWidget *properties_;
  QLabel *storage_;
  QLineEdit *device_path_;
  QLineEdit *local_path_;
  std::vector<QPushButton *> phone_actions_; // need a ready phone
  QPushButton *connect_;
  QPushButton *leave_recovery_;
  ProgressPanel *progress_;
  QLabel *result_;
  QPlainTextEdit *log_;
};

} // namespace station

#endif
