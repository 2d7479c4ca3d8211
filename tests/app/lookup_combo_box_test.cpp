/*
 * Tests the lookup combo box, which lists one field of a table through a data source. It checks
 * that the names are sorted, that "(нет)" shows when no listed name is chosen, and that each real
 * change is signalled. It also checks that the box follows the table's inserts, deletes, closes
 * and opens, and ignores the keyboard while read-only. The fixture builds a CARTYPE table with an
 * auto-increment key and five names, leaves it on record 2 and feeds it through source_.
 */
#include "app/widgets/lookup_combo_box.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QStringList>

#include "tests/app/app_test_support.h"

namespace orv::testing {
namespace {

using app::TLookupComboBox;

class LookupComboBoxTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    types_ = NewTable("CARTYPE");
    // The key is auto-increment, so AddType sets only the name.
    types_->FieldDefs().Add("CARTYPEID", ftAutoInc);
    types_->FieldDefs().Add("CARTYPENAME", ftString, 20, true);
    types_->CreateTable();
    types_->Open();
    for (const char* name : {"Седан", "Кабриолет", "Универсал", "Автобус", "Лимузин"})
      AddType(QString::fromUtf8(name));
    // The cursor is left on record 2 so that a test can check reading the list does not move it.
    types_->SetRecNo(2);
    source_ = std::make_unique<TDataSource>();
    source_->SetDataSet(types_.get());
  }
  void TearDown() override {
    // The source is released before the table it points at.
    source_.reset();
    types_.reset();
    TableTest::TearDown();
  }

  void AddType(const QString& name) {
    types_->Append();
    types_->FieldByName("CARTYPENAME")->SetAsString(app::ToEngineText(name));
    types_->Post();
  }

  static QStringList Items(const TLookupComboBox& combo) {
    QStringList items;
    for (int i = 0; i < combo.count(); ++i) items << combo.itemText(i);
    return items;
  }

  std::unique_ptr<TOrvelTable> types_;
  std::unique_ptr<TDataSource> source_;
};

TEST_F(LookupComboBoxTest, ListsTheNamesSortedAndShowsNoneUntilChosen) {
  TLookupComboBox combo;
  // The field is named in mixed case here and in upper case in the other tests; both bind.
  combo.SetListSource(source_.get(), "CarTypeName");
  EXPECT_EQ(Items(combo), QStringList({"Автобус", "Кабриолет", "Лимузин", "Седан", "Универсал"}));
  EXPECT_EQ(combo.EditValue(), QStringLiteral("(нет)"));
  EXPECT_EQ(combo.placeholderText(), QStringLiteral("(нет)"));
  // Reading the list leaves the table where it was.
  EXPECT_EQ(types_->RecNo(), 2);
}

TEST_F(LookupComboBoxTest, EditValueIsTheNameShownAndChangesAreSignalled) {
  TLookupComboBox combo;
  combo.SetListSource(source_.get(), "CARTYPENAME");
  QStringList signalled;
  QObject::connect(&combo, &TLookupComboBox::editValueChanged,
                   [&](const QString& value) { signalled << value; });

  struct Case {
    QString set;
    QString shown;
  };
  const Case cases[] = {
      {QStringLiteral("Седан"), QStringLiteral("Седан")},
      {QStringLiteral("Седан"), QStringLiteral("Седан")},  // no change, no signal
      {QStringLiteral("Нет такого"), QStringLiteral("(нет)")},
      {QStringLiteral("Автобус"), QStringLiteral("Автобус")},
  };
  for (const Case& c : cases) {
    combo.SetEditValue(c.set);
    EXPECT_EQ(combo.EditValue(), c.shown);
  }
  // Setting the same name again emits nothing. An unknown name shows "(нет)", and that counts as a
  // change.
  EXPECT_EQ(signalled, QStringList({"Седан", "(нет)", "Автобус"}));

  // A choice by the user is signalled as well.
  combo.setCurrentIndex(combo.findText(QStringLiteral("Универсал")));
  EXPECT_EQ(signalled.last(), QStringLiteral("Универсал"));
}

TEST_F(LookupComboBoxTest, FollowsTheTableAndKeepsTheChoice) {
  TLookupComboBox combo;
  combo.SetListSource(source_.get(), "CARTYPENAME");
  combo.SetEditValue(QStringLiteral("Седан"));
  // The new name takes its sorted place in the list, and the chosen Седан stays chosen.
  AddType(QStringLiteral("Джип"));
  EXPECT_EQ(Items(combo),
            QStringList({"Автобус", "Джип", "Кабриолет", "Лимузин", "Седан", "Универсал"}));
  EXPECT_EQ(combo.EditValue(), QStringLiteral("Седан"));

  // The chosen name is deleted: nothing is chosen any more, and that is a change.
  QStringList signalled;
  QObject::connect(&combo, &TLookupComboBox::editValueChanged,
                   [&](const QString& value) { signalled << value; });
  ASSERT_TRUE(types_->Locate("CARTYPENAME", Variant(app::ToEngineText("Седан")), 0));
  types_->Delete();
  EXPECT_EQ(combo.EditValue(), QStringLiteral("(нет)"));
  EXPECT_EQ(signalled, QStringList({"(нет)"}));

  // Closing the table empties the list. Reopening refills it with the five names left after the
  // delete.
  types_->Close();
  EXPECT_EQ(combo.count(), 0);
  types_->Open();
  EXPECT_EQ(combo.count(), 5);
}

TEST_F(LookupComboBoxTest, ReadOnlyIgnoresTheKeyboard) {
  TLookupComboBox combo;
  combo.SetListSource(source_.get(), "CARTYPENAME");
  combo.SetEditValue(QStringLiteral("Кабриолет"));
  combo.SetReadOnly(true);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(&combo, &down);
  EXPECT_EQ(combo.EditValue(), QStringLiteral("Кабриолет"));
  combo.SetReadOnly(false);
  QApplication::sendEvent(&combo, &down);
  // The list is sorted Автобус, Кабриолет, Лимузин, Седан, Универсал, so Down moves from Кабриолет
  // to Лимузин.
  EXPECT_EQ(combo.EditValue(), QStringLiteral("Лимузин"));
}

}  // namespace
}  // namespace orv::testing
