#include "app/widgets/blob_image_delegate.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTableView>

#include "app/models/current_row_sync.h"
#include "app/models/dataset_table_model.h"
#include "tests/app/app_test_support.h"

namespace orv::testing {
namespace {

class BlobImageDelegateTest : public CatalogueTest {};

// The grid of the catalogue in small: photograph, name and year, one row per model.
TEST_F(BlobImageDelegateTest, DrawsThePhotographColumnAndSavesAScreenshot) {
  app::TDatasetTableModel model;
  model.AddColumn("FOTO", QStringLiteral("Фото"), 64);
  model.AddColumn("NAME", QStringLiteral("Наименование"));
  model.AddColumn("YEAR", QStringLiteral("Год"));
  model.SetPictureColumn(0);
  model.SetDataSource(source_.get());

  QTableView view;
  view.setModel(&model);
  const int width = model.Thumbnails().Width();
  view.setItemDelegateForColumn(0, new app::TBlobImageDelegate(width, &view));
  view.setEditTriggers(QAbstractItemView::NoEditTriggers);
  view.setSelectionBehavior(QAbstractItemView::SelectRows);
  view.verticalHeader()->hide();
  view.verticalHeader()->setDefaultSectionSize(width * 3 / 4 + 4);
  view.horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view.setColumnWidth(0, width + 4);
  view.setColumnWidth(1, 200);
  view.setColumnWidth(2, 70);
  new app::TCurrentRowSync(&view, &model);
  view.resize(width + 4 + 200 + 70 + 24, 420);
  view.show();
  models_->SetRecNo(2);

  const QImage shot = view.grab().toImage();
  ASSERT_TRUE(shot.save(ScreenshotPath("catalogue_grid.png")));

  // The first row's photograph fills its cell: the picture's background colour shows near the
  // cell's left edge, centred vertically; the third row has none and shows the view's base.
  const QRect first = view.visualRect(model.index(0, 0)).translated(view.viewport()->pos());
  const QColor photo = shot.pixelColor(first.left() + 6, first.center().y());
  EXPECT_NEAR(photo.red(), RowColor(0).red(), 16);
  EXPECT_NEAR(photo.green(), RowColor(0).green(), 16);
  EXPECT_NEAR(photo.blue(), RowColor(0).blue(), 16);
  const QRect third = view.visualRect(model.index(2, 0)).translated(view.viewport()->pos());
  EXPECT_EQ(shot.pixelColor(third.center()).rgb(), view.palette().color(QPalette::Base).rgb());
  EXPECT_EQ(view.currentIndex().row(), 1);
}

}  // namespace
}  // namespace orv::testing
