#pragma once

#include <QString>

#include <functional>

#include "platform/data_link.h"

namespace orv {
class TField;
}

namespace orv::app {

// The link of one editor to one field of a data source's dataset. The editor hears every change
// of the record or the field through on_change, and writes the user's value with Write, which
// first puts the dataset in edit state (the data source's AutoEdit).
class TFieldDataLink : public TDataLink {
 public:
  void SetFieldName(const QString& name);
  const QString& FieldName() const { return field_name_; }
  // The bound field of the open dataset; nullptr when closed or not found.
  TField* Field() const { return field_; }
  // Writes through write(field) when the dataset can be edited; false when it cannot.
  bool Write(const std::function<void(TField*)>& write);

  std::function<void()> on_change;

 protected:
  void ActiveChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  void Bind();
  void Changed();

  QString field_name_;
  TField* field_ = nullptr;
  bool writing_ = false;
};

}  // namespace orv::app
