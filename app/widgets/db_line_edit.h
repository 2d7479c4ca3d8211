#pragma once

#include <QLineEdit>

#include "app/widgets/field_data_link.h"

namespace orv::app {

// A one-line text editor of a field of the current record; what the user types is written to
// the field as it is typed, limited to the field's size for string fields.
class TDBLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TDBLineEdit(QWidget* parent = nullptr);
  ~TDBLineEdit() override;

  void SetDataField(TDataSource* source, const QString& field_name);
  void SetReadOnly(bool read_only);

 private:
  void Load();
  void UserEdited(const QString& text);

  TFieldDataLink link_;
};

}  // namespace orv::app
