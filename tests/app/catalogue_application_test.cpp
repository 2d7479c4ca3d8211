/*
 * Checks how the application turns exceptions into the text it shows. It also checks that failures
 * inside event-loop slots and event handlers are reported without ending the loop. The fixture
 * collects shown errors in shown_ through SetErrorPresenter, and TearDown clears the presenter
 * again. The last test clears it itself so that the real message box appears, and answers that box
 * with a timer.
 */
#include "app/core/catalogue_application.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <stdexcept>

#include "engine/common/orv_exception.h"
#include "platform/exception.h"
#include "tests/app/app_test_support.h"

namespace orv::testing {
namespace {

// An object whose event handler fails.
class FailingObject : public QObject {
 public:
  // Only QEvent::User throws; every other event goes to the base class, so the object otherwise
  // behaves normally.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) throw std::runtime_error("handler failed");
    return QObject::event(event);
  }
};

class CatalogueApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App()->SetErrorPresenter([this](const QString& text) { shown_ << text; });
  }
  void TearDown() override { App()->SetErrorPresenter(nullptr); }

  QStringList shown_;
};

TEST_F(CatalogueApplicationTest, ErrorTextOfEachKindOfException) {
  const EOrvException engine_error(9999);
  struct Case {
    std::function<void()> raise;
    QString message;
  };
  // The cases raise four kinds of thrown value: the engine's own exception, the platform Exception
  // carrying engine text, a standard exception, and a plain int. The int carries no message, so
  // its text falls back to "Неизвестная ошибка".
  const Case cases[] = {
      {[&] { throw engine_error; }, app::EngineText(engine_error.what())},
      {[] { throw Exception(app::ToEngineText(QStringLiteral("Идентификатор не найден"))); },
       QStringLiteral("Идентификатор не найден")},
      {[] { throw std::runtime_error("disk full"); }, QStringLiteral("disk full")},
      {[] { throw 42; }, QStringLiteral("Неизвестная ошибка")},
  };
  // Guards the first case: an empty engine message would let it pass with the prefix alone.
  ASSERT_FALSE(QString(engine_error.what()).isEmpty());
  for (const Case& c : cases) {
    try {
      c.raise();
      // Reached only if raise returns instead of throwing.
      FAIL();
    } catch (...) {
      EXPECT_EQ(app::ErrorText(std::current_exception()),
                QStringLiteral("Произошла ОШИБКА - ") + c.message);
    }
  }
}

TEST_F(CatalogueApplicationTest, ExceptionsFromSlotsAndHandlersAreShownAndTheLoopGoesOn) {
  QEventLoop loop;
  bool went_on = false;
  // The three single-shot timers fire in order on this loop. The third can set went_on and quit
  // only if the two failing ones did not end the loop.
  QTimer::singleShot(0, [] { throw Exception("slot failed"); });
  QTimer::singleShot(0, [] {
    FailingObject object;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&object, &event);
  });
  QTimer::singleShot(0, [&] {
    went_on = true;
    loop.quit();
  });
  loop.exec();
  EXPECT_TRUE(went_on);
  EXPECT_EQ(shown_, QStringList({QStringLiteral("Произошла ОШИБКА - slot failed"),
                                 QStringLiteral("Произошла ОШИБКА - handler failed")}));
}

TEST_F(CatalogueApplicationTest, TheMessageBoxIsCriticalAndModal) {
  App()->SetErrorPresenter(nullptr);
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QTimer answer;
  // Polls every 10 ms until a message box is the active modal widget, because the box's own loop
  // blocks until it is answered. It then records the box's text and icon, presses Ok and stops
  // itself.
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    text = box->text();
    icon = box->icon();
    box->button(QMessageBox::Ok)->click();
    answer.stop();
  });
  answer.start(10);

  QEventLoop loop;
  bool went_on = false;
  QTimer::singleShot(0, [] { throw EOrvException(9999, "qrMain"); });
  QTimer::singleShot(0, [&] {
    went_on = true;
    loop.quit();
  });
  loop.exec();
  EXPECT_TRUE(went_on);
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(text, QStringLiteral("Произошла ОШИБКА - ") +
                      app::EngineText(EOrvException(9999, "qrMain").what()));
}

}  // namespace
}  // namespace orv::testing
