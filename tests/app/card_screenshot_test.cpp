/*
 * Takes screenshots of the model card in its add, edit and view modes, and of the reference-list
 * page, over the card fixture's catalogue with photographs. Each test builds a window through the
 * app's factory functions and fills or positions it. Shoot then shows it, lets events settle and
 * saves a PNG. Checks follow on the widget state the picture depends on.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>

#include "app/data/demo_catalogue.h"
#include "app/widgets/lookup_combo_box.h"
#include "app/windows/price_actions.h"
#include "app/windows/reference_page.h"
#include "tests/app/card_fixture.h"

namespace orv::testing {
namespace {

class CardScreenshotTest : public CardTest {
 protected:
  static void Shoot(QWidget& window, const char* name) {
    QApplication::setApplicationDisplayName(QStringLiteral("Коллекция моделей"));
    window.show();
    // Several rounds of event processing let layout and deferred painting finish before the window
    // is grabbed.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QImage image = window.grab().toImage();
    ASSERT_FALSE(image.isNull());
    // The grab is in device pixels, so at a ratio of 2 a 400×300 window gives an 800×600 image.
    EXPECT_EQ(image.size(), window.size() * image.devicePixelRatio());
    ASSERT_TRUE(image.save(ScreenshotPath(name), "PNG")) << ScreenshotPath(name).toStdString();
  }

  // Prices shown under a fresh password, with one for the current model.
  void ShowPrices() {
    // The same text answers both input boxes that the price view raises. A price of 2450 is then
    // written for the current model, which is Mustang after the GoTo before this call.
    Answer({"секрет", "секрет"}, [&] { app::acPriceViewExecute(*dm_, *form_); });
    app::WritePrice(dm_->tbPrice, dm_->qrMain.FieldByName("Id")->AsInteger(), 2450);
  }
};

TEST_F(CardScreenshotTest, CardInAddEditAndViewModeWithAPhoto) {
  QPointer<app::TNewCar> add = app::AddModelCard(*dm_, nullptr, nullptr);
  add->LoadPhotoFile(WriteFile("photo.jpg", app::DemoPhoto(3)));
  add->deModelName->setText(QStringLiteral("Победа М-20"));
  add->deCarType->SetEditValue(QStringLiteral("Седан"));
  add->deColor->SetEditValue(QStringLiteral("Синий"));
  add->deYC->setText(QStringLiteral("1946"));
  Shoot(*add, "card-add.png");
  EXPECT_FALSE(add->deFoto->pixmap().isNull());

  GoTo("Mustang");
  ShowPrices();
  // Mode 1 gives the edit card and mode 0 the view card. GoTo runs again on each pass so that each
  // card opens on Mustang.
  for (int mode : {1, 0}) {
    GoTo("Mustang");
    QPointer<app::TNewCar> card = app::DisplayModelCard(
        *dm_, [this] { return form_->PriceMode(); }, mode, nullptr);
    ASSERT_NE(card, nullptr);
    card->SetStoredPhoto(app::DemoPhoto(mode + 5));
    Shoot(*card, mode == 1 ? "card-edit.png" : "card-view.png");
    EXPECT_TRUE(card->dePrice->isVisible());
    // The big-photo box is expected to be checked only in view mode.
    EXPECT_EQ(card->cbBigFoto->isChecked(), mode == 0);
  }
}

TEST_F(CardScreenshotTest, ReferencePage) {
  QPointer<app::TNewCar> card = app::ShowReferencePage(*dm_, nullptr);
  card->Manual->DBGridEh1Enter(1);
  dm_->tbColor.Last();
  card->Manual->acCloseUpdate();
  Shoot(*card, "card-reference-lists.png");
  EXPECT_TRUE(card->Manual->btDelete->isEnabled());
}

}  // namespace
}  // namespace orv::testing
