/*
 * Tests the table model that shows a dataset's rows in Qt views. It covers columns bound by field
 * name with captions, reading far rows in blocks without moving the cursor, and keeping the view's
 * and the dataset's current rows in step. It also covers following opens, closes, edits, appends
 * and deletes, and decoding photo thumbnails lazily and once. The dataset models_ and the source
 * source_ come from CatalogueTest with kRows rows. AfterScroll counts every cursor move, so
 * scrolls_ measures how far the model walks.
 */
#include "app/models/dataset_table_model.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTableView>

#include "app/models/current_row_sync.h"
#include "tests/app/app_test_support.h"

namespace orv::testing {
namespace {

using app::TDatasetTableModel;

class DatasetTableModelTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    model_.AddColumn("Foto", QStringLiteral("Фото"));
    model_.AddColumn("Name", QStringLiteral("Наименование"));
    model_.AddColumn("Year", QStringLiteral("Год"));
    // Column 0, Foto, is drawn as a picture rather than as text.
    model_.SetPictureColumn(0);
    model_.SetDataSource(source_.get());
    models_->AfterScroll = [this](TDataSet*) { ++scrolls_; };
  }
  void TearDown() override {
    // The hook captures this, so it is cleared before the fixture goes away. The data source is
    // detached before the catalogue is torn down.
    models_->AfterScroll = nullptr;
    model_.SetDataSource(nullptr);
    CatalogueTest::TearDown();
  }

  QVariant Cell(int row, const char* field, int role = Qt::DisplayRole) {
    return model_.data(model_.index(row, model_.ColumnOf(field)), role);
  }

  TDatasetTableModel model_;
  int scrolls_ = 0;
};

TEST_F(DatasetTableModelTest, BindsColumnsByFieldNameWithCaptions) {
  EXPECT_EQ(model_.rowCount(), kRows);
  ASSERT_EQ(model_.columnCount(), 3);
  EXPECT_EQ(model_.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Наименование"));
  // Field names match without regard to case: "NAME" finds the Name column, and an unknown name
  // gives -1.
  EXPECT_EQ(model_.ColumnOf("NAME"), 1);
  EXPECT_EQ(model_.ColumnOf("Missing"), -1);
  for (int row : {0, 1, 31, 32, 150, kRows - 1}) {
    SCOPED_TRACE(row);
    // The fixture's rows follow a pattern: row r is named ModelName(r) and has the year 1950 + r.
    EXPECT_EQ(Cell(row, "Name").toString(), ModelName(row));
    EXPECT_EQ(Cell(row, "Year").toInt(), 1950 + row);
    // The photograph column shows no text.
    EXPECT_FALSE(Cell(row, "Foto").isValid());
  }
  // Row kRows is one past the end and gives no data.
  EXPECT_FALSE(model_.data(model_.index(kRows, 1)).isValid());

  TDatasetTableModel unbound;
  unbound.AddColumn("NoSuchField", "X");
  unbound.SetDataSource(source_.get());
  // A column whose field does not exist gives an invalid value rather than failing.
  EXPECT_FALSE(unbound.data(unbound.index(3, 0)).isValid());
  unbound.SetDataSource(nullptr);
}

TEST_F(DatasetTableModelTest, ReachesAFarRowWithoutWalkingAndLeavesTheCursor) {
  // RecNo counts from 1, so record 10 is row 9.
  models_->SetRecNo(10);
  scrolls_ = 0;
  EXPECT_EQ(Cell(kRows - 10, "Name").toString(), ModelName(kRows - 10));
  // One jump, one block of rows, one jump back: far fewer moves than the rows passed.
  EXPECT_LE(scrolls_, TDatasetTableModel::kBlockRows + 2);
  EXPECT_EQ(models_->RecNo(), 10);

  // Rows of a block already read need no visit.
  scrolls_ = 0;
  for (int row = kRows - 10; row < kRows; ++row) EXPECT_EQ(Cell(row, "Year").toInt(), 1950 + row);
  EXPECT_EQ(scrolls_, 0);
}

TEST_F(DatasetTableModelTest, CurrentRecordFollowsTheViewAndBack) {
  QTableView view;
  view.setModel(&model_);
  // TCurrentRowSync keeps the view's current index and the dataset's record in step in both
  // directions.
  new app::TCurrentRowSync(&view, &model_);
  EXPECT_EQ(view.currentIndex().row(), 0);

  view.setCurrentIndex(model_.index(123, 1));
  // View row 123 is record 124, since rows count from 0 and RecNo from 1.
  EXPECT_EQ(models_->RecNo(), 124);
  EXPECT_EQ(app::EngineText(models_->FieldByName("NAME")->AsString()), ModelName(123));

  // Moves of the dataset by code: a jump, a step, a search.
  models_->SetRecNo(200);
  EXPECT_EQ(view.currentIndex().row(), 199);
  models_->Next();
  EXPECT_EQ(view.currentIndex().row(), 200);
  ASSERT_TRUE(models_->Locate("YEAR", Variant(1950 + 42), 0));
  // Locate on the year 1992 (1950 + 42) lands on row 42.
  EXPECT_EQ(view.currentIndex().row(), 42);
  models_->Last();
  EXPECT_EQ(view.currentIndex().row(), kRows - 1);

  // Reading rows for painting does not move the view.
  Cell(5, "Name");
  EXPECT_EQ(view.currentIndex().row(), kRows - 1);
  // RecNo is still kRows, the last record, so reading row 5 for painting did not move the cursor.
  EXPECT_EQ(models_->RecNo(), kRows);
}

TEST_F(DatasetTableModelTest, FollowsTheDatasetsChanges) {
  int resets = 0;
  QObject::connect(&model_, &QAbstractItemModel::modelReset, [&] { ++resets; });
  EXPECT_EQ(Cell(7, "Name").toString(), ModelName(7));

  models_->Close();
  EXPECT_EQ(model_.rowCount(), 0);
  models_->Open();
  EXPECT_EQ(model_.rowCount(), kRows);
  // One reset comes from the close and one from the open; the earlier read of row 7 caused none.
  EXPECT_EQ(resets, 2);

  // Record 8 is row 7, the row checked below.
  models_->SetRecNo(8);
  models_->Edit();
  models_->FieldByName("NAME")->SetAsString(app::ToEngineText(QStringLiteral("Правка")));
  // The edited record shows its pending value; the others are still read.
  EXPECT_EQ(Cell(7, "Name").toString(), QStringLiteral("Правка"));
  models_->Post();
  EXPECT_EQ(Cell(7, "Name").toString(), QStringLiteral("Правка"));

  models_->Append();
  models_->FieldByName("NAME")->SetAsString("Extra");
  models_->FieldByName("YEAR")->SetAsInteger(2024);
  models_->Post();
  EXPECT_EQ(model_.rowCount(), kRows + 1);
  // The appended record shows as the new last row, index kRows.
  EXPECT_EQ(Cell(kRows, "Name").toString(), QStringLiteral("Extra"));

  models_->SetRecNo(1);
  models_->Delete();
  EXPECT_EQ(model_.rowCount(), kRows);
  // Deleting record 1 moves every later row up by one, so row 0 now shows ModelName(1).
  EXPECT_EQ(Cell(0, "Name").toString(), ModelName(1));
}

TEST_F(DatasetTableModelTest, DecodesThumbnailsOnlyWhenAskedAndOnce) {
  auto& thumbnails = model_.Thumbnails();
  for (int row = 0; row < kRows; ++row) {
    Cell(row, "Name");
    Cell(row, "Foto");
    Cell(row, "Name", TDatasetTableModel::kBookmarkRole);
  }
  // Reads of display text, of the photo cell with no role, and of the bookmark role never decode a
  // picture.
  EXPECT_EQ(thumbnails.DecodeCount(), 0);

  struct Case {
    int row;
    bool photo;
  };
  // Row 2 has no photo, so its image is null. Yet all four rows add to DecodeCount, which reaches
  // 4 with three photos.
  for (Case c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{250, true}}) {
    SCOPED_TRACE(c.row);
    ASSERT_EQ(HasPhoto(c.row), c.photo);
    const QImage image = Cell(c.row, "Foto", Qt::DecorationRole).value<QImage>();
    if (!c.photo) {
      EXPECT_TRUE(image.isNull());
      continue;
    }
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), app::TThumbnailCache::kMinWidth);
    EXPECT_EQ(image.width(), thumbnails.Width());
    // Thumbnails keep a 160:120 shape, so a width of 200 gives a height of 150.
    EXPECT_EQ(image.height(), thumbnails.Width() * 120 / 160);
    // The background of the picture, away from the drawn shape (JPEG is lossy).
    const QColor corner = image.pixelColor(2, 2);
    const QColor expected = RowColor(c.row);
    EXPECT_NEAR(corner.red(), expected.red(), 12);
    EXPECT_NEAR(corner.green(), expected.green(), 12);
    EXPECT_NEAR(corner.blue(), expected.blue(), 12);
  }
  EXPECT_EQ(thumbnails.DecodeCount(), 4);
  for (int row : {0, 1, 2, 250}) Cell(row, "Foto", Qt::DecorationRole);
  EXPECT_EQ(thumbnails.DecodeCount(), 4);

  // A changed photograph is decoded again; the unchanged ones are not.
  models_->SetRecNo(1);
  models_->Edit();
  // Record 1 is row 0. Its photo is replaced with a PNG drawn in colour 77, which the check below
  // looks for in place of the cached thumbnail.
  WriteBlob(*models_, "FOTO", Photo(77, "PNG"));
  models_->Post();
  const QImage changed = Cell(0, "Foto", Qt::DecorationRole).value<QImage>();
  EXPECT_EQ(changed.pixelColor(2, 2).rgb(), RowColor(77).rgb());
  Cell(250, "Foto", Qt::DecorationRole);
  // Only row 0's changed photo is decoded again, taking the count from 4 to 5; row 250 stays
  // cached.
  EXPECT_EQ(thumbnails.DecodeCount(), 5);
}

TEST_F(DatasetTableModelTest, AViewDecodesOnlyTheRowsItPaints) {
  QTableView view;
  view.setModel(&model_);
  // Rows 80 pixels high in a 400-pixel view leave about five visible. Hence the bound of 6 decodes
  // for the first paint and 12 after scrolling to the bottom.
  view.verticalHeader()->setDefaultSectionSize(80);
  view.resize(400, 400);
  view.show();
  view.grab();
  const int first = model_.Thumbnails().DecodeCount();
  EXPECT_GT(first, 0);
  EXPECT_LE(first, 6);

  view.scrollToBottom();
  view.grab();
  const int total = model_.Thumbnails().DecodeCount();
  EXPECT_GT(total, first);
  EXPECT_LE(total, 12);
}

}  // namespace
}  // namespace orv::testing
