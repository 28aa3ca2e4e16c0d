// SPDX-License-Identifier: LGPL-2.1-or-later
// The window in a few states, rendered to PNG files: with no phone, a
// phone waiting for Trust, a phone ready with its properties and storage,
// and a backup under way. Each picture must differ from the others, so
// that a picture shows its state and not a window that stayed the same.
//
// The README shows them from docs/station; to make them again:
//   export QT_QPA_PLATFORM=offscreen STATION_PICTURES_DIR=docs/station
//   build/station/tests/station_pictures_test
#include <stdlib.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QtTest/QTest>

#include <map>
#include <memory>

#include "progress_panel.h"
#include "station_test_support.h"

using namespace station_testing;

namespace {

constexpr int kPhones = 0;

} // namespace

class PicturesTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    station_ = std::make_unique<Station>();
    const char *folder = getenv("STATION_PICTURES_DIR");
    folder_ = folder != nullptr && *folder != '\0' ? QString(folder)
                                                   : scratch_.path();
    QVERIFY(QDir().mkpath(folder_));
  }
  void cleanupTestCase() { station_.reset(); }

  void windowStates() {
    std::map<QString, QImage> pictures;
    {
      station::MainWindow window(station_->devices());
      window.show();
      pictures["no-phone"] = take(window, "no-phone");
    }
    {
      VirtualPhone phone({"--unpaired", "--trust-dialog", "1000",
                          "--value", "DeviceName=Workshop iPhone"});
      station::MainWindow window(station_->devices());
      window.show();
      set_paths(window, "/DCIM", phone.scratch());
      QVERIFY(wait_until([&] {
        return state_text(window).contains("Waiting for Trust");
      }));
      pictures["trust"] = take(window, "trust");
    }
    QVERIFY(wait_until([this] { return station_->devices().devices().empty(); }));
    {
      VirtualPhone phone({"--fault", "reply-delay-ms=5",
                          "--value", "DeviceName=Workshop iPhone"});
      station::MainWindow window(station_->devices());
      window.show();
      QVERIFY(wait_until([&] {
        auto found = rows(window, kPhones);
        return found.size() == 1 && found[0][4] == "ready" &&
               part<QPushButton>(window, "measure")->isEnabled();
      }));
      set_paths(window, "/", phone.scratch());
      click(window, "measure");
      QVERIFY(wait_until([&] {
        return part<QLabel>(window, "storage")->text().contains(" files and ");
      }));
      QVERIFY(wait_until([&] { return part<QPushButton>(window, "backUp")->isEnabled(); }));
      pictures["ready"] = take(window, "ready");

      click(window, "backUp");
      QProgressBar *bar = part<QProgressBar>(window, "progressBar");
      QVERIFY(wait_until([&] {
        return bar->maximum() > 0 && bar->value() >= bar->maximum() / 3;
      }));
      phone.pause(); // the figures hold still for the picture
      pictures["copying"] = take(window, "copying");
      phone.resume();
      click(window, "cancel");
      QVERIFY(wait_until([&] {
        return !part<station::ProgressPanel>(window, "progress")->running();
      }));
    }
    for (auto one = pictures.begin(); one != pictures.end(); ++one)
      for (auto other = std::next(one); other != pictures.end(); ++other)
        QVERIFY2(one->second != other->second,
                 qPrintable(one->first + " and " + other->first + " look the same"));
  }

private:
  QImage take(station::MainWindow &window, const QString &name) {
    QTest::qWait(50); // let the layout settle after the last change
    QImage image = window.grab().toImage();
    image.save(folder_ + "/" + name + ".png");
    return image;
  }

  std::unique_ptr<Station> station_;
  QTemporaryDir scratch_;
  QString folder_;
};

QTEST_MAIN(PicturesTest)
#include "pictures_test.moc"
