/*
 * Binds one named field of a data source's dataset and forwards activation, layout and record
 * changes to the editor's on_change callback. Write wraps the editor's change in the dataset's
 * edit state and silences the callback meanwhile.
 */
#include "app/widgets/field_data_link.h"

#include "app/models/engine_text.h"
#include "platform/dataset.h"
#include "platform/field.h"

namespace orv::app {

void TFieldDataLink::SetFieldName(const QString& name) {
  field_name_ = name;
  Bind();
  Changed();
}

void TFieldDataLink::Bind() {
  TDataSet* dataset = Active() ? DataSet() : nullptr;
  // Rebinding on each activation and layout change keeps field_ from pointing at a field of a
  // closed dataset.
  field_ = dataset != nullptr && !field_name_.isEmpty()
               ? dataset->FindField(ToEngineText(field_name_))
               : nullptr;
}

void TFieldDataLink::Changed() {
  if (!writing_ && on_change) on_change();
}

void TFieldDataLink::ActiveChanged() {
  Bind();
  Changed();
}

void TFieldDataLink::LayoutChanged() {
  Bind();
  Changed();
}

void TFieldDataLink::RecordChanged(TField* field) {
  // A null field means the whole record changed; otherwise only changes of the bound field reach
  // the editor.
  if (field == nullptr || field == field_) Changed();
}

bool TFieldDataLink::Write(const std::function<void(TField*)>& write) {
  if (field_ == nullptr || ReadOnly()) return false;
  // Entering edit state re-reads the record; the editor keeps what the user just did.
  writing_ = true;
  try {
    if (!Edit()) {
      writing_ = false;
      return false;
    }
    write(field_);
  } catch (...) {
    writing_ = false;
    Changed();
    throw;
  }
  writing_ = false;
  return true;
}

}  // namespace orv::app
