#pragma once

#include <QComboBox>
#include <QString>

#include <memory>

namespace orv {
class TDataSource;
}

namespace orv::app {

// A fixed-list drop-down of one name field of a table, sorted ascending. Its edit value is the
// name shown, and "(нет)" until a name is chosen; the list follows the table's changes.
class TLookupComboBox : public QComboBox {
  Q_OBJECT

 public:
  static const QString& NoneText();

  explicit TLookupComboBox(QWidget* parent = nullptr);
  ~TLookupComboBox() override;

  void SetListSource(TDataSource* source, const QString& list_field);
  // Re-reads the names, keeping the chosen one when it is still there.
  void Reload();

  QString EditValue() const;
  // A name not in the list leaves nothing chosen ("(нет)").
  void SetEditValue(const QString& value);

  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only);

 signals:
  void editValueChanged(const QString& value);

 protected:
  void showPopup() override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  class TLink;

  std::unique_ptr<TLink> link_;
  QString list_field_;
  bool read_only_ = false;
  bool loading_ = false;
};

}  // namespace orv::app
