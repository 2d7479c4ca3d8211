#pragma once

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "app/windows/card_entry.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QSpinBox;
class QTableView;

namespace orv {
class TOrvelTable;
}

namespace orv::app {

class TDM;
class TDatasetTableModel;
class TLookupComboBox;

// The main window: the models in a grid with their photographs, narrowed by the filter panel
// and ordered by the sort choice, with the actions on the current model.
class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  // settings_file: the ini file of the filter and sort settings (section "Main").
  TMainForm(TDM& dm, const QString& settings_file, QWidget* parent = nullptr);
  ~TMainForm() override;

  // Rebuilds the main query from the filter and sort controls and re-runs it.
  void ApplyFilter();
  // The key of the row of table whose name field holds name.
  int32_t FindReferenceId(const QString& name, TOrvelTable& table);
  // 0 view, 1 edit.
  void DisplayModel(int mode);
  void SetPriceMode(bool on) { price_mode_ = on; }
  bool PriceMode() const { return price_mode_; }
  // The main query's column for a sort item's caption; "(error)" for any other.
  static QString SortColumn(const QString& caption);

  void RestoreSettings();
  void SaveSettings();
  const QString& SettingsFile() const { return settings_file_; }

  QTableView* Grid() const { return grid_; }
  TDatasetTableModel* GridModel() const { return model_; }

  QGroupBox* gbFilter;
  QCheckBox *cbCarType, *cbColor, *cdState, *cbPC, *cbPM, *cbYC, *cbYM, *cbPrice;
  TLookupComboBox *lookCarType, *lookColor, *lookState, *lookPC, *lookPM;
  QSpinBox *lookYCStart, *lookYCEnd, *lookYMStart, *lookYMEnd;
  QDoubleSpinBox *cePriceStart, *cePriceEnd;
  QGroupBox* gbSort;
  QButtonGroup* gbSortItems;
  QAction *acModelBrowse, *acModelEdit, *acModelAdd, *acModelDelete, *acPrint, *acPriceView,
      *acChangePass, *acManual, *acAbout;

  // The sort choice: the index of the checked item, -1 for none.
  int SortIndex() const;
  void SetSortIndex(int index);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateFilterPanel();
  QWidget* CreateSortPanel();
  void CreateGrid();
  void CreateActions();
  void acModelDeleteExecute();
  void NotYetAvailable(const QString& what);
  TPriceModeQuery PriceModeQuery() const;

  TDM& dm_;
  QString settings_file_;
  bool price_mode_ = false;
  bool settings_saved_ = false;
  QTableView* grid_;
  TDatasetTableModel* model_;
};

}  // namespace orv::app
