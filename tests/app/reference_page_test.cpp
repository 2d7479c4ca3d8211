/*
 * Tests the reference page that ShowReferencePage opens in the card window. The page has six grids
 * under titled group boxes, and an edit box whose caption follows the grid last entered through
 * DBGridEh1Enter. Its add, cancel, delete and save buttons are recomputed by acCloseUpdate from
 * the current row and the dataset state. Most cases use the colour grid: typing into deName puts
 * tbColor into edit or insert, save posts and cancel restores. A delete is refused with a message
 * while the main table uses the colour, and otherwise happens only on a Yes to the question.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QPointer>
#include <QPushButton>
#include <QTableView>

#include "app/models/dataset_table_model.h"
#include "app/widgets/db_line_edit.h"
#include "app/windows/reference_page.h"
#include "tests/app/card_fixture.h"

namespace orv::testing {
namespace {

using app::TNewCar;
using app::TReferencePage;

class ReferencePageTest : public CardTest {
 protected:
  // page_ points into card_ and stays valid for the whole test.
  void SetUp() override {
    CardTest::SetUp();
    card_ = app::ShowReferencePage(*dm_, nullptr);
    page_ = card_->Manual;
  }

  // The buttons' states: add, cancel, delete, save.
  std::vector<bool> States() {
    // Button states are refreshed only by acCloseUpdate, so each reading calls it first.
    page_->acCloseUpdate();
    return {page_->btAdd->isEnabled(), page_->btCancel->isEnabled(), page_->btDelete->isEnabled(),
            page_->btSave->isEnabled()};
  }

  // Column 0 of each row of the grid's model is the name as displayed.
  QStringList GridNames(int index) {
    QStringList names;
    app::TDatasetTableModel* model = page_->GridModel(index);
    for (int row = 0; row < model->rowCount(); ++row)
      names << model->data(model->index(row, 0)).toString();
    return names;
  }

  // Index 1 is the colour grid, the second in the page's order.
  static constexpr int kColor = 1;
  QPointer<TNewCar> card_;
  TReferencePage* page_ = nullptr;
};

TEST_F(ReferencePageTest, SixGridsUnderTheirTitlesAndTheEditBoxFollowsTheEnteredOne) {
  EXPECT_EQ(card_->windowTitle(), QStringLiteral("Справочник"));
  EXPECT_FALSE(card_->cbBigFoto->isVisible());
  EXPECT_FALSE(card_->btSaveModel->isVisible());
  EXPECT_EQ(page_->gbEdit->title(), QStringLiteral("(нет)"));
  // The group box titles carry padding spaces, and several differ in wording from the edit box
  // captions.
  const QStringList titles = {" Тип модели ",
                              " Цвет ",
                              " Состояние ",
                              " № по каталогу ",
                              " Производитель оригинала ",
                              " Производитель модели "};
  const QStringList captions = {"Тип модели",
                                "Цвет",
                                "Состояние модели",
                                "Номер по каталогу",
                                "Производитель оригинала",
                                "Производитель модели"};
  ASSERT_EQ(page_->References().size(), 6u);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(qobject_cast<QGroupBox*>(page_->Grid(i)->parentWidget())->title(), titles[i]);
    page_->DBGridEh1Enter(i);
    page_->acCloseUpdate();
    EXPECT_EQ(page_->gbEdit->title(), captions[i]);
    // The grids are read-only; edits go only through deName.
    EXPECT_EQ(page_->Grid(i)->editTriggers(), QAbstractItemView::NoEditTriggers);
  }
  EXPECT_EQ(GridNames(kColor), (QStringList{"(нет)", "Красный", "Синий"}));

  // Focus entering a grid makes it current; focus given back to the window does not.
  card_->activateWindow();
  // Making the card the active window lets setFocus deliver focus events in the test.
  QApplication::setActiveWindow(card_);
  page_->Grid(4)->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(page_->Current(), 4);
  // Focus arriving with ActiveWindowFocusReason leaves Current at 4.
  page_->Grid(2)->setFocus(Qt::ActiveWindowFocusReason);
  EXPECT_EQ(page_->Current(), 4);
}

TEST_F(ReferencePageTest, RowOneLocksEveryButtonAndOtherRowsFollowTheEditState) {
  page_->DBGridEh1Enter(kColor);
  TOrvelTable& colors = dm_->tbColor;
  colors.First();
  // The test depends on the first row being ColorID 1.
  ASSERT_EQ(colors.FieldByName("ColorID")->AsInteger(), 1);
  EXPECT_EQ(States(), (std::vector<bool>{false, false, false, false}));
  EXPECT_TRUE(page_->deName->isReadOnly());
  colors.Next();
  // On any other row in browse state, add and delete are enabled.
  EXPECT_EQ(States(), (std::vector<bool>{true, false, true, false}));
  EXPECT_FALSE(page_->deName->isReadOnly());
  page_->deName->setText(QStringLiteral("Красный металлик"));
  // setText does not emit textEdited, so the signal is emitted by hand to act as typing; this puts
  // tbColor into edit.
  emit page_->deName->textEdited(page_->deName->text());
  EXPECT_EQ(colors.State(), dsEdit);
  // While editing, only cancel and save are enabled.
  EXPECT_EQ(States(), (std::vector<bool>{false, true, false, true}));
  page_->btCancel->click();
  EXPECT_EQ(colors.State(), dsBrowse);
  // Cancel brings back the stored name.
  EXPECT_EQ(app::EngineText(colors.FieldByName("ColorName")->AsString()),
            QStringLiteral("Красный"));
  // Row 1 stays locked even when its grid is entered again.
  colors.First();
  page_->DBGridEh1Enter(kColor);
  EXPECT_EQ(States(), (std::vector<bool>{false, false, false, false}));
}

TEST_F(ReferencePageTest, AddingAndRenamingPostWhatWasTyped) {
  page_->DBGridEh1Enter(kColor);
  dm_->tbColor.Last();
  // Adding puts tbColor into insert, with the same button states as editing.
  page_->btAdd->click();
  EXPECT_EQ(dm_->tbColor.State(), dsInsert);
  EXPECT_EQ(States(), (std::vector<bool>{false, true, false, true}));
  page_->deName->setText(QStringLiteral("Зелёный"));
  emit page_->deName->textEdited(page_->deName->text());
  page_->btSave->click();
  EXPECT_EQ(dm_->tbColor.State(), dsBrowse);
  EXPECT_TRUE(GridNames(kColor).contains(QStringLiteral("Зелёный")));
  // A lowercase prefix is enough for FindInGrid to find the name.
  EXPECT_TRUE(page_->FindInGrid(kColor, QStringLiteral("зелё")));
  EXPECT_EQ(app::EngineText(dm_->tbColor.FieldByName("ColorName")->AsString()),
            QStringLiteral("Зелёный"));
  EXPECT_FALSE(page_->FindInGrid(kColor, QStringLiteral("Фиолетовый")));
  // Typing in a grid searches its names incrementally.
  page_->Grid(kColor)->keyboardSearch(QStringLiteral("Си"));
  // The keyboard search moves the current record of tbColor to the match.
  EXPECT_EQ(app::EngineText(dm_->tbColor.FieldByName("ColorName")->AsString()),
            QStringLiteral("Синий"));
}

TEST_F(ReferencePageTest, AColourUsedByTwoModelsIsNotDeleted) {
  page_->DBGridEh1Enter(kColor);
  ASSERT_TRUE(dm_->tbColor.Locate("ColorName", Variant(app::ToEngineText("Красный")), 0));
  // The refusal shows a single message and asks no question, so no inputs are queued.
  const auto shown = Answer({}, [&] { page_->btDelete->click(); });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text,
            QStringLiteral("Запись 'Красный' из справочника 'Цвет' используются 2 раз в гланой "
                           "таблице"));
  EXPECT_EQ(GridNames(kColor), (QStringList{"(нет)", "Красный", "Синий"}));
  // The query that counted the uses is closed again.
  EXPECT_FALSE(dm_->qrTemp.Active());
}

TEST_F(ReferencePageTest, AnUnusedRowIsDeletedOnlyOnYes) {
  AddNames(dm_->tbColor, {"Белый"});
  page_->DBGridEh1Enter(kColor);
  // No comes first, so the row is still there for the Yes pass; each pass locates it again.
  for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
    ASSERT_TRUE(dm_->tbColor.Locate("ColorName", Variant(app::ToEngineText("Белый")), 0));
    const auto shown = Answer(
        {}, [&] { page_->btDelete->click(); }, answer);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("Удалить текущую запись из справочника?"))
        << shown[0].text.toStdString();
    // The name stays in the grid only after No.
    EXPECT_EQ(GridNames(kColor).contains(QStringLiteral("Белый")), answer == QMessageBox::No);
  }
}

}  // namespace
}  // namespace orv::testing
