/*
 * Edits an integer field of the current record in a 0 to 9999 spin box, writing each value change
 * through a TFieldDataLink and reloading on every change the link reports.
 */
#include "app/widgets/db_spin_box.h"

#include <QSignalBlocker>

#include "platform/field.h"

namespace orv::app {

TDBSpinBox::TDBSpinBox(QWidget* parent) : QSpinBox(parent) {
  setRange(0, 9999);
  link_.on_change = [this] { Load(); };
  connect(this, &QSpinBox::valueChanged, this, &TDBSpinBox::UserChanged);
  Load();
}

TDBSpinBox::~TDBSpinBox() {
  link_.on_change = nullptr;
  link_.SetDataSource(nullptr);
}

void TDBSpinBox::SetDataField(TDataSource* source, const QString& field_name) {
  link_.SetDataSource(source);
  link_.SetFieldName(field_name);
}

void TDBSpinBox::SetReadOnly(bool read_only) {
  link_.SetReadOnly(read_only);
  setReadOnly(read_only);
}

void TDBSpinBox::Load() {
  TField* field = link_.Field();
  // Without the blocker, setValue would emit valueChanged and UserChanged would write the loaded
  // value straight back to the field.
  const QSignalBlocker blocker(this);
  setEnabled(field != nullptr);
  // A null or unbound field shows minimum(), 0 as set in the constructor.
  setValue(field != nullptr && !field->IsNull() ? field->AsInteger() : minimum());
}

void TDBSpinBox::UserChanged(int value) {
  // When the write is refused, Load puts back the field's value.
  if (!link_.Write([value](TField* field) { field->SetAsInteger(value); })) Load();
}

}  // namespace orv::app
