// SPDX-License-Identifier: LGPL-2.1-or-later
// The progress of the copy under way: a bar, the bytes and files done of
// all, the rate and the time left, and Cancel. It only shows figures the
// worker sent; it calls nothing of the library.
#ifndef STATION_PROGRESS_PANEL_H
#define STATION_PROGRESS_PANEL_H

#include <QElapsedTimer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace station {

class ProgressPanel : public QWidget {
  Q_OBJECT
public:
  explicit ProgressPanel(QWidget *parent = nullptr);

  void begin(const QString &title);
  // bytes_total < 0: still measuring. files_total 0: a single file.
  void show_figures(qint64 bytes_done, qint64 bytes_total, qint64 files_done,
                    qint64 files_total);
  void end(const QString &words);
  // After Cancel: says when the copy will stop.
  void cancelling();

  bool running() const { return running_; }
  qint64 bytes_done() const { return bytes_done_; }
  qint64 bytes_total() const { return bytes_total_; }

signals:
  void cancelRequested();

private:
  QLabel *title_;
  QProgressBar *bar_;
  QLabel *figures_;
  QPushButton *cancel_;
  QElapsedTimer clock_;
  bool running_ = false;
  bool tree_ = false;
  qint64 bytes_done_ = 0;
  qint64 bytes_total_ = 0;
};

} // namespace station

#endif
