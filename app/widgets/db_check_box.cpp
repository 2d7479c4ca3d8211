/*
 * Shows a field of the current record as a tick and writes user clicks back through a
 * TFieldDataLink. The link calls Load whenever the record or the binding changes, and a refused
 * write reloads to undo the click.
 */
#include "app/widgets/db_check_box.h"

#include <QSignalBlocker>

#include "platform/field.h"

namespace orv::app {

TDBCheckBox::TDBCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
  link_.on_change = [this] { Load(); };
  connect(this, &QCheckBox::clicked, this, &TDBCheckBox::UserToggled);
  Load();
}

// Clearing the callback before detaching keeps the detach from calling back into Load.
TDBCheckBox::~TDBCheckBox() {
  link_.on_change = nullptr;
  link_.SetDataSource(nullptr);
}

void TDBCheckBox::SetDataField(TDataSource* source, const QString& field_name) {
  link_.SetDataSource(source);
  link_.SetFieldName(field_name);
}

void TDBCheckBox::Load() {
  TField* field = link_.Field();
  const QSignalBlocker blocker(this);
  setEnabled(field != nullptr);
  // A null field and no field both show unticked; the box is disabled when nothing is bound.
  setChecked(field != nullptr && !field->IsNull() && field->AsBoolean());
}

void TDBCheckBox::UserToggled(bool checked) {
  if (!link_.Write([checked](TField* field) { field->SetAsBoolean(checked); })) Load();
}

}  // namespace orv::app
