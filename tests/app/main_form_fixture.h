/*
 * Sets up a catalogue database for main-window tests. It fills each reference list with names and
 * adds five models to Main through a separate table. It then refreshes the data module's main
 * query and opens a main form over it, with an ini file in the test folder. TearDown frees the
 * form before the data module. AnswerNextBox answers one modal message box raised by the code it
 * runs.
 */
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

#include "app/data/catalogue_schema.h"
#include "app/data/data_module.h"
#include "app/windows/main_form.h"
#include "tests/app/app_test_support.h"

namespace orv::testing {

// A catalogue of four listed models over two names per reference list, and one model whose
// colour has no row (never listed). Keys: "(нет)" 1, the first name 2, the second 3.
class MainFormTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The data module creates the file with each reference table already holding "(нет)" under key
    // 1, so the names added below get keys 2 and 3.
    dm_ = std::make_unique<app::TDM>(Path("Scalora.ovb"));
    AddNames(dm_->tbCarType, {"Седан", "Купе"});
    AddNames(dm_->tbColor, {"Красный", "Синий"});
    AddNames(dm_->tbState, {"Новая", "Хорошее"});
    AddNames(dm_->tbProducerCar, {"Ford", "ГАЗ"});
    AddNames(dm_->tbProducerModel, {"Minichamps", "Агат"});
    AddNames(dm_->tbNCatalog, {"N-1", "N-2", "N-3", "N-4", "N-5"});
    TOrvelTable main;
    main.SetDatabaseName("DBase");
    main.SetTableName("Main");
    main.Open();
    // name, type, colour, state, real car's maker, model's maker, catalogue number, years
    AddModel(main, "Mustang", 3, 2, 2, 2, 2, 2, 1965, 1995);
    AddModel(main, "Волга", 2, 3, 3, 3, 3, 3, 1970, 1988);
    AddModel(main, "Thunderbird", 3, 3, 3, 2, 3, 4, 1957, 2005);
    AddModel(main, "Чайка", 2, 2, 2, 3, 2, 5, 1959, 1990);
    // NCatalog gets five names with keys 2 to 6, one per model. Orphan's colour key 99 has no row.
    AddModel(main, "Orphan", 2, 99, 2, 2, 2, 6, 1960, 1991);
    main.Close();
    // Main is closed before the main query is refreshed to list the new models.
    dm_->prRefr();
    form_ = std::make_unique<app::TMainForm>(*dm_, Path("Scalora.ini"));
  }

  void TearDown() override {
    // The form is released first because it was built over the data module.
    form_.reset();
    dm_.reset();
    EngineTest::TearDown();
  }

  QString Path(const char* name) const { return QString::fromStdString(dir_.File(name)); }

  static void AddNames(TOrvelTable& table, const QStringList& names) {
    const app::TSchemaTable& spec = *app::FindCatalogueTable(table.TableName());
    for (const QString& name : names) {
      table.Append();
      // The second schema field is the name column; the key is left for the table to fill.
      table.FieldByName(spec.fields[1].name)->SetAsString(app::ToEngineText(name));
      table.Post();
    }
  }

  static void AddModel(TOrvelTable& main, const char* name, int type, int color, int state,
                       int car_maker, int model_maker, int number, int car_year, int model_year) {
    main.Append();
    main.FieldByName("ModelName")->SetAsString(app::ToEngineText(QString::fromUtf8(name)));
    main.FieldByName("CarTypeId")->SetAsInteger(type);
    main.FieldByName("ColorId")->SetAsInteger(color);
    main.FieldByName("StateId")->SetAsInteger(state);
    main.FieldByName("ProducerCarId")->SetAsInteger(car_maker);
    main.FieldByName("ProducerModelId")->SetAsInteger(model_maker);
    main.FieldByName("NCatalogId")->SetAsInteger(number);
    main.FieldByName("CarYear")->SetAsInteger(car_year);
    main.FieldByName("ModelYear")->SetAsInteger(model_year);
    main.Post();
  }

  // The listed model names, in the query's order.
  QStringList Names() const {
    QStringList names;
    TDataSet* result = &dm_->qrMain;
    // Walking the query moves its cursor, which is left past the last row.
    for (result->First(); !result->Eof(); result->Next())
      names << app::EngineText(result->FieldByName("ModelName")->AsString());
    return names;
  }

  // Answers the next message box with button and keeps its text.
  QString AnswerNextBox(QMessageBox::StandardButton button, const std::function<void()>& work) {
    QString text;
    QTimer answer;
    // Polls every 10 ms until a message box is modal, then keeps its text, presses button and
    // stops. If no box appears, the text stays empty.
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      text = box->text();
      box->button(button)->click();
      answer.stop();
    });
    answer.start(10);
    work();
    return text;
  }

  std::unique_ptr<app::TDM> dm_;
  std::unique_ptr<app::TMainForm> form_;
};

}  // namespace orv::testing
