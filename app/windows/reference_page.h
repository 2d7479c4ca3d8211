#pragma once

#include <QString>
#include <QWidget>

#include <vector>

class QGroupBox;
class QPushButton;
class QTableView;
class QTimer;

namespace orv {
class TDataSource;
class TOrvelTable;
}  // namespace orv

namespace orv::app {

class TDM;
class TDBLineEdit;
class TDatasetTableModel;

// The reference lists: a read-only grid per reference table and an edit box whose buttons add,
// rename and delete rows of the table whose grid was entered last. Row 1 of every list is
// fixed, and a row that models use is not deleted.
class TReferencePage : public QWidget {
  Q_OBJECT

 public:
  struct TReference {
    TOrvelTable* table;
    TDataSource* source;
    QString title;  // of the grid's box
    QString caption;
    QString name_field;
    QString key_field;
  };

  TReferencePage(TDM& dm, QWidget* parent = nullptr);
  ~TReferencePage() override;

  // The lists in the order of their grids: top row type, colour, condition; bottom row
  // catalogue number, real car's maker, model's maker.
  const std::vector<TReference>& References() const { return references_; }
  QTableView* Grid(int index) const { return grids_[size_t(index)]; }
  TDatasetTableModel* GridModel(int index) const { return models_[size_t(index)]; }
  // The list of the grid entered last; -1 before any.
  int Current() const { return current_; }

  // Entering grid index makes its list current.
  void DBGridEh1Enter(int index);
  // The buttons' states and the edit box, from the current list; run at every idle moment.
  void acCloseUpdate();
  void btAddClick();
  void btSaveClick();
  void btCancelClick();
  void btDeleteClick();
  // Moves grid index to the next row after the current one whose name holds text (ignoring
  // case), wrapping around; false when none does.
  bool FindInGrid(int index, const QString& text);

  QGroupBox* gbEdit;
  TDBLineEdit* deName;
  QPushButton *btAdd, *btCancel, *btDelete, *btSave;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* CreateGrid(int index);
  void AskFind(int index);

  TDM& dm_;
  std::vector<TReference> references_;
  std::vector<QTableView*> grids_;
  std::vector<TDatasetTableModel*> models_;
  int current_ = -1;
  TDataSource* bound_ = nullptr;
  QTimer* idle_;
};

}  // namespace orv::app
