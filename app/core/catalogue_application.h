#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

namespace orv::app {

// The message of any exception as the user reads it: the engine's text (code page 1251) for
// its own exceptions and what() for the others.
QString ExceptionMessage(std::exception_ptr error);
// "Произошла ОШИБКА - " and the message.
QString ErrorText(std::exception_ptr error);

// The application object. Every exception that leaves a slot or an event handler ends here and
// is shown to the user, after which the event loop goes on.
class TCatalogueApplication : public QApplication {
  Q_OBJECT

 public:
  // Receives the full text to show; by default a critical message box.
  using TErrorPresenter = std::function<void(const QString& text)>;

  TCatalogueApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
  // Shows error through the presenter (for code outside the event loop, too).
  void HandleException(std::exception_ptr error);
  void SetErrorPresenter(TErrorPresenter presenter);
  static void ShowErrorBox(const QString& text);

 private:
  TErrorPresenter presenter_;
};

}  // namespace orv::app
