/*
 * Tests the main catalogue window against the fixture's data module. Each ticked filter box, with
 * its lookup or year spin boxes, adds one condition to the Where line of the main query. Each sort
 * button writes the Order By line, and the grid shows whatever rows the query returns. Every test
 * builds a TMainForm over dm_, either the fixture's form_ or a fresh one with its own ini path. It
 * then reads back dm_->MainQueryLines(), which holds the select, the Where line and the Order By
 * line, and Names(), the model names now in the result. Further tests cover a missing reference
 * row, a deleted "(нет)" row, delete confirmation, action captions and settings kept across two
 * windows.
 */
#include "app/windows/main_form.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEventLoop>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>

#include <functional>

#include "app/data/catalogue_sql.h"
#include "app/models/dataset_table_model.h"
#include "app/widgets/lookup_combo_box.h"
#include "engine/common/collation.h"
#include "tests/app/main_form_fixture.h"

namespace orv::testing {
namespace {

using app::TMainForm;

// Table driven: each case sets filter widgets on a fresh window, then checks all three query
// lines, the set of listed names and the grid's row count.
TEST_F(MainFormTest, FiltersGiveTheirConditionLineAndTheirRows) {
  struct Case {
    const char* name;
    std::function<void(TMainForm&)> set;
    std::string where;
    QStringList rows;
  };
  // The lookup gets its text before the box is ticked, because ticking is what reruns the query;
  // the last case shows that a lookup change made after ticking is not applied by itself.
  auto pick = [](app::TLookupComboBox* look, QCheckBox* check, const char* name) {
    look->SetEditValue(QString::fromUtf8(name));
    check->setChecked(true);
  };
  // A bound left at 0 adds no condition: in the "model years from" case, 1990 to 0 gives only
  // "ModelYear >= 1990".
  auto years = [](QSpinBox* start, QSpinBox* end, QCheckBox* check, int from, int to) {
    start->setValue(from);
    end->setValue(to);
    check->setChecked(true);
  };
  const Case cases[] = {
      {"type",
       [&](TMainForm& f) { pick(f.lookCarType, f.cbCarType, "Купе"); },
       "Where  (CarTypeID = 3)",
       {"Mustang", "Thunderbird"}},
      {"colour",
       [&](TMainForm& f) { pick(f.lookColor, f.cbColor, "Красный"); },
       "Where  (ColorID = 2)",
       {"Mustang", "Чайка"}},
      {"state",
       [&](TMainForm& f) { pick(f.lookState, f.cdState, "Хорошее"); },
       "Where  (StateID = 3)",
       {"Волга", "Thunderbird"}},
      {"real car's maker",
       [&](TMainForm& f) { pick(f.lookPC, f.cbPC, "ГАЗ"); },
       "Where  (ProducerCarID = 3)",
       {"Волга", "Чайка"}},
      {"model's maker",
       [&](TMainForm& f) { pick(f.lookPM, f.cbPM, "Minichamps"); },
       "Where  (ProducerModelID = 2)",
       {"Mustang", "Чайка"}},
      {"car years",
       [&](TMainForm& f) { years(f.lookYCStart, f.lookYCEnd, f.cbYC, 1958, 1966); },
       "Where  (CarYear >= 1958) and (CarYear <= 1966)",
       {"Mustang", "Чайка"}},
      {"model years from",
       [&](TMainForm& f) { years(f.lookYMStart, f.lookYMEnd, f.cbYM, 1990, 0); },
       "Where  (ModelYear >= 1990)",
       {"Mustang", "Thunderbird", "Чайка"}},
      {"years at 0 add nothing",
       [&](TMainForm& f) {
         // With all four bounds at 0, neither range adds anything, so the Where line is the empty
         // string and every one of the four models is listed.
         years(f.lookYCStart, f.lookYCEnd, f.cbYC, 0, 0);
         years(f.lookYMStart, f.lookYMEnd, f.cbYM, 0, 0);
       },
       "",
       {"Mustang", "Волга", "Thunderbird", "Чайка"}},
      {"type and model years, in the order of the panel",
       [&](TMainForm& f) {
         // The model years are ticked first, yet the expected line puts CarTypeID before
         // ModelYear, so the order of conditions follows the panel and not the order of ticking.
         years(f.lookYMStart, f.lookYMEnd, f.cbYM, 1990, 2000);
         pick(f.lookCarType, f.cbCarType, "Купе");
       },
       "Where  (CarTypeID = 3) and (ModelYear >= 1990) and (ModelYear <= 2000)",
       {"Mustang"}},
      {"a list left at (нет) asks for key 1",
       [&](TMainForm& f) { f.cbColor->setChecked(true); },
       "Where  (ColorID = 1)",
       {}},
      {"an untouched list change waits for the next filter change",
       [&](TMainForm& f) {
         // Синий is picked before the tick and Красный after it; the expected key 3 is Синий's,
         // since the colour case shows Красный as key 2.
         f.lookColor->SetEditValue(QStringLiteral("Синий"));
         f.cbColor->setChecked(true);
         f.lookColor->SetEditValue(QStringLiteral("Красный"));
       },
       "Where  (ColorID = 3)",
       {"Волга", "Thunderbird"}},
  };
  // Each case gets its own window, so filters ticked in one case do not add up with those of the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMainForm form(*dm_, Path("case.ini"));
    c.set(form);
    // The Order By line stays empty because no sort button is clicked in these cases.
    const std::vector<std::string> expected = {app::MainSelect(), c.where, ""};
    EXPECT_EQ(dm_->MainQueryLines(), expected);
    // Both lists are sorted before comparing, so only which models appear is checked, not their
    // order in the grid.
    QStringList names = Names();
    names.sort();
    QStringList rows = c.rows;
    rows.sort();
    EXPECT_EQ(names, rows);
    // The grid's model must show exactly the rows the query returned.
    EXPECT_EQ(form.GridModel()->rowCount(), rows.size());
  }
}

// For each of the nine sort buttons, this checks the caption, the column SortColumn maps it to,
// the index SortIndex reports, the Order By line, and that the rows really come in that column's
// order.
TEST_F(MainFormTest, EachSortItemOrdersByItsColumn) {
  const std::pair<const char*, const char*> items[] = {
      {"Название модели", "M.ModelName"},
      {"Тип", "T.CarTypeName"},
      {"Цвет", "C.ColorName"},
      {"Состояние", "S.StateName"},
      {"Производитель оригинала", "PC.ProducerCarName"},
      {"Производитель модели", "PM.ProducerModelName"},
      {"№ по каталогу", "NC.NCatalogName"},
      {"Год выпуска оригинала", "M.CarYear"},
      {"Год выпуска модели", "M.ModelYear"}};
  // The button ids 0 to 8 follow the order of the items table, which the loop relies on when it
  // calls button(i).
  ASSERT_EQ(form_->gbSortItems->buttons().size(), 9);
  for (int i = 0; i < 9; ++i) {
    const auto [caption, column] = items[i];
    SCOPED_TRACE(caption);
    QAbstractButton* item = form_->gbSortItems->button(i);
    EXPECT_EQ(item->text(), QString::fromUtf8(caption));
    EXPECT_EQ(TMainForm::SortColumn(item->text()), column);
    item->click();
    EXPECT_EQ(form_->SortIndex(), i);
    ASSERT_EQ(dm_->MainQueryLines().size(), 3u);
    // The fixture's window has no filter ticked, so only the Order By line changes with each
    // click.
    EXPECT_EQ(dm_->MainQueryLines()[1], "");
    EXPECT_EQ(dm_->MainQueryLines()[2], std::string("Order By ") + column);
    // The rows come in the order of the sort column.
    const std::string field = std::string(column).substr(std::string(column).find('.') + 1);
    TDataSet* result = &dm_->qrMain;
    ASSERT_EQ(result->RecordCount(), 4);
    std::string previous;
    bool first = true;
    // Each value is compared with the one before it. Integer fields are compared as numbers,
    // parsing the previous string with stoi, and text fields with CollateCompare, so that Cyrillic
    // and Latin names follow the engine's collation.
    for (result->First(); !result->Eof(); result->Next()) {
      TField* value = result->FieldByName(field);
      if (!first) {
        if (value->DataType() == ftInteger)
          EXPECT_LE(std::stoi(previous), value->AsInteger());
        else
          EXPECT_LE(CollateCompare(previous.c_str(), value->AsString().c_str()), 0);
      }
      previous = value->AsString();
      first = false;
    }
  }
  // A caption that no sort button carries maps to the text "(error)" instead of a column.
  EXPECT_EQ(TMainForm::SortColumn("Цена"), "(error)");
  // Sorting by model year and by car year puts the same four rows in two different orders, which
  // shows that each button drives its own column.
  form_->gbSortItems->button(8)->click();
  EXPECT_EQ(Names(), QStringList({"Волга", "Чайка", "Mustang", "Thunderbird"}));
  form_->gbSortItems->button(7)->click();
  EXPECT_EQ(Names(), QStringList({"Thunderbird", "Чайка", "Mustang", "Волга"}));
}

// The fixture's model named Orphan points to a reference row that does not exist, and it is left
// out, so only four names are listed.
TEST_F(MainFormTest, AModelWithAMissingReferenceIsNotListedAndFullNameIsComposed) {
  EXPECT_FALSE(Names().contains("Orphan"));
  EXPECT_EQ(Names().size(), 4);
  TDataSet* result = &dm_->qrMain;
  // Locate moves qrMain's cursor onto Mustang so that FieldByName reads that row. FullName joins
  // car year, maker and model name.
  ASSERT_TRUE(result->Locate("ModelName", Variant("Mustang"), 0));
  EXPECT_EQ(dm_->qrMain.FieldByName("FullName")->AsString(), "1965 Ford Mustang");
}

// The car type row with key 1 is deleted, then the car type filter is ticked while its list still
// asks for "(нет)". The error goes to the presenter, and the earlier query and the grid's four
// rows are left as they were.
TEST_F(MainFormTest, AMissingNoneRowIsReportedAndTheGridKeepsItsRows) {
  QStringList shown;
  // The presenter collects the error text instead of showing a box, so the test can compare it.
  App()->SetErrorPresenter([&](const QString& text) { shown << text; });
  // Applying the filter first makes `before` hold the lines of a query that actually ran.
  form_->ApplyFilter();
  const std::vector<std::string> before = dm_->MainQueryLines();
  ASSERT_TRUE(dm_->tbCarType.Locate("CARTYPEID", Variant(1), 0));
  dm_->tbCarType.Delete();

  QEventLoop loop;
  // The two zero timers fire in the order they were posted, so the box is ticked inside a running
  // event loop, where the error reaches the application's presenter, and the loop then quits.
  QTimer::singleShot(0, [&] { form_->cbCarType->setChecked(true); });
  QTimer::singleShot(0, [&] { loop.quit(); });
  loop.exec();
  // The presenter is reset so later tests get the default error handling back.
  App()->SetErrorPresenter(nullptr);
  EXPECT_EQ(shown, QStringList(QStringLiteral("Произошла ОШИБКА - Идентификатор не найден. Набор - "
                                              "tbCarType, искомое имя - (нет)")));
  EXPECT_EQ(dm_->MainQueryLines(), before);
  EXPECT_EQ(form_->GridModel()->rowCount(), 4);
}

// Deleting asks for confirmation first: No leaves all four rows, and Yes removes the current one.
TEST_F(MainFormTest, DeleteAsksAndRemovesOnlyOnYes) {
  form_->ApplyFilter();
  app::TDatasetTableModel* model = form_->GridModel();
  ASSERT_EQ(model->rowCount(), 4);
  // Column 1 holds the model name, so `victim` is the name of the row about to be deleted.
  model->SetCurrentRow(1);
  const QString victim = model->data(model->index(1, 1)).toString();

  // AnswerNextBox answers the next message box with the given button and returns that box's text.
  EXPECT_EQ(AnswerNextBox(QMessageBox::No, [&] { form_->acModelDelete->trigger(); }),
            QStringLiteral("Удалить текущую модель из БД?"));
  EXPECT_EQ(model->rowCount(), 4);

  AnswerNextBox(QMessageBox::Yes, [&] { form_->acModelDelete->trigger(); });
  EXPECT_EQ(model->rowCount(), 3);
  // After the delete, the current row stays at index 1, which now holds the next model.
  EXPECT_EQ(model->CurrentRow(), 1);
  EXPECT_FALSE(Names().contains(victim));
  EXPECT_EQ(Names().size(), 3);
}

// Each action carries its caption and shortcut. The four price, password, reference and about
// actions have no shortcut, so they compare equal to an empty key sequence.
TEST_F(MainFormTest, ActionsCarryTheirCaptionsAndShortcuts) {
  struct Case {
    QAction* action;
    const char* caption;
    const char* shortcut;
  };
  const Case cases[] = {
      {form_->acModelBrowse, "Просмотреть модель", "Ctrl+B"},
      {form_->acModelEdit, "Редактировать модель", "Ctrl+E"},
      {form_->acModelAdd, "Добавить модель", "Ctrl+N"},
      {form_->acModelDelete, "Удалить модель", "Ctrl+D"},
      {form_->acPrint, "Печать", "Ctrl+P"},
      {form_->acPriceView, "Показать цену", ""},
      {form_->acChangePass, "Сменить пароль", ""},
      {form_->acManual, "Справочники", ""},
      {form_->acAbout, "О программе ...", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.action->text(), QString::fromUtf8(c.caption));
    EXPECT_EQ(c.action->shortcut(), QKeySequence(QString::fromLatin1(c.shortcut)));
  }
  // Changing the password stays disabled while prices are hidden, and the about action starts
  // hidden.
  EXPECT_FALSE(form_->acChangePass->isEnabled());
  EXPECT_FALSE(form_->acAbout->isVisible());
  EXPECT_FALSE(form_->PriceMode());
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("Каталог моделей (версия 1.0)"));

  // Printing is not part of this version yet: it says so instead of doing nothing.
  form_->ApplyFilter();
  form_->GridModel()->SetCurrentRow(0);
  // Print needs a current row, so row 0 is made current first; the box it shows is answered with
  // Ok.
  const QString text = AnswerNextBox(QMessageBox::Ok, [&] { form_->acPrint->trigger(); });
  EXPECT_TRUE(text.contains(QStringLiteral("пока недоступно"))) << text.toStdString();
}

// A first window sets filters and a sort, then closes. The ini file must then hold exactly the
// listed keys, and a second window must bring back the same filters, sort and query.
TEST_F(MainFormTest, SettingsOutliveTheWindowUnderTheirKeys) {
  const QString ini = Path("Scalora.ini");
  {
    TMainForm form(*dm_, ini);
    form.show();
    form.lookCarType->SetEditValue(QStringLiteral("Купе"));
    form.cbCarType->setChecked(true);
    form.lookYMStart->setValue(1990);
    form.lookYMEnd->setValue(2000);
    form.cbYM->setChecked(true);
    form.lookColor->SetEditValue(QStringLiteral("Синий"));
    // The real car's maker is ticked with its lookup left untouched, so its condition asks for key
    // 1.
    form.cbPC->setChecked(true);
    form.gbSortItems->button(8)->click();
    // The colour lookup is set but its box is not ticked, so no ColorID condition appears.
    EXPECT_EQ(dm_->MainQueryLines()[1],
              "Where  (CarTypeID = 3) and (ProducerCarID = 1) and (ModelYear >= 1990) and "
              "(ModelYear <= 2000)");
    // Closing and destroying the window leaves the settings in the ini file, which the next block
    // reads.
    form.close();
  }
  {
    QSettings settings(ini, QSettings::IniFormat);
    QStringList keys = settings.allKeys();
    keys.sort();
    // The keys are each filter box's Checked state, each lookup's EditValue, each spin box's Value
    // and the sort group's ItemIndex. cbPC's Checked state is not among them, while lookPC's
    // EditValue is.
    QStringList expected = {
        "gbFilter.cbCarType.<P>.Checked",   "gbFilter.cbColor.<P>.Checked",
        "gbFilter.cbPM.<P>.Checked",        "gbFilter.cbPrice.<P>.Checked",
        "gbFilter.cbYC.<P>.Checked",        "gbFilter.cbYM.<P>.Checked",
        "gbFilter.cdState.<P>.Checked",     "gbFilter.lookCarType.<P>.EditValue",
        "gbFilter.lookColor.<P>.EditValue", "gbFilter.lookPC.<P>.EditValue",
        "gbFilter.lookPM.<P>.EditValue",    "gbFilter.lookYCEnd.<P>.Value",
        "gbFilter.lookYCStart.<P>.Value",   "gbFilter.lookYMEnd.<P>.Value",
        "gbFilter.lookYMStart.<P>.Value",   "PanelTop.gbSort.<P>.ItemIndex"};
    // Every key is stored under the Main group.
    for (QString& key : expected) key = "Main/" + key;
    expected.sort();
    EXPECT_EQ(keys, expected);
  }

  // The query is reset to unfiltered, so the lines checked below can only come from the restored
  // window.
  dm_->RunMainQuery({app::MainSelect(), "", ""});
  TMainForm form(*dm_, ini);
  form.show();
  EXPECT_TRUE(form.cbCarType->isChecked());
  EXPECT_EQ(form.lookCarType->EditValue(), QStringLiteral("Купе"));
  EXPECT_TRUE(form.cbYM->isChecked());
  EXPECT_EQ(form.lookYMStart->value(), 1990);
  EXPECT_EQ(form.lookYMEnd->value(), 2000);
  EXPECT_EQ(form.lookColor->EditValue(), QStringLiteral("Синий"));
  // The colour lookup's text comes back, but its box stays unticked, as it was saved.
  EXPECT_FALSE(form.cbColor->isChecked());
  // The real car's maker is not among the stored settings.
  EXPECT_FALSE(form.cbPC->isChecked());
  EXPECT_EQ(form.SortIndex(), 8);
  const std::vector<std::string> restored = {
      app::MainSelect(), "Where  (CarTypeID = 3) and (ModelYear >= 1990) and (ModelYear <= 2000)",
      "Order By M.ModelYear"};
  // The restored window reruns the query with its restored filter and sort, without any further
  // click.
  EXPECT_EQ(dm_->MainQueryLines(), restored);
  EXPECT_EQ(Names(), QStringList({"Mustang"}));
  form.close();
}

}  // namespace
}  // namespace orv::testing
