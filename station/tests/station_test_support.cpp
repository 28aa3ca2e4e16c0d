// SPDX-License-Identifier: LGPL-2.1-or-later
#include "station_test_support.h"

#include <signal.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <stdexcept>

namespace station_testing {
namespace {

constexpr int kReadySeconds = 30;

} // namespace

const std::string &socket_path() {
  static QTemporaryDir folder(QDir::tempPath() + "/station-test-XXXXXX");
  static const std::string path = [] {
    std::string socket =
        QFile::encodeName(folder.path()).toStdString() + "/usbmuxd.sock";
    setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + socket).c_str(), 1);
    return socket;
  }();
  return path;
}

VirtualPhone::VirtualPhone(const std::vector<std::string> &options)
    : folder_(QDir::tempPath() + "/station-phone-XXXXXX") {
  if (!folder_.isValid())
    throw std::runtime_error("no temporary folder");
  for (const char *name : {"device", "crash-reports", "scratch"})
    QDir(folder_.path()).mkdir(name);
  sample_ = lumafex_tool::write_sample_tree(
      QFile::encodeName(device_root()).toStdString());
  lumafex_tool::write_sample_crash_reports(
      QFile::encodeName(crash_root()).toStdString());
  std::vector<std::string> argv = {
      LUMAFEX_VDEVICE_PATH, "--socket",   socket_path(),
      "--afc-root",         QFile::encodeName(device_root()).toStdString(),
      "--crash-root",       QFile::encodeName(crash_root()).toStdString()};
  argv.insert(argv.end(), options.begin(), options.end());
  lumafex_common::ChildOptions child_options;
  child_options.stderr_path = QFile::encodeName(path("vdevice.log")).toStdString();
  child_ = std::make_unique<lumafex_common::ChildProcess>(argv, child_options);
  std::string line =
      lumafex_common::read_start_lines(*child_, kReadySeconds, &printed_);
  if (line == "ready")
    return;
  if (line.empty() &&
      child_->wait(kReadySeconds) == lumafex_common::kExitNoUsbTestbed) {
    testbed_missing_ = true;
    return;
  }
  throw std::runtime_error("the virtual phone did not start (see " +
                           path("vdevice.log").toStdString() + ")");
}

VirtualPhone::~VirtualPhone() {
  if (child_ && child_->running()) {
    resume();
    child_->stop();
  }
}

QString VirtualPhone::path(const char *name) const {
  return folder_.path() + "/" + name;
}

std::string VirtualPhone::command(const std::string &line) {
  return child_->command(line, kReadySeconds);
}

void VirtualPhone::pause() {
  if (!child_->suspend(kReadySeconds))
    throw std::runtime_error("the virtual phone did not stop");
}

void VirtualPhone::resume() { child_->send_signal(SIGCONT); }

Station::Station(bool private_socket) {
  if (private_socket)
    socket_path();
  hub_ = std::make_unique<station::DeviceHub>();
  devices_ = std::make_unique<station::DeviceList>(*hub_);
  hub_->start();
}

Station::~Station() {
  devices_.reset();
  hub_.reset();
}

bool wait_until(const std::function<bool()> &done, int timeout_ms) {
  // Sleeps 10 ms at a time between rounds of events: the event loop still
  // answers every few milliseconds, without spinning a core.
  return done() || QTest::qWaitFor(done, timeout_ms);
}

EventLoopWatch::EventLoopWatch() {
  timer_.setInterval(10);
  connect(&timer_, &QTimer::timeout, this, [this] {
    longest_ms_ = std::max(longest_ms_, since_tick_.restart());
  });
  since_tick_.start();
  timer_.start();
}

void log_measured_wait(const char *test, double took_seconds,
                       double bound_seconds) {
  const char *path = getenv("LUMAFEX_BOUND_LOG");
  if (path == nullptr || *path == '\0')
    return;
  QFile log(QFile::decodeName(path));
  if (log.open(QIODevice::Append | QIODevice::Text))
    log.write(QString("%1 %2 %3\n")
                  .arg(test)
                  .arg(took_seconds, 0, 'f', 3)
                  .arg(bound_seconds, 0, 'f', 3)
                  .toUtf8());
}

void click(station::MainWindow &window, const char *button) {
  QPushButton *found = part<QPushButton>(window, button);
  if (found == nullptr)
    throw std::runtime_error(std::string("no button ") + button);
  found->click();
}

QString run(station::MainWindow &window, const char *button) {
  QSignalSpy ended(&window, &station::MainWindow::operationEnded);
  click(window, button);
  if (!wait_until([&] { return ended.count() > 0; }))
    return "";
  return ended.first().first().toString();
}

bool logged(station::MainWindow &window, const QString &words) {
  return part<QPlainTextEdit>(window, "log")->toPlainText().contains(words);
}

void set_paths(station::MainWindow &window, const QString &device_path,
               const QString &local_path) {
  part<QLineEdit>(window, "devicePath")->setText(device_path);
  part<QLineEdit>(window, "localPath")->setText(local_path);
}

QString result_text(station::MainWindow &window) {
  return part<QLabel>(window, "result")->text();
}

QString state_text(station::MainWindow &window) {
  return part<QLabel>(window, "state")->text();
}

std::vector<QStringList> rows(station::MainWindow &window, int group) {
  QTreeWidget *list = part<QTreeWidget>(window, "devices");
  std::vector<QStringList> found;
  QTreeWidgetItem *top = list->topLevelItem(group);
  for (int i = 0; top != nullptr && i < top->childCount(); ++i) {
    QStringList columns;
    for (int c = 0; c < list->columnCount(); ++c)
      columns << top->child(i)->text(c);
    found.push_back(columns);
  }
  return found;
}

QString tree_difference(const QString &expected, const QString &actual) {
  return QString::fromStdString(lumafex_tool::compare_trees(
      QFile::encodeName(expected).toStdString(),
      QFile::encodeName(actual).toStdString()));
}

long long files_in(const QString &root) {
  long long count = 0;
  QDirIterator walk(root, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
  while (walk.hasNext()) {
    walk.next();
    ++count;
  }
  return count;
}

} // namespace station_testing
