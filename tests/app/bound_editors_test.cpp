/*
 * Tests three data-bound editors against a three-row table: a line edit on NAME, a spin box on
 * YEAR and a check box on SOLD. Each is wrapped in an Editor record so that both tests can loop
 * over all of them. The first test checks that the editor follows the current record, that a
 * user's change puts the dataset in edit and writes the field, that the posted value survives
 * moving away and back, and that closing the dataset disables the widget. The second turns
 * auto-edit off and checks that the same change leaves the dataset browsing and both field and
 * widget unchanged.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <functional>
#include <memory>

#include "app/widgets/db_check_box.h"
#include "app/widgets/db_line_edit.h"
#include "app/widgets/db_spin_box.h"
#include "tests/app/app_test_support.h"

namespace orv::testing {
namespace {

// One bound editor as the tests drive it: what it shows, and a change made as a user would.
struct Editor {
  std::unique_ptr<QWidget> widget;
  std::function<QString()> shown;
  std::function<void()> user_change;
  // Empty when the new value is not fixed in advance; the test then only checks that the value
  // differs from before.
  QString changed;  // what the field reads after the user's change
};

Editor LineEdit(TDataSource* source) {
  auto* edit = new app::TDBLineEdit;
  edit->SetDataField(source, "NAME");
  return {std::unique_ptr<QWidget>(edit), [edit] { return edit->text(); },
          [edit] {
            // The whole text is selected first, so the typed letters replace the name. Each key
            // press carries only its text, as typing would deliver it.
            edit->selectAll();
            for (QChar c : QStringLiteral("Ауди")) {
              QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
              QApplication::sendEvent(edit, &press);
            }
          },
          QStringLiteral("Ауди")};
}

Editor SpinBox(TDataSource* source) {
  auto* spin = new app::TDBSpinBox;
  spin->SetDataField(source, "YEAR");
  return {std::unique_ptr<QWidget>(spin), [spin] { return QString::number(spin->value()); },
          [spin] { spin->stepBy(5); }, QString()};
}

Editor CheckBox(TDataSource* source) {
  auto* box = new app::TDBCheckBox(QStringLiteral("Продана"));
  box->SetDataField(source, "SOLD");
  return {std::unique_ptr<QWidget>(box), [box] { return box->isChecked() ? "1" : "0"; },
          [box] { box->click(); }, QString()};
}

class BoundEditorsTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    cars_ = NewTable("CARS");
    cars_->FieldDefs().Add("ID", ftAutoInc);
    cars_->FieldDefs().Add("NAME", ftString, 20);
    cars_->FieldDefs().Add("YEAR", ftInteger);
    cars_->FieldDefs().Add("SOLD", ftBoolean);
    cars_->CreateTable();
    cars_->Open();
    // SOLD is true only for row 1, so on the second record, where the tests act, the check box
    // starts checked and a click clears it.
    for (int i = 0; i < 3; ++i) {
      cars_->Append();
      cars_->FieldByName("NAME")->SetAsString(app::ToEngineText(ModelName(i)));
      cars_->FieldByName("YEAR")->SetAsInteger(1960 + i);
      cars_->FieldByName("SOLD")->SetAsBoolean(i == 1);
      cars_->Post();
    }
    cars_->First();
    source_ = std::make_unique<TDataSource>();
    source_->SetDataSet(cars_.get());
  }
  void TearDown() override {
    source_.reset();
    cars_.reset();
    TableTest::TearDown();
  }

  QString Value(const char* field) {
    TField* f = cars_->FieldByName(field);
    // Booleans read as "1"/"0" to match what the check box's shown() answers.
    if (f->DataType() == ftBoolean) return f->AsBoolean() ? "1" : "0";
    return app::EngineText(f->AsString());
  }

  std::unique_ptr<TOrvelTable> cars_;
  std::unique_ptr<TDataSource> source_;
};

struct EditorCase {
  const char* field;
  Editor (*make)(TDataSource*);
};
const EditorCase kEditors[] = {{"NAME", LineEdit}, {"YEAR", SpinBox}, {"SOLD", CheckBox}};

TEST_F(BoundEditorsTest, ShowTheCurrentRecordAndWriteTheUsersChange) {
  for (const EditorCase& c : kEditors) {
    SCOPED_TRACE(c.field);
    cars_->First();
    // The editor is bound after First, so it must show the current record at once; the Next that
    // follows checks that it keeps up.
    Editor editor = c.make(source_.get());
    EXPECT_EQ(editor.shown(), Value(c.field));
    cars_->Next();
    EXPECT_EQ(editor.shown(), Value(c.field));

    const QString before = Value(c.field);
    editor.user_change();
    EXPECT_EQ(cars_->State(), dsEdit);
    EXPECT_NE(Value(c.field), before);
    if (!editor.changed.isEmpty()) EXPECT_EQ(Value(c.field), editor.changed);
    EXPECT_EQ(editor.shown(), Value(c.field));
    const QString written = Value(c.field);
    cars_->Post();
    // Moving away and back reloads the record, which shows that Post wrote the value.
    cars_->First();
    cars_->Next();
    EXPECT_EQ(Value(c.field), written);
    EXPECT_EQ(editor.shown(), written);

    cars_->Close();
    EXPECT_FALSE(editor.widget->isEnabled());
    cars_->Open();
    EXPECT_TRUE(editor.widget->isEnabled());
  }
}

TEST_F(BoundEditorsTest, WithoutAutoEditTheUsersChangeIsUndone) {
  source_->SetAutoEdit(false);
  for (const EditorCase& c : kEditors) {
    SCOPED_TRACE(c.field);
    // The second record is made current before binding, so the editor starts on a record that
    // already has values.
    cars_->SetRecNo(2);
    Editor editor = c.make(source_.get());
    const QString before = Value(c.field);
    editor.user_change();
    EXPECT_EQ(cars_->State(), dsBrowse);
    EXPECT_EQ(Value(c.field), before);
    EXPECT_EQ(editor.shown(), before);
  }
}

}  // namespace
}  // namespace orv::testing
