/*
 * Turns exceptions that escape Qt's event delivery into a message for the user. notify wraps the
 * base dispatch, HandleException builds the text through ErrorText and ExceptionMessage, and the
 * stored presenter shows it. The presenter starts as ShowErrorBox, and SetErrorPresenter can
 * replace it.
 */
#include "app/core/catalogue_application.h"

#include <QMessageBox>

#include "app/models/engine_text.h"

namespace orv::app {

// Rethrowing the pointer is how its dynamic type is recovered: a std::exception gives its what()
// converted by EngineText, and anything else gives a fixed text.
QString ExceptionMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return EngineText(e.what());
  } catch (...) {
    return QStringLiteral("Неизвестная ошибка");
  }
}

QString ErrorText(std::exception_ptr error) {
  return QStringLiteral("Произошла ОШИБКА - ") + ExceptionMessage(error);
}

TCatalogueApplication::TCatalogueApplication(int& argc, char** argv)
    : QApplication(argc, argv), presenter_(&TCatalogueApplication::ShowErrorBox) {}

// After a caught exception, returning false reports the event as unhandled, and the event loop
// carries on.
bool TCatalogueApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    HandleException(std::current_exception());
    return false;
  }
}

void TCatalogueApplication::HandleException(std::exception_ptr error) {
  // The text is built outside the try block, so an exception thrown while building it is not
  // swallowed.
  const QString text = ErrorText(error);
  try {
    presenter_(text);
  } catch (...) {
    // A failing presenter must not take the program down with the error it reports.
  }
}

void TCatalogueApplication::SetErrorPresenter(TErrorPresenter presenter) {
  // An empty function would throw when called, and HandleException would silently swallow that, so
  // nothing would be shown; falling back to the message box prevents this.
  presenter_ = presenter ? std::move(presenter) : TErrorPresenter(&ShowErrorBox);
}

void TCatalogueApplication::ShowErrorBox(const QString& text) {
  // Parenting the box to activeWindow() keeps it over the current window, and exec() blocks in a
  // nested loop until OK is pressed.
  QMessageBox box(QMessageBox::Critical, applicationDisplayName(), text, QMessageBox::Ok,
                  activeWindow());
  box.exec();
}

}  // namespace orv::app
