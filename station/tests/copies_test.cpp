// SPDX-License-Identifier: LGPL-2.1-or-later
// Copies from the window: a folder backed up and restored, single files
// both ways, folders made and removed, Cancel, a phone unplugged in the
// middle of a copy, refused and missing paths, crash reports.
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <memory>

#include "progress_panel.h"
#include "station_test_support.h"

using namespace station_testing;

namespace {

constexpr int kPhones = 0;
// Slow enough that a tree copy of the sample takes seconds (hundreds of
// files, several requests each), so that the test acts in its middle.
const std::vector<std::string> kSlowPhone = {"--fault", "reply-delay-ms=5"};

// Up, with its properties read and nothing under way.
bool ready(station::MainWindow &window) {
  auto found = rows(window, kPhones);
  return found.size() == 1 && found[0][4] == "ready" &&
         !part<QTreeWidget>(window, "properties")
              ->findItems("DeviceName", Qt::MatchExactly, 0)
              .isEmpty() &&
         part<QPushButton>(window, "backUp")->isEnabled();
}

station::ProgressPanel &progress(station::MainWindow &window) {
  return *part<station::ProgressPanel>(window, "progress");
}

QByteArray random_bytes(int size) {
  QByteArray bytes(size, '\0');
  for (char &byte : bytes)
    byte = char(QRandomGenerator::global()->generate());
  return bytes;
}

} // namespace

class CopiesTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { station_ = std::make_unique<Station>(); }
  void cleanupTestCase() { station_.reset(); }
  void init() {
    QVERIFY(wait_until([this] { return station_->devices().devices().empty(); }));
  }

  // The progress reaches the tree's total, the counts match the sample,
  // and both copies are the source byte for byte.
  void backupAndRestore() {
    VirtualPhone phone({"--value", "DeviceName=Backup Phone"});
    station::MainWindow window(station_->devices());
    QVERIFY(wait_until([&] { return ready(window); }));

    set_paths(window, "/", phone.scratch());
    QString words = run(window, "backUp");
    QVERIFY2(words.endsWith("files, done."), qPrintable(words));
    QString backup = phone.scratch() + "/Backup Phone files";
    QCOMPARE(tree_difference(phone.device_root(), backup), QString());
    QCOMPARE(progress(window).bytes_total(), phone.sample().bytes);
    QCOMPARE(progress(window).bytes_done(), phone.sample().bytes);
    QCOMPARE(part<QProgressBar>(window, "progressBar")->value(),
             part<QProgressBar>(window, "progressBar")->maximum());
    QString files = QString::number(phone.sample().files);
    QVERIFY2(words.contains(" in " + files + " files"), qPrintable(words));

    set_paths(window, "/", backup);
    words = run(window, "restore");
    QVERIFY2(words.endsWith(": done."), qPrintable(words));
    QCOMPARE(tree_difference(backup, phone.device_root() + "/Backup Phone files"),
             QString());
  }

  // A file up into a new folder and back down; a folder that holds it is
  // not removed, then the file and the folder are.
  void singleFilesAndFolders() {
    VirtualPhone phone;
    station::MainWindow window(station_->devices());
    QVERIFY(wait_until([&] { return ready(window); }));
    QString local = phone.scratch() + "/three chunks.bin";
    QByteArray bytes = random_bytes(2 * 131072 + 777);
    {
      QFile file(local);
      QVERIFY(file.open(QIODevice::WriteOnly));
      QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }

    set_paths(window, "/Station", "");
    QCOMPARE(run(window, "newFolder"), QString("New folder /Station: done."));
    set_paths(window, "/Station", local);
    QCOMPARE(run(window, "uploadFile"),
             "Upload of " + local + " to /Station/three chunks.bin: done.");
    QCOMPARE(progress(window).bytes_done(), qint64(bytes.size()));
    QFile uploaded(phone.device_root() + "/Station/three chunks.bin");
    QVERIFY(uploaded.open(QIODevice::ReadOnly));
    QCOMPARE(uploaded.readAll(), bytes);

    QDir(phone.scratch()).mkdir("down");
    set_paths(window, "/Station/three chunks.bin", phone.scratch() + "/down");
    QVERIFY(run(window, "downloadFile").endsWith(": done."));
    QFile downloaded(phone.scratch() + "/down/three chunks.bin");
    QVERIFY(downloaded.open(QIODevice::ReadOnly));
    QCOMPARE(downloaded.readAll(), bytes);

    QString words = remove(window, "/Station");
    QVERIFY2(words.contains("failed") &&
                 words.contains("remove what it holds first"),
             qPrintable(words));
    QCOMPARE(remove(window, "/Station/three chunks.bin"),
             QString("Removal of /Station/three chunks.bin: done."));
    QCOMPARE(remove(window, "/Station"), QString("Removal of /Station: done."));
    QVERIFY(!QFileInfo::exists(phone.device_root() + "/Station"));
  }

  void refusedOrMissingPath_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("devicePath");
    QTest::addColumn<QString>("words");
    QTest::newRow("missing file") << "downloadFile" << "/not here"
                                  << "no such file or directory on the device. "
                                     "Check the path";
    QTest::newRow("missing folder") << "backUp" << "/not here"
                                    << "no such file or directory on the device";
    QTest::newRow("folder the phone keeps") << "newFolder" << "/Kept/new"
                                            << "permission denied by the device. "
                                               "The phone keeps that path";
  }

  // A local disk that takes no more is named as such, whatever result
  // the library gives for it.
  void fullLocalDisk() {
    VirtualPhone phone;
    station::MainWindow window(station_->devices());
    QVERIFY(wait_until([&] { return ready(window); }));
    QDirIterator walk(phone.device_root(), QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(walk.hasNext());
    QString name = QDir(phone.device_root()).relativeFilePath(walk.next());
    set_paths(window, "/" + name, "/dev/full");
    QString said = run(window, "downloadFile");
    QVERIFY2(said.contains(" failed: ") &&
                 said.contains("The local disk is full (No space left on device)"),
             qPrintable(said));
  }

  // Each failure is named with its path, the library's result and its
  // meaning, and what to do; the phone stays ready for the next.
  void refusedOrMissingPath() {
    QFETCH(QString, button);
    QFETCH(QString, devicePath);
    QFETCH(QString, words);
    VirtualPhone phone;
    QVERIFY(QDir(phone.device_root()).mkdir("Kept"));
    QVERIFY(chmod(QFile::encodeName(phone.device_root() + "/Kept").constData(),
                  0555) == 0);
    station::MainWindow window(station_->devices());
    QVERIFY(wait_until([&] { return ready(window); }));
    set_paths(window, devicePath, phone.scratch());
    QString said = run(window, qPrintable(button));
    QVERIFY2(said.contains(devicePath) && said.contains(" failed: ") &&
                 said.contains(words),
             qPrintable(said));
    QVERIFY(ready(window));
  }

  // Cancel stops a tree copy after the file it is on: the result says so,
  // and the files copied before it stay.
  void cancelMidCopy() {
    VirtualPhone phone(kSlowPhone);
    station::MainWindow window(station_->devices());
    QVERIFY(wait_until([&] { return ready(window); }));
    set_paths(window, "/", phone.scratch());
    click(window, "backUp");
    QVERIFY(wait_until([&] {
      return part<QLabel>(window, "progressFigures")->text().contains("1 of ");
    }));
    // Frozen while Cancel is pressed, the copy cannot end first.
    phone.pause();
    click(window, "cancel");
    phone.resume();
    QVERIFY(wait_until([&] { return !progress(window).running(); }));
    QVERIFY2(result_text(window).endsWith(
                 "AFCDownloadDir returned -22: cancelled; the files copied "
                 "before stay on the local disk."),
             qPrintable(result_text(window)));
    long long copied = files_in(phone.scratch());
    QVERIFY(copied >= 1);
    QVERIFY(copied < phone.sample().files);
  }

  // Unplugged mid-copy: the copy fails in words, the phone leaves the
  // list, and the window answers within 100 ms all along.
  void unplugMidCopy() {
    VirtualPhone phone(kSlowPhone);
    station::MainWindow window(station_->devices());
    QVERIFY(wait_until([&] { return ready(window); }));
    set_paths(window, "/", phone.scratch());
    EventLoopWatch watch;
    click(window, "backUp");
    QVERIFY(wait_until([&] {
      return part<QLabel>(window, "progressFigures")->text().contains("1 of ");
    }));
    QCOMPARE(QString::fromStdString(phone.command("detach")), QString("ok"));
    QVERIFY(wait_until([&] {
      return rows(window, kPhones).empty() && !progress(window).running();
    }));
    QVERIFY2(result_text(window).contains(" failed: ") &&
                 result_text(window).contains("unplugged"),
             qPrintable(result_text(window)));
    QVERIFY(logged(window, "Virtual iPhone detached."));
    log_measured_wait("CopiesTest.unplugMidCopy", watch.longest_gap_ms() / 1000.0,
                      0.1);
    QVERIFY2(watch.longest_gap_ms() <= 100,
             qPrintable(QString("the event loop went %1 ms without answering")
                            .arg(watch.longest_gap_ms())));
  }

  // The recent-crash check with its answer and totals, and the reports
  // downloaded as they are on the phone.
  void crashReports() {
    VirtualPhone phone;
    station::MainWindow window(station_->devices());
    QVERIFY(wait_until([&] { return ready(window); }));
    QString words = run(window, "checkCrashReports");
    QVERIFY2(words.contains("less than seven days old is there") &&
                 words.contains(QString::number(files_in(phone.crash_root())) +
                                " reports"),
             qPrintable(words));

    set_paths(window, "/", phone.scratch());
    words = run(window, "downloadCrashReports");
    QVERIFY2(words.endsWith("files, done."), qPrintable(words));
    QCOMPARE(tree_difference(phone.crash_root(),
                             phone.scratch() + "/Virtual iPhone crash reports"),
             QString());
  }

private:
  // Remove, answering the window's question with Yes; the result's words.
  static QString remove(station::MainWindow &window, const QString &path) {
    set_paths(window, path, "");
    QSignalSpy ended(&window, &station::MainWindow::operationEnded);
    click(window, "remove");
    QMessageBox *question = nullptr;
    if (!wait_until([&] {
          for (QMessageBox *asked :
               window.findChildren<QMessageBox *>("confirmRemoval"))
            if (asked->isVisible())
              question = asked;
          return question != nullptr;
        }))
      return "no question was asked";
    question->button(QMessageBox::Yes)->click();
    if (!wait_until([&] { return ended.count() > 0; }))
      return "";
    return ended.first().first().toString();
  }

  std::unique_ptr<Station> station_;
};

QTEST_MAIN(CopiesTest)
#include "copies_test.moc"
