/*
 * Tests the model card TNewCar on the CardTest fixture. It covers each mode's page, editors and
 * photo layout, the big-photo switch, closing, several open cards, loading a displayed model and
 * picking photos. It also covers saving in add and edit mode, along with its error paths. Cards
 * are either built on the stack, with WA_DeleteOnClose cleared, or opened with AddModelCard,
 * DisplayModelCard and ShowReferencePage, which return shown cards that free themselves on close;
 * those are held in QPointer and checked after Flush. Saves are checked through MainCount,
 * StoredPhoto and the main query rows.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>

#include "app/widgets/lookup_combo_box.h"
#include "app/windows/reference_page.h"
#include "platform/value_text.h"
#include "tests/app/card_fixture.h"

namespace orv::testing {
namespace {

using app::TNewCar;

// Every mode is checked both with prices hidden and with prices shown, for its page, save button,
// read-only editors, price editor and photo layout.
TEST_F(CardTest, EachModeHasItsPageButtonsEditorsAndPhotoLayout) {
  struct Case {
    const char* name;
    std::function<void(TNewCar&)> set;
    bool manual_page;
    bool save_shown;
    bool read_only;
    bool small_photo;
  };
  const Case cases[] = {
      {"add", [](TNewCar& card) { card.SetAddMode(); }, false, true, false, true},
      {"edit", [](TNewCar& card) { card.SetEditMode(3); }, false, true, false, true},
      {"view", [](TNewCar& card) { card.SetViewMode(); }, false, false, true, false},
      {"reference lists", [](TNewCar& card) { card.SetManualMode(); }, true, false, true, true},
  };
  for (bool prices : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (prices ? ", prices shown" : ""));
      // The second argument tells the card whether prices are shown; other tests pass nullptr.
      TNewCar card(*dm_, [prices] { return prices; });
      c.set(card);
      card.show();
      EXPECT_EQ(card.pcPages->currentWidget(), c.manual_page ? card.tsManual : card.tsCar);
      EXPECT_EQ(card.btSaveModel->isVisible(), c.save_shown);
      for (QLineEdit* editor : {card.deModelName, card.deDocum, card.deYM, card.deYC})
        EXPECT_EQ(editor->isReadOnly(), c.read_only) << editor->objectName().toStdString();
      for (app::TLookupComboBox* combo :
           {card.deCarType, card.deColor, card.deState, card.deNCatalog, card.dePC, card.dePM})
        EXPECT_EQ(combo->ReadOnly(), c.read_only) << combo->objectName().toStdString();
      if (!c.manual_page) {
        EXPECT_EQ(card.dePrice->isVisible(), prices);
        EXPECT_EQ(card.lbPrice->isVisible(), prices);
        // The big photo layout shows PanelTop; the small one hides it and puts the photo at a
        // fixed rectangle.
        EXPECT_EQ(card.PanelTop->isVisible(), !c.small_photo);
        if (c.small_photo)
          EXPECT_EQ(card.deFoto->geometry(), QRect(108, 204, 469, 209));
        else
          EXPECT_EQ(card.deFoto->geometry().bottom(), card.tsCar->height() - 1);
      }
      EXPECT_EQ(card.cbBigFoto->isChecked(), !c.small_photo && !c.manual_page);
      EXPECT_EQ(card.cbBigFoto->isVisible(), !c.manual_page);
      // Equal minimum and maximum sizes make the card a fixed-size window.
      EXPECT_EQ(card.minimumSize(), card.maximumSize());
      EXPECT_TRUE(card.testAttribute(Qt::WA_DeleteOnClose));
      // Cleared because this card lives on the stack and must not also be deleted by Qt when it
      // closes.
      card.setAttribute(Qt::WA_DeleteOnClose, false);
    }
  }
}

TEST_F(CardTest, TheBigPhotoBoxSwitchesTheLayout) {
  TNewCar card(*dm_, nullptr);
  card.setAttribute(Qt::WA_DeleteOnClose, false);
  card.SetEditMode(1);
  card.show();
  card.cbBigFoto->setChecked(true);
  EXPECT_TRUE(card.PanelTop->isVisible());
  // With the box ticked, the photo fills the whole page below PanelTop.
  EXPECT_EQ(card.deFoto->geometry(), QRect(0, card.PanelTop->height(), card.tsCar->width(),
                                           card.tsCar->height() - card.PanelTop->height()));
  card.cbBigFoto->setChecked(false);
  EXPECT_FALSE(card.PanelTop->isVisible());
  EXPECT_EQ(card.deFoto->geometry(), QRect(108, 204, 469, 209));
}

TEST_F(CardTest, EscapeAndTheCloseActionCloseAndFreeTheCard) {
  for (bool escape : {true, false}) {
    // AddModelCard returns the card already shown.
    QPointer<TNewCar> card = app::AddModelCard(*dm_, nullptr, nullptr);
    ASSERT_TRUE(card->isVisible());
    if (escape) {
      // Escape reaches the card before the focused editor.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
      // The key is sent to the name editor, not to the card itself.
      QCoreApplication::sendEvent(card->deModelName, &press);
    } else {
      card->acClose->trigger();
    }
    Flush();
    // Both ways of closing leave the card freed once Flush has run.
    EXPECT_TRUE(card.isNull()) << (escape ? "Escape" : "acClose");
  }
}

// Cards are not modal, so an add card, a view card and a reference card can all be open together,
// and closing one leaves the others open.
TEST_F(CardTest, SeveralCardsAreOpenAtOnce) {
  QPointer<TNewCar> first = app::AddModelCard(*dm_, nullptr, nullptr);
  GoTo("Mustang");
  QPointer<TNewCar> second = app::DisplayModelCard(*dm_, nullptr, 0, nullptr);
  QPointer<TNewCar> third = app::ShowReferencePage(*dm_, nullptr);
  for (TNewCar* card : {first.data(), second.data(), third.data()}) {
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    EXPECT_FALSE(card->isModal());
  }
  second->close();
  Flush();
  EXPECT_TRUE(second.isNull());
  EXPECT_TRUE(first->isVisible());
  // The reference page's card is titled "Справочник".
  EXPECT_EQ(third->windowTitle(), QStringLiteral("Справочник"));
}

TEST_F(CardTest, DisplayedModelShowsItsRowAndKeepsItsPhotoBytes) {
  GoTo("Mustang");
  const int32_t id = dm_->qrMain.FieldByName("Id")->AsInteger();
  // Mode 0 opens the current qrMain row for viewing and mode 1 opens it for editing; both fill
  // every editor from that row.
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    QPointer<TNewCar> card = app::DisplayModelCard(*dm_, nullptr, mode, nullptr);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->Mode(), mode == 0 ? TNewCar::TMode::View : TNewCar::TMode::Edit);
    if (mode == 1) EXPECT_EQ(card->ModelId(), id);
    EXPECT_EQ(card->windowTitle(), QStringLiteral("Mustang"));
    EXPECT_EQ(card->deModelName->text(), QStringLiteral("Mustang"));
    EXPECT_EQ(card->deFullName->text(), QStringLiteral("1965 Ford Mustang"));
    EXPECT_EQ(card->deCarType->EditValue(), QStringLiteral("Купе"));
    EXPECT_EQ(card->deColor->EditValue(), QStringLiteral("Красный"));
    EXPECT_EQ(card->deState->EditValue(), QStringLiteral("Новая"));
    EXPECT_EQ(card->dePC->EditValue(), QStringLiteral("Ford"));
    EXPECT_EQ(card->dePM->EditValue(), QStringLiteral("Minichamps"));
    EXPECT_EQ(card->deNCatalog->EditValue(), QStringLiteral("N-1"));
    EXPECT_EQ(card->deYC->text(), QStringLiteral("1965"));
    EXPECT_EQ(card->deYM->text(), QStringLiteral("1995"));
    // The card keeps the stored photo bytes as they are; PhotoPicked stays false until a file is
    // loaded.
    EXPECT_EQ(card->PhotoBytes(), mustang_photo_);
    EXPECT_FALSE(card->PhotoPicked());
    EXPECT_FALSE(card->deFoto->pixmap().isNull());
    EXPECT_EQ(card->NewestModelId(), 5);
    // Loading the card leaves the temporary query closed.
    EXPECT_FALSE(dm_->qrTemp.Active());
    card->close();
    Flush();
  }
}

// A picked JPEG is kept byte for byte, while PNG and BMP files are re-encoded as JPEG. A failed
// pick throws and keeps the previous bytes.
TEST_F(CardTest, APickedJpegIsKeptAndOtherPicturesBecomeJpeg) {
  TNewCar card(*dm_, nullptr);
  card.setAttribute(Qt::WA_DeleteOnClose, false);
  card.SetAddMode();
  const QByteArray jpeg = Photo(7, "JPG");
  card.LoadPhotoFile(WriteFile("a.jpg", jpeg));
  EXPECT_TRUE(card.PhotoPicked());
  EXPECT_EQ(card.PhotoBytes(), jpeg);
  for (const char* format : {"PNG", "BMP"}) {
    card.LoadPhotoFile(WriteFile("b.img", Photo(8, format)));
    // FF D8 FF is how every JPEG file starts.
    EXPECT_TRUE(card.PhotoBytes().startsWith("\xFF\xD8\xFF")) << format;
    QImage image;
    EXPECT_TRUE(image.loadFromData(card.PhotoBytes(), "JPG")) << format;
    EXPECT_EQ(image.size(), QSize(160, 120));
  }
  const QByteArray before = card.PhotoBytes();
  // Content that is not a picture and a missing file both throw, and the bytes picked before them
  // stay.
  EXPECT_THROW(card.LoadPhotoFile(WriteFile("c.jpg", "not a picture")), std::exception);
  EXPECT_THROW(card.LoadPhotoFile(Path("missing.jpg")), std::exception);
  EXPECT_EQ(card.PhotoBytes(), before);
}

// A save without a photo only shows a message: no row is written and the card stays open.
TEST_F(CardTest, AddingWithoutAPhotoShowsTheMessageAndWritesNothing) {
  QPointer<TNewCar> card = app::AddModelCard(*dm_, nullptr, nullptr);
  card->deModelName->setText(QStringLiteral("Победа"));
  const int before = MainCount();
  const auto shown = Answer({}, [&] { card->btSaveModel->click(); });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, QStringLiteral("Не указана фотография"));
  EXPECT_EQ(MainCount(), before);
  Flush();
  ASSERT_FALSE(card.isNull());
  EXPECT_TRUE(card->isVisible());
}

// For both add and edit, a car year or model year that is not a number throws EConvertError with
// its text. Nothing is written and the card stays open in the same mode.
TEST_F(CardTest, AYearThatIsNoNumberStopsTheSaveWithTheConversionError) {
  GoTo("Волга");
  const int32_t id = dm_->qrMain.FieldByName("Id")->AsInteger();
  struct Case {
    bool add;
    bool model_year;
  };
  for (const Case c :
       {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(std::string(c.add ? "add" : "edit") +
                 (c.model_year ? ", model year" : ", car year"));
    QPointer<TNewCar> card = c.add ? app::AddModelCard(*dm_, nullptr, nullptr)
                                   : app::DisplayModelCard(*dm_, nullptr, 1, nullptr);
    if (c.add) card->LoadPhotoFile(WriteFile("p.jpg", Photo(3, "JPG")));
    card->deModelName->setText(QStringLiteral("Изменённая"));
    (c.model_year ? card->deYM : card->deYC)->setText(QStringLiteral("19x5"));
    const int before = MainCount();
    try {
      // Called directly so that the exception comes back to the test instead of passing through a
      // button signal.
      card->btSaveModelClick();
      ADD_FAILURE() << "saved";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'19x5' is not a valid integer value");
    }
    EXPECT_EQ(MainCount(), before);
    EXPECT_EQ(card->Mode(), c.add ? TNewCar::TMode::Add : TNewCar::TMode::Edit);
    EXPECT_TRUE(card->isVisible());
    card->close();
    Flush();
  }
  GoTo("Волга");
  EXPECT_EQ(dm_->qrMain.FieldByName("Id")->AsInteger(), id);
  // The edit attempts left Волга's key and stored photo as they were.
  EXPECT_EQ(StoredPhoto(id), volga_photo_);
}

TEST_F(CardTest, ViewModeSavesNothing) {
  GoTo("Mustang");
  QPointer<TNewCar> card = app::DisplayModelCard(*dm_, nullptr, 0, nullptr);
  card->deModelName->setText(QStringLiteral("Другое"));
  // In view mode, saving shows no message and writes nothing, even after the name was changed.
  const auto shown = Answer({}, [&] { card->btSaveModelClick(); });
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(card->isVisible());
  GoTo("Mustang");
}

TEST_F(CardTest, AnAddedModelWithAPhotoIsListedWithItsBytes) {
  QPointer<TNewCar> card = app::AddModelCard(*dm_, nullptr, nullptr);
  const QByteArray jpeg = Photo(11, "JPG");
  card->LoadPhotoFile(WriteFile("new.jpg", jpeg));
  card->deModelName->setText(QStringLiteral("Победа"));
  card->deCarType->SetEditValue(QStringLiteral("Седан"));
  card->deColor->SetEditValue(QStringLiteral("Синий"));
  card->deState->SetEditValue(QStringLiteral("Хорошее"));
  card->dePC->SetEditValue(QStringLiteral("ГАЗ"));
  card->dePM->SetEditValue(QStringLiteral("Агат"));
  card->deNCatalog->SetEditValue(QStringLiteral("N-3"));
  card->deYC->setText(QStringLiteral("1946"));
  card->deYM->setText(QStringLiteral("2001"));
  card->deDocum->setText(QStringLiteral("Первая серия"));
  const auto shown = Answer({}, [&] { card->btSaveModel->click(); });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, QStringLiteral("Изменения сохранены"));
  Flush();
  EXPECT_TRUE(card.isNull());
  EXPECT_TRUE(Names().contains(QStringLiteral("Победа")));
  GoTo("Победа");
  EXPECT_EQ(app::EngineText(dm_->qrMain.FieldByName("FullName")->AsString()),
            QStringLiteral("1946 ГАЗ Победа"));
  EXPECT_EQ(app::EngineText(dm_->qrMain.FieldByName("NCatalogName")->AsString()),
            QStringLiteral("N-3"));
  EXPECT_EQ(dm_->qrMain.FieldByName("ModelYear")->AsInteger(), 2001);
  EXPECT_EQ(StoredPhoto(dm_->qrMain.FieldByName("Id")->AsInteger()), jpeg);
}

// Two edit rounds that never touch the photo must keep its stored bytes; only the model year
// changes, and it ends at 1997.
TEST_F(CardTest, EditingWithoutTouchingThePhotoKeepsItsBytes) {
  GoTo("Mustang");
  const int32_t id = dm_->qrMain.FieldByName("Id")->AsInteger();
  for (int round = 0; round < 2; ++round) {
    GoTo("Mustang");
    QPointer<TNewCar> card = app::DisplayModelCard(*dm_, nullptr, 1, nullptr);
    card->deYM->setText(QString::number(1996 + round));
    Answer({}, [&] { card->btSaveModelClick(); });
    Flush();
    EXPECT_EQ(StoredPhoto(id), mustang_photo_) << "round " << round;
  }
  GoTo("Mustang");
  EXPECT_EQ(dm_->qrMain.FieldByName("ModelYear")->AsInteger(), 1997);
}

// When the price write fails after the model row has been inserted, the card switches to edit mode
// on the new key. The retry then updates that row instead of inserting a second one.
TEST_F(CardTest, ARetryAfterAFailedPriceUpdatesTheInsertedModel) {
  app::CreatePriceTable(dm_->tbPrice, "секрет");
  // Prices are shown, but PRICE was closed under the card: its row cannot be written.
  app::ClosePriceTable(dm_->tbPrice);
  QPointer<TNewCar> card = app::AddModelCard(
      *dm_, [] { return true; }, nullptr);
  card->LoadPhotoFile(WriteFile("new.jpg", Photo(12, "JPG")));
  card->deModelName->setText(QStringLiteral("Москвич"));
  card->dePrice->setValue(1250.5);
  const int before = MainCount();
  // The model row is inserted before the price write fails, so the count already grows by one.
  EXPECT_THROW(card->btSaveModelClick(), std::exception);
  EXPECT_EQ(MainCount(), before + 1);
  EXPECT_EQ(card->Mode(), TNewCar::TMode::Edit);
  const int32_t id = card->ModelId();
  // The card's key is the newest model's, so it is the row just inserted.
  EXPECT_EQ(id, card->NewestModelId());
  app::OpenPriceTable(dm_->tbPrice, "секрет");
  card->deYM->setText(QStringLiteral("1999"));
  Answer({}, [&] { card->btSaveModelClick(); });
  // The retry adds no row, and the price is now stored under that key.
  EXPECT_EQ(MainCount(), before + 1);
  // value_or(-1) makes a missing price fail the comparison instead of throwing.
  EXPECT_EQ(app::FindPrice(dm_->tbPrice, id).value_or(-1), 1250.5);
}

}  // namespace
}  // namespace orv::testing
