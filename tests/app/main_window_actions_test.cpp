/*
 * Tests how the main window's actions open model cards (TNewCar) and switch price mode, on the
 * CardTest fixture, which supplies form_, dm_ and helpers such as Answer, GoTo, Flush and
 * WriteFile. The fixture class adds helpers that find the one open card, close all cards, read the
 * grid's names, and double click a grid row with synthetic mouse events. Open cards are found with
 * findChildren under the window and held in QPointer, so a test can see a card become null once it
 * has been closed and deleted.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTableView>

#include <functional>

#include "app/models/dataset_table_model.h"
#include "app/widgets/lookup_combo_box.h"
#include "tests/app/card_fixture.h"

namespace orv::testing {

// The main window's actions open the cards and run the price actions.
class MainWindowActionsTest : public CardTest {
 protected:
  using TNewCarPtr = QPointer<app::TNewCar>;

  // The window is shown so the grid lays out its rows, which DoubleClickRow needs for visualRect,
  // and so that visibility checks on cards mean something.
  void SetUp() override {
    CardTest::SetUp();
    form_->show();
  }

  // The one card the main window has open.
  TNewCarPtr OnlyCard() {
    // Fails the test unless exactly one card is open, and returns null when there is none, so
    // callers assert on the result.
    const auto cards = form_->findChildren<app::TNewCar*>();
    EXPECT_EQ(cards.size(), 1);
    return cards.isEmpty() ? nullptr : cards.front();
  }

  void CloseCards() {
    for (app::TNewCar* card : form_->findChildren<app::TNewCar*>()) card->close();
    // Flush lets the closed cards, which delete themselves on close, actually be destroyed before
    // the next check.
    Flush();
  }

  // The names in the grid's name column, top to bottom.
  QStringList GridNames() const {
    QStringList names;
    const app::TDatasetTableModel& model = *form_->GridModel();
    for (int row = 0; row < model.rowCount(); ++row)
      names << model.data(model.index(row, 1)).toString();
    return names;
  }

  // Double clicks the grid's row, as the mouse does.
  void DoubleClickRow(int row) {
    QTableView& grid = *form_->Grid();
    // Aims at the centre of the row's name cell, in viewport coordinates.
    const QPoint at = grid.visualRect(form_->GridModel()->index(row, 1)).center();
    QWidget* viewport = grid.viewport();
    auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
      QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton, buttons,
                        Qt::NoModifier);
      QApplication::sendEvent(viewport, &event);
    };
    // Sends the sequence a real mouse produces: a first click, then the double click event and its
    // release. Each release carries NoButton because no button is held afterwards.
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
  }
};

namespace {

using app::TNewCar;

// Each card action opens exactly one visible card in its mode, shows no message box, and fills the
// name only for browse and edit.
TEST_F(MainWindowActionsTest, EachCardActionOpensTheCardInItsMode) {
  struct Case {
    const char* name;
    std::function<QAction*(app::TMainForm&)> action;
    TNewCar::TMode mode;
    const char* model_name;
  };
  const Case cases[] = {
      {"browse", [](app::TMainForm& f) { return f.acModelBrowse; }, TNewCar::TMode::View,
       "Mustang"},
      {"edit", [](app::TMainForm& f) { return f.acModelEdit; }, TNewCar::TMode::Edit, "Mustang"},
      {"add", [](app::TMainForm& f) { return f.acModelAdd; }, TNewCar::TMode::Add, ""},
      {"reference lists", [](app::TMainForm& f) { return f.acManual; }, TNewCar::TMode::Manual, ""},
  };
  GoTo("Mustang");
  // Mustang's key is kept to check that the edit card works on that same row.
  const int32_t mustang = dm_->qrMain.FieldByName("Id")->AsInteger();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Answer with no answers collects the message boxes shown while the action runs; none are
    // expected.
    const auto shown = Answer({}, [&] { c.action(*form_)->trigger(); });
    EXPECT_TRUE(shown.empty()) << shown.front().text.toStdString();
    QPointer<TNewCar> card = OnlyCard();
    ASSERT_FALSE(card.isNull());
    EXPECT_EQ(card->Mode(), c.mode);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->deModelName->text(), QString::fromUtf8(c.model_name));
    if (c.mode == TNewCar::TMode::Edit) {
      EXPECT_EQ(card->ModelId(), mustang);
    }
    // Closing the card must also free it, which the QPointer turning null shows.
    CloseCards();
    EXPECT_TRUE(card.isNull());
  }
}

TEST_F(MainWindowActionsTest, DoubleClickViewsTheClickedModel) {
  // The row is found by name, so the test does not depend on the grid's order.
  const int row = int(GridNames().indexOf(QStringLiteral("Волга")));
  ASSERT_GE(row, 0);
  DoubleClickRow(row);
  QPointer<TNewCar> card = OnlyCard();
  ASSERT_FALSE(card.isNull());
  EXPECT_EQ(card->Mode(), TNewCar::TMode::View);
  EXPECT_EQ(card->deModelName->text(), QStringLiteral("Волга"));
  // A view mode card offers no save button.
  EXPECT_FALSE(card->btSaveModel->isVisible());
}

TEST_F(MainWindowActionsTest, AModelAddedThroughTheCardAppearsInTheGrid) {
  const int before = form_->GridModel()->rowCount();
  form_->acModelAdd->trigger();
  QPointer<TNewCar> card = OnlyCard();
  ASSERT_FALSE(card.isNull());
  // A photo is loaded because a save without one is refused.
  card->LoadPhotoFile(WriteFile("new.jpg", Photo(11, "JPG")));
  card->deModelName->setText(QStringLiteral("Победа"));
  card->deCarType->SetEditValue(QStringLiteral("Седан"));
  card->dePC->SetEditValue(QStringLiteral("ГАЗ"));
  card->deYC->setText(QStringLiteral("1946"));
  card->deYM->setText(QStringLiteral("2001"));
  // A successful save shows one confirmation, then the card closes itself and is freed after
  // Flush.
  const auto shown = Answer({}, [&] { card->btSaveModel->click(); });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, QStringLiteral("Изменения сохранены"));
  Flush();
  EXPECT_TRUE(card.isNull());
  EXPECT_EQ(form_->GridModel()->rowCount(), before + 1);
  // The saved model appears in the grid without any explicit refresh.
  const int row = int(GridNames().indexOf(QStringLiteral("Победа")));
  ASSERT_GE(row, 0);

  // The new row is a model like any other: a double click shows it as saved.
  DoubleClickRow(row);
  card = OnlyCard();
  ASSERT_FALSE(card.isNull());
  EXPECT_EQ(card->Mode(), TNewCar::TMode::View);
  EXPECT_EQ(card->deFullName->text(), QStringLiteral("1946 ГАЗ Победа"));
}

// Turning prices on enables password changes and makes new cards show the price editor; turning
// them off again reverses both.
TEST_F(MainWindowActionsTest, PriceActionsFollowThePriceMode) {
  EXPECT_FALSE(form_->acChangePass->isEnabled());
  // A catalogue without prices asks for their new password twice.
  Answer({QStringLiteral("секрет"), QStringLiteral("секрет")},
         [&] { form_->acPriceView->trigger(); });
  // After both answers, price mode is on and the password action is enabled.
  EXPECT_TRUE(form_->PriceMode());
  EXPECT_TRUE(form_->acChangePass->isEnabled());

  // Cards take the price mode from the window when they open.
  form_->acModelAdd->trigger();
  QPointer<TNewCar> card = OnlyCard();
  ASSERT_FALSE(card.isNull());
  // The card takes the price mode when it opens, so the price editor is visible.
  EXPECT_TRUE(card->dePrice->isVisible());
  CloseCards();

  // Changing the password also asks twice, and its last box reports success.
  const auto shown = Answer({QStringLiteral("новый"), QStringLiteral("новый")},
                            [&] { form_->acChangePass->trigger(); });
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().text, QStringLiteral("Пароль успешно изменен"));

  // A second trigger turns price mode off without asking for anything.
  form_->acPriceView->trigger();
  EXPECT_FALSE(form_->PriceMode());
  EXPECT_FALSE(form_->acChangePass->isEnabled());
  form_->acModelAdd->trigger();
  card = OnlyCard();
  ASSERT_FALSE(card.isNull());
  EXPECT_FALSE(card->dePrice->isVisible());
}

}  // namespace
}  // namespace orv::testing
