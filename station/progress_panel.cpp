// SPDX-License-Identifier: LGPL-2.1-or-later
#include "progress_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "units.h"

namespace station {
namespace {

// The bar counts in thousandths: byte counts overflow its int range.
constexpr int kBarSteps = 1000;

QString text(const std::string &words) { return QString::fromStdString(words); }

} // namespace

ProgressPanel::ProgressPanel(QWidget *parent) : QWidget(parent) {
  title_ = new QLabel("No copy running.");
  title_->setObjectName("progressTitle");
  title_->setWordWrap(true);
  bar_ = new QProgressBar;
  bar_->setObjectName("progressBar");
  bar_->setRange(0, kBarSteps);
  bar_->setValue(0);
  figures_ = new QLabel(" ");
  figures_->setObjectName("progressFigures");
  cancel_ = new QPushButton("Cancel");
  cancel_->setObjectName("cancel");
  cancel_->setEnabled(false);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    cancel_->setEnabled(false);
    emit cancelRequested();
    cancelling();
  });

  auto *row = new QHBoxLayout;
  row->addWidget(bar_, 1);
  row->addWidget(cancel_);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(title_);
  layout->addLayout(row);
  layout->addWidget(figures_);
}

void ProgressPanel::begin(const QString &title) {
  running_ = true;
  tree_ = false;
  bytes_done_ = 0;
  bytes_total_ = 0;
  title_->setText(title + "…");
  bar_->setRange(0, kBarSteps);
  bar_->setValue(0);
  figures_->setText("starting");
  cancel_->setEnabled(true);
  clock_.start();
}

void ProgressPanel::show_figures(qint64 bytes_done, qint64 bytes_total,
                                 qint64 files_done, qint64 files_total) {
  if (!running_)
    return;
  if (bytes_total < 0) {
    bar_->setRange(0, 0); // busy, no end known yet
    figures_->setText("measuring…");
    return;
  }
  if (bar_->maximum() == 0) {
    bar_->setRange(0, kBarSteps);
    clock_.restart(); // the rate counts from the first byte
  }
  bytes_done_ = bytes_done;
  bytes_total_ = bytes_total;
  tree_ = files_total > 0;
  bar_->setValue(bytes_total > 0 ? int(bytes_done * kBarSteps / bytes_total)
                                 : (tree_ && files_done >= files_total ? kBarSteps : 0));
  double seconds = clock_.elapsed() / 1000.0;
  QString line = text(lumafex_tool::format_bytes(bytes_done) + " of " +
                      lumafex_tool::format_bytes(bytes_total));
  if (tree_)
    line += text(" · " + lumafex_tool::group_digits(files_done) + " of " +
                 lumafex_tool::group_digits(files_total) + " files");
  if (seconds > 0 && bytes_done > 0) {
    line += " · " + text(lumafex_tool::format_rate(bytes_done, seconds));
    double left = double(bytes_total - bytes_done) * seconds / double(bytes_done);
    line += " · " + text(lumafex_tool::format_duration(left)) + " left";
  }
  figures_->setText(line);
}

void ProgressPanel::cancelling() {
  figures_->setText(tree_ ? "cancelling: the copy stops after the file it is "
                            "on; the files copied so far stay"
                          : "cancelling: the copy stops after the chunk it "
                            "is on, and its partial file is deleted");
}

void ProgressPanel::end(const QString &words) {
  running_ = false;
  cancel_->setEnabled(false);
  if (bar_->maximum() == 0)
    bar_->setRange(0, kBarSteps);
  title_->setText(words);
  double seconds = clock_.isValid() ? clock_.elapsed() / 1000.0 : 0.0;
  if (bytes_done_ > 0)
    figures_->setText(text(lumafex_tool::format_bytes(bytes_done_) + " in " +
                           lumafex_tool::format_seconds(seconds) + ", " +
                           lumafex_tool::format_rate(bytes_done_, seconds)));
}

} // namespace station
