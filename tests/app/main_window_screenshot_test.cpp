/*
 * Shows the main window over an empty catalogue and over fifty generated demo models, saving each
 * rendering as a PNG under ScreenshotPath. The fifty-model case also checks that the grid decodes
 * photographs only for the rows that come on screen.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTableView>

#include <memory>

#include "app/data/data_module.h"
#include "app/data/demo_catalogue.h"
#include "app/models/dataset_table_model.h"
#include "app/windows/main_form.h"
#include "tests/app/app_test_support.h"

namespace orv::testing {
namespace {

class MainWindowScreenshotTest : public EngineTest {
 protected:
  QString Path(const char* name) const { return QString::fromStdString(dir_.File(name)); }

  // Shows the window as the program does and saves what it draws.
  static void Shoot(app::TMainForm& form, const char* name) {
    // The display name and size are set before showing, so the saved picture has the program's
    // title and a fixed layout.
    QApplication::setApplicationDisplayName(QStringLiteral("Коллекция моделей"));
    form.resize(1000, 680);
    form.show();
    // Several event passes let layout and painting, and the thumbnail decoding painting triggers,
    // finish before the grab.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QImage image = form.grab().toImage();
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(ScreenshotPath(name), "PNG")) << ScreenshotPath(name).toStdString();
    form.close();
  }
};

TEST_F(MainWindowScreenshotTest, EmptyCatalogue) {
  // A new database file in the test directory starts with no models.
  app::TDM dm(Path("Scalora.ovb"));
  app::TMainForm form(dm, Path("Scalora.ini"));
  Shoot(form, "main-empty.png");
  EXPECT_EQ(form.GridModel()->rowCount(), 0);
}

TEST_F(MainWindowScreenshotTest, FiftySampleModelsDecodeOnlyTheVisiblePhotographs) {
  app::TDM dm(Path("Scalora.ovb"));
  app::FillDemoCatalogue(dm, 50);
  app::TMainForm form(dm, Path("Scalora.ini"));
  Shoot(form, "main-demo.png");
  app::TDatasetTableModel* model = form.GridModel();
  EXPECT_EQ(model->rowCount(), 50);
  // Between 1 and 19 of the 50 photographs are decoded, because only the rows visible in a
  // 680-pixel-high window are drawn.
  EXPECT_GT(model->Thumbnails().DecodeCount(), 0);
  EXPECT_LT(model->Thumbnails().DecodeCount(), 20);
  // Neighbouring samples look different.
  EXPECT_NE(app::DemoPicture(0), app::DemoPicture(1));
  EXPECT_NE(app::DemoPicture(1), app::DemoPicture(4));
  // The first row's thumbnail is ready after the window has been drawn.
  EXPECT_FALSE(model->Thumbnail(0).isNull());
}

}  // namespace
}  // namespace orv::testing
