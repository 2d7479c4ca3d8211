/*
 * Prompts for the price password with masked input dialogs; AskNewPricePassword asks twice and
 * compares the answers.
 */
#include "app/windows/price_password_dialog.h"

#include <QInputDialog>
#include <QLineEdit>

#include "app/models/engine_text.h"
#include "platform/exception.h"

namespace orv::app {

bool AskPricePassword(QWidget* parent, const QString& title, const QString& prompt,
                      QString& answer) {
  QInputDialog box(parent);
  box.setObjectName("PricePasswordBox");
  box.setWindowTitle(title);
  box.setLabelText(prompt);
  box.setInputMode(QInputDialog::TextInput);
  box.setTextEchoMode(QLineEdit::Password);
  // Cancel returns false and leaves answer as it was.
  if (box.exec() != QDialog::Accepted) return false;
  answer = box.textValue();
  return true;
}

bool AskNewPricePassword(QWidget* parent, QString& password) {
  const QString title = QStringLiteral("Ввод нового пароля");
  QString first;
  QString second;
  if (!AskPricePassword(parent, title, QStringLiteral("Введите пароль для доступа к ценам"), first))
    return false;
  if (!AskPricePassword(parent, title, QStringLiteral("Подтвердите пароль"), second)) return false;
  // A mismatch raises while a cancel returns false, so callers treat false only as the user
  // backing out.
  if (first != second) throw Exception(ToEngineText(QStringLiteral("Пароли не совпадают")));
  password = first;
  return true;
}

}  // namespace orv::app
