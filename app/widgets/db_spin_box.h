#pragma once

#include <QSpinBox>

#include "app/widgets/field_data_link.h"

namespace orv::app {

// A spin editor of an integer field of the current record.
class TDBSpinBox : public QSpinBox {
  Q_OBJECT

 public:
  explicit TDBSpinBox(QWidget* parent = nullptr);
  ~TDBSpinBox() override;

  void SetDataField(TDataSource* source, const QString& field_name);
  void SetReadOnly(bool read_only);

 private:
  void Load();
  void UserChanged(int value);

  TFieldDataLink link_;
};

}  // namespace orv::app
