/*
 * Tests the price actions of the card fixture. View and ChangeTo run the show/hide or
 * change-password action through Answer, which feeds each queued input to the box shown (nullopt
 * cancels that box) and returns every box shown. CreatePrices builds an encrypted PRICE through a
 * first showing, writes kPrices and hides them again. ExpectShown checks the four things that must
 * switch together with price mode. Disk joins the bytes of every file under the test folder, so
 * the last test can search the raw files for price doubles and for passwords.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QFile>

#include <cstring>

#include "app/windows/price_actions.h"
#include "tests/app/card_fixture.h"

namespace orv::testing {
namespace {

class PriceTest : public CardTest {
 protected:
  // Runs the show/hide action with the inputs; answers the boxes it showed.
  std::vector<ShownBox> View(std::deque<std::optional<QString>> inputs) {
    return Answer(std::move(inputs), [&] { app::acPriceViewExecute(*dm_, *form_); });
  }

  // The answer is the button given to the warning question; the default Yes lets the change go
  // through, and No exercises the declined path.
  std::vector<ShownBox> ChangeTo(std::deque<std::optional<QString>> inputs,
                                 QMessageBox::StandardButton answer = QMessageBox::Yes) {
    return Answer(
        std::move(inputs), [&] { app::acChangePassExecute(*dm_, *form_); }, answer);
  }

  // The form's price mode, the open state of tbPrice, the enabled change-password action and the
  // caption of the show/hide action must all agree in either state.
  void ExpectShown(bool shown) {
    EXPECT_EQ(form_->PriceMode(), shown);
    EXPECT_EQ(dm_->tbPrice.Active(), shown);
    EXPECT_EQ(form_->acChangePass->isEnabled(), shown);
    EXPECT_EQ(form_->acPriceView->text(),
              shown ? QStringLiteral("Скрыть цену") : QStringLiteral("Показать цену"));
  }

  // Creates PRICE under password through the first showing, then hides prices.
  void CreatePrices(const QString& password) {
    // The first showing asks twice, once for the new password and once to confirm it.
    View({password, password});
    ASSERT_TRUE(dm_->tbPrice.Active());
    for (const auto& [id, price] : kPrices) app::WritePrice(dm_->tbPrice, id, price);
    // With prices shown, the action hides them and asks nothing, so the queue is empty.
    View({});
    ExpectShown(false);
  }

  void ExpectPrices() {
    // value_or(-1) makes a missing row fail the comparison instead of matching a zero price.
    for (const auto& [id, price] : kPrices)
      EXPECT_EQ(app::FindPrice(dm_->tbPrice, id).value_or(-1), price) << id;
    // Identifier 0 is the guard row, whose price is 0.
    EXPECT_EQ(app::FindPrice(dm_->tbPrice, 0).value_or(-1), 0.0);
  }

  // Every file of the test's folder, whole.
  QByteArray Disk() const {
    QByteArray all;
    QDirIterator files(QString::fromStdString(dir_.path()), QDir::Files,
                       QDirIterator::Subdirectories);
    // Files are read in iterator order; that order does not matter, because the bytes are only
    // searched with contains.
    while (files.hasNext()) {
      QFile file(files.next());
      EXPECT_TRUE(file.open(QIODevice::ReadOnly));
      all += file.readAll();
    }
    return all;
  }

  // The in-memory bytes of the double are what a price stored unencrypted would look like, so
  // finding them in Disk means the price reached the file in clear.
  static QByteArray Bytes(double value) {
    QByteArray bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
  }

  // The fractional values make each price's byte pattern unlikely to turn up by chance.
  static constexpr std::pair<int32_t, double> kPrices[] = {
      {1, 987654.125}, {2, 31415.9265}, {3, 27182.818}};
};

TEST_F(PriceTest, TheFirstShowingCreatesPriceUnderATwiceTypedPassword) {
  ASSERT_FALSE(app::PriceTableExists(dm_->tbPrice));
  // A cancelled box or two different answers create nothing.
  EXPECT_EQ(View({std::nullopt}).size(), 1u);
  // Cancelling the confirmation box also creates nothing.
  View({"первый", std::nullopt});
  try {
    View({"первый", "второй"});
    ADD_FAILURE() << "accepted";
  } catch (const std::exception& e) {
    EXPECT_EQ(app::EngineText(e.what()), QStringLiteral("Пароли не совпадают"));
  }
  // Nothing could open a table encrypted under no password.
  EXPECT_THROW(View({"", ""}), std::exception);
  EXPECT_FALSE(app::PriceTableExists(dm_->tbPrice));
  ExpectShown(false);

  // Two boxes are expected: entry and confirmation.
  const auto shown = View({"секрет", "секрет"});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, QStringLiteral("Ввод нового пароля"));
  EXPECT_EQ(shown[0].text, QStringLiteral("Введите пароль для доступа к ценам"));
  EXPECT_EQ(shown[1].text, QStringLiteral("Подтвердите пароль"));
  ExpectShown(true);
  EXPECT_TRUE(dm_->tbPrice.Encrypted());
  // The guard row is there before any price.
  EXPECT_EQ(dm_->tbPrice.RecordCount(), 1);
  EXPECT_EQ(app::FindPrice(dm_->tbPrice, 0).value_or(-1), 0.0);
}

TEST_F(PriceTest, PricesShowOnlyWithTheRightPassword) {
  CreatePrices("секрет");
  struct Case {
    const char* name;
    std::optional<QString> password;
  };
  // The wrong password differs only in the case of its last letter, so the comparison is
  // case-sensitive.
  for (const Case& c : {Case{"wrong", "секреТ"}, Case{"empty", ""}}) {
    SCOPED_TRACE(c.name);
    try {
      View({c.password});
      ADD_FAILURE() << "shown";
    } catch (const std::exception& e) {
      EXPECT_EQ(app::EngineText(e.what()), QStringLiteral("Пароль указан не верно"));
    }
    ExpectShown(false);
    // A failed open must not leave the password it tried on the table.
    EXPECT_TRUE(dm_->tbPrice.Password().empty());
  }
  View({std::nullopt});
  ExpectShown(false);
  // Once PRICE exists, only one box is asked.
  const auto shown = View({"секрет"});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, QStringLiteral("Ввод пароля"));
  EXPECT_EQ(shown[0].text, QStringLiteral("Введите праоль для достпа к ценам"));
  ExpectShown(true);
  ExpectPrices();
}

TEST_F(PriceTest, AChangedPasswordRefusesTheOldOneAndOpensWithTheNewOne) {
  CreatePrices("старый");
  // Prices are shown first, because the change-password action is enabled only while they are
  // shown.
  View({"старый"});
  // Different answers and a No to the warning change nothing.
  EXPECT_THROW(ChangeTo({"новый", "новай"}), std::exception);
  const auto declined = ChangeTo({"новый", "новый"}, QMessageBox::No);
  // Three boxes: the two password boxes and the warning that No declined.
  ASSERT_EQ(declined.size(), 3u);
  EXPECT_EQ(declined[2].text, QStringLiteral("Внимание, если вы забудете пароль, вы не сможете "
                                             "получить доступ к БД\n") +
                                  QString(32, ' ') + QStringLiteral("Сменить пароль?"));
  const auto changed = ChangeTo({"новый", "новый"});
  // A fourth box reports the successful change.
  ASSERT_EQ(changed.size(), 4u);
  EXPECT_EQ(changed[3].text, QStringLiteral("Пароль успешно изменен"));
  ExpectShown(true);
  ExpectPrices();

  // After hiding, the old password must be refused and the new one accepted.
  View({});
  EXPECT_THROW(View({"старый"}), std::exception);
  ExpectShown(false);
  View({"новый"});
  ExpectShown(true);
  ExpectPrices();
}

TEST_F(PriceTest, NoPriceAndNoPasswordReachTheDiskInClear) {
  CreatePrices("ПарольЦен");
  View({"ПарольЦен"});
  // Even while the prices are open, their values are not in the files.
  const QByteArray open_disk = Disk();
  for (const auto& [id, price] : kPrices) EXPECT_FALSE(open_disk.contains(Bytes(price))) << price;
  ChangeTo({"ДругойПароль", "ДругойПароль"});
  View({});
  // Releasing the form and the data module closes the tables before the files are read.
  form_.reset();
  dm_.reset();
  const QByteArray disk = Disk();
  // This guards against a search that passes only because it read nothing.
  ASSERT_FALSE(disk.isEmpty());
  for (const auto& [id, price] : kPrices) EXPECT_FALSE(disk.contains(Bytes(price))) << price;
  for (const char* password : {"ПарольЦен", "ДругойПароль"}) {
    // Each password is searched for both in its engine-text encoding and as raw UTF-8.
    const std::string text = app::ToEngineText(QString::fromUtf8(password));
    EXPECT_FALSE(disk.contains(QByteArray::fromStdString(text))) << password;
    EXPECT_FALSE(disk.contains(QByteArray(password))) << password;
  }
}

TEST_F(PriceTest, TheCardShowsAndTheTableKeepsThePriceOfAModel) {
  CreatePrices("секрет");
  View({"секрет"});
  GoTo("Волга");
  const int32_t id = dm_->qrMain.FieldByName("Id")->AsInteger();
  app::WritePrice(dm_->tbPrice, id, 450.75);
  // A second write for the same identifier replaces the first one rather than adding a row.
  app::WritePrice(dm_->tbPrice, id, 500.25);
  EXPECT_EQ(app::FindPrice(dm_->tbPrice, id).value_or(-1), 500.25);
  // The card gets a callback reporting price mode, and it shows the price field only while that
  // callback is true.
  QPointer<app::TNewCar> card = app::DisplayModelCard(
      *dm_, [this] { return form_->PriceMode(); }, 0, nullptr);
  EXPECT_TRUE(card->dePrice->isVisible());
  EXPECT_EQ(card->dePrice->value(), 500.25);
  EXPECT_TRUE(card->dePrice->text().endsWith(QStringLiteral("25р")));
  GoTo("Чайка");
  QPointer<app::TNewCar> other = app::DisplayModelCard(
      *dm_, [this] { return form_->PriceMode(); }, 0, nullptr);
  // A model with no price row shows 0.
  EXPECT_EQ(other->dePrice->value(), 0.0);
}

}  // namespace
}  // namespace orv::testing
