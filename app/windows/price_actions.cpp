/*
 * Turns the main form's price display on and off and changes the price password, both acting on
 * the data module's PRICE table. SetShown keeps the action caption, the form's price mode and the
 * change-password action in step, so the password can be changed only while prices are shown.
 */
#include "app/windows/price_actions.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>

#include "app/data/data_module.h"
#include "app/data/price_table.h"
#include "app/models/engine_text.h"
#include "app/windows/main_form.h"
#include "app/windows/price_password_dialog.h"

namespace orv::app {

namespace {

void SetShown(TMainForm& form, bool shown) {
  form.acPriceView->setText(shown ? QStringLiteral("Скрыть цену")
                                  : QStringLiteral("Показать цену"));
  form.SetPriceMode(shown);
  form.acChangePass->setEnabled(shown);
}

}  // namespace

void acPriceViewExecute(TDM& dm, TMainForm& form) {
  // While prices are shown, a press hides them and closes PRICE.
  if (form.PriceMode()) {
    SetShown(form, false);
    ClosePriceTable(dm.tbPrice);
    return;
  }
  if (!PriceTableExists(dm.tbPrice)) {
    QString password;
    // Cancelling either prompt leaves prices hidden and PRICE untouched.
    if (!AskNewPricePassword(&form, password)) return;
    CreatePriceTable(dm.tbPrice, ToEngineText(password));
  } else {
    QString password;
    if (!AskPricePassword(&form, QStringLiteral("Ввод пароля"),
                          QStringLiteral("Введите праоль для достпа к ценам"), password))
      return;
    OpenPriceTable(dm.tbPrice, ToEngineText(password));
  }
  // Reached only when creating or opening PRICE returned normally.
  SetShown(form, true);
}

void acChangePassExecute(TDM& dm, TMainForm& form) {
  if (!form.PriceMode()) return;
  QString password;
  if (!AskNewPricePassword(&form, password)) return;
  const QString warning = QStringLiteral(
                              "Внимание, если вы забудете пароль, вы не сможете получить "
                              "доступ к БД\n") +
                          QString(32, QLatin1Char(' ')) + QStringLiteral("Сменить пароль?");
  const auto answer = QMessageBox::warning(&form, QApplication::applicationDisplayName(), warning,
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  // No is the default button, so pressing Enter keeps the old password.
  if (answer != QMessageBox::Yes) return;
  try {
    ChangePricePassword(dm.tbPrice, ToEngineText(password));
  } catch (...) {
    // Prices stay shown only while PRICE is open under a known password.
    if (!dm.tbPrice.Active()) SetShown(form, false);
    throw;
  }
  QMessageBox::information(&form, QApplication::applicationDisplayName(),
                           QStringLiteral("Пароль успешно изменен"));
}

}  // namespace orv::app
