#pragma once

#include <QString>

class QWidget;

namespace orv::app {

// The input box of a price password: title, prompt and a line whose text is not shown. Answers
// whether it was confirmed; the text typed goes to answer.
bool AskPricePassword(QWidget* parent, const QString& title, const QString& prompt,
                      QString& answer);

// A new password typed twice, in the boxes "Ввод нового пароля" / "Введите пароль для доступа
// к ценам" and "Подтвердите пароль". Nothing when either box is cancelled; different answers
// raise "Пароли не совпадают".
bool AskNewPricePassword(QWidget* parent, QString& password);

}  // namespace orv::app
