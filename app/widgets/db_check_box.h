#pragma once

#include <QCheckBox>

#include "app/widgets/field_data_link.h"

namespace orv::app {

// A check box showing a boolean (or integer, non-zero ticked) field of the current record.
class TDBCheckBox : public QCheckBox {
  Q_OBJECT

 public:
  explicit TDBCheckBox(const QString& text = {}, QWidget* parent = nullptr);
  ~TDBCheckBox() override;

  void SetDataField(TDataSource* source, const QString& field_name);
  void SetReadOnly(bool read_only) { link_.SetReadOnly(read_only); }

 private:
  void Load();
  void UserToggled(bool checked);

  TFieldDataLink link_;
};

}  // namespace orv::app
