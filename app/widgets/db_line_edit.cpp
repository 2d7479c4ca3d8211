/*
 * Edits a field of the current record as text, writing each keystroke through a TFieldDataLink and
 * reloading on every change the link reports. Text passes through EngineText when read and
 * ToEngineText when written.
 */
#include "app/widgets/db_line_edit.h"

#include <QSignalBlocker>

#include "app/models/engine_text.h"
#include "platform/field.h"

namespace orv::app {

TDBLineEdit::TDBLineEdit(QWidget* parent) : QLineEdit(parent) {
  link_.on_change = [this] { Load(); };
  connect(this, &QLineEdit::textEdited, this, &TDBLineEdit::UserEdited);
  Load();
}

TDBLineEdit::~TDBLineEdit() {
  link_.on_change = nullptr;
  link_.SetDataSource(nullptr);
}

void TDBLineEdit::SetDataField(TDataSource* source, const QString& field_name) {
  link_.SetDataSource(source);
  link_.SetFieldName(field_name);
}

void TDBLineEdit::SetReadOnly(bool read_only) {
  link_.SetReadOnly(read_only);
  setReadOnly(read_only);
}

void TDBLineEdit::Load() {
  TField* field = link_.Field();
  const QSignalBlocker blocker(this);
  setEnabled(field != nullptr);
  const bool sized =
      field != nullptr && (field->DataType() == ftString || field->DataType() == ftWideString);
  // String fields with a positive size cap the input at that size; any other field gets 32767,
  // QLineEdit's default limit.
  setMaxLength(sized && field->Size() > 0 ? field->Size() : 32767);
  const QString text = field != nullptr ? EngineText(field->AsString()) : QString();
  // Setting the text only when it differs leaves the cursor in place when a reload brings back the
  // same value.
  if (text != this->text()) setText(text);
}

void TDBLineEdit::UserEdited(const QString& text) {
  // Emptied text clears the field to null rather than storing an empty string; a refused write
  // reloads the field's value over the edit.
  if (!link_.Write([&text](TField* field) {
        if (text.isEmpty())
          field->Clear();
        else
          field->SetAsString(ToEngineText(text));
      }))
    Load();
}

}  // namespace orv::app
