#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>

#include "app/data/price_table.h"
#include "app/windows/card_entry.h"
#include "app/windows/new_car.h"
#include "tests/app/main_form_fixture.h"

namespace orv::testing {

// What a run of modal boxes showed: each box's title and text (message) or prompt (input).
struct ShownBox {
  QString title;
  QString text;
};

// The main window's catalogue with photographs on Mustang and Волга, for the model card.
class CardTest : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    mustang_photo_ = Photo(1, "JPG");
    volga_photo_ = Photo(2, "JPG");
    TOrvelTable main;
    main.SetDatabaseName("DBase");
    main.SetTableName("Main");
    main.Open();
    for (const auto& [name, photo] :
         {std::pair{"Mustang", mustang_photo_}, std::pair{"Волга", volga_photo_}}) {
      ASSERT_TRUE(main.Locate("ModelName", Variant(app::ToEngineText(QString::fromUtf8(name))), 0));
      main.Edit();
      WriteBlob(main, "Foto", photo);
      main.Post();
    }
    main.Close();
    dm_->prRefr();
  }

  void TearDown() override {
    // Cards free themselves later; the data module must outlive them.
    for (QWidget* window : QApplication::topLevelWidgets())
      if (qobject_cast<app::TNewCar*>(window) != nullptr) delete window;
    if (dm_ != nullptr) app::ClosePriceTable(dm_->tbPrice);
    MainFormTest::TearDown();
  }

  // Puts the main query on the model named name.
  void GoTo(const char* name) {
    ASSERT_TRUE(
        dm_->qrMain.Locate("ModelName", Variant(app::ToEngineText(QString::fromUtf8(name))), 0));
  }

  // Writes bytes to a file of the test's folder and answers its path.
  QString WriteFile(const char* name, const QByteArray& bytes) const {
    const QString path = Path(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }

  int MainCount() {
    TOrvelTable main;
    main.SetDatabaseName("DBase");
    main.SetTableName("Main");
    main.Open();
    const int count = main.RecordCount();
    main.Close();
    return count;
  }

  // The stored photo of the model id.
  QByteArray StoredPhoto(int32_t id) {
    TOrvelTable main;
    main.SetDatabaseName("DBase");
    main.SetTableName("Main");
    main.Open();
    EXPECT_TRUE(main.Locate("ID", Variant(id), 0));
    auto stream = main.CreateBlobStream(main.FieldByName("Foto"), bmRead);
    QByteArray bytes(static_cast<qsizetype>(stream->Size()), '\0');
    stream->SetPosition(0);
    if (!bytes.isEmpty()) stream->ReadBuffer(bytes.data(), bytes.size());
    stream.reset();
    main.Close();
    return bytes;
  }

  // Runs work, answering its modal boxes in turn: an input box gets the next of inputs (an
  // unset one cancels it), a message box the button (Yes where it has one, else Ok).
  std::vector<ShownBox> Answer(std::deque<std::optional<QString>> inputs,
                               const std::function<void()>& work,
                               QMessageBox::StandardButton yes_no = QMessageBox::Yes) {
    std::vector<ShownBox> shown;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* input = qobject_cast<QInputDialog*>(modal)) {
        shown.push_back({input->windowTitle(), input->labelText()});
        std::optional<QString> text;
        if (!inputs.empty()) {
          text = inputs.front();
          inputs.pop_front();
        }
        if (text) {
          input->setTextValue(*text);
          input->accept();
        } else {
          input->reject();
        }
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        shown.push_back({box->windowTitle(), box->text()});
        QAbstractButton* button = box->button(yes_no);
        if (button == nullptr) button = box->button(QMessageBox::Ok);
        button->click();
      }
    });
    answer.start(5);
    work();
    answer.stop();
    return shown;
  }

  static void Flush() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  QByteArray mustang_photo_;
  QByteArray volga_photo_;
};

}  // namespace orv::testing
