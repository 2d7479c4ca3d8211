/*
 * Builds the catalogue's main window: a filter panel of check boxes with lookup lists and year
 * ranges, a group of sort radio buttons, and a grid of the main query with a thumbnail column.
 * Changes of the connected filter and sort controls run ApplyFilter, which turns the checked
 * conditions into Where and Order By text and reruns the query through the data module. Actions
 * open model cards, delete a model or handle prices, each through GuardedSlot. Control states are
 * read from an INI file on a show made by the program and written back on close or, failing that,
 * on destruction.
 */
#include "app/windows/main_form.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <stdexcept>

#include "app/data/catalogue_schema.h"
#include "app/data/catalogue_sql.h"
#include "app/data/data_module.h"
#include "app/models/current_row_sync.h"
#include "app/models/dataset_table_model.h"
#include "app/models/engine_text.h"
#include "app/widgets/blob_image_delegate.h"
#include "app/widgets/lookup_combo_box.h"
#include "app/windows/card_entry.h"
#include "app/windows/guarded_slot.h"
#include "app/windows/price_actions.h"
#include "engine/components/orvel_table.h"

namespace orv::app {

namespace {

// Thumbnail width in pixels, shared by the model's thumbnails, the picture delegate, the first
// column's width and the row height.
constexpr int kThumbnailWidth = 96;

// The order of these captions gives the radio buttons' ids and matches SortColumn's column array
// entry for entry.
const QStringList& SortCaptions() {
  static const QStringList captions = {"Название модели",
                                       "Тип",
                                       "Цвет",
                                       "Состояние",
                                       "Производитель оригинала",
                                       "Производитель модели",
                                       "№ по каталогу",
                                       "Год выпуска оригинала",
                                       "Год выпуска модели"};
  return captions;
}

QSpinBox* YearEditor(QWidget* parent) {
  auto* editor = new QSpinBox(parent);
  editor->setRange(0, 9999);
  // 2000 is the starting value until saved settings are applied.
  editor->setValue(2000);
  return editor;
}

}  // namespace

TMainForm::TMainForm(TDM& dm, const QString& settings_file, QWidget* parent)
    : QMainWindow(parent), dm_(dm), settings_file_(settings_file) {
  setWindowTitle(QStringLiteral("Каталог моделей (версия 1.0)"));
  setObjectName("MainForm");

  // The splitter holds the filter panel on the left and, on the right, the sort panel above the
  // grid; stretch factor 1 gives spare width to the right side.
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  CreateFilterPanel();
  splitter->addWidget(gbFilter);
  auto* right = new QWidget(splitter);
  auto* right_layout = new QVBoxLayout(right);
  right_layout->setContentsMargins(0, 0, 0, 0);
  right_layout->addWidget(CreateSortPanel());
  CreateGrid();
  right_layout->addWidget(grid_, 1);
  // The information panel has no behaviour and stays hidden.
  auto* info = new QListWidget(right);
  for (const char* caption : {"Название модели", "Производитель"}) {
    auto* item = new QListWidgetItem(QString::fromUtf8(caption), info);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  info->hide();
  right_layout->addWidget(info);
  splitter->addWidget(right);
  splitter->setStretchFactor(1, 1);
  setCentralWidget(splitter);
  CreateActions();

  resize(1000, 680);
  if (const QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    // Moves the window so its centre meets the centre of the screen's available area.
    move(area.center() - rect().center());
  }
}

TMainForm::~TMainForm() {
  // A close has already saved the settings; only a window destroyed without closing saves here.
  if (!settings_saved_) {
    try {
      SaveSettings();
    } catch (...) {
      // Nothing can report a failure this late; the next close writes the file again.
    }
  }
}

void TMainForm::CreateFilterPanel() {
  gbFilter = new QGroupBox(QStringLiteral(" Фильтрация по... "), this);
  gbFilter->setObjectName("gbFilter");
  auto* layout = new QGridLayout(gbFilter);
  int row = 0;
  // Each reference filter takes two grid rows, its check box and then the drop-down of that
  // table's names, both spanning the four columns.
  auto add_lookup = [&](QCheckBox*& check, const char* check_name, const QString& caption,
                        TLookupComboBox*& look, const char* look_name, TDataSource& source,
                        const char* field) {
    check = new QCheckBox(caption, gbFilter);
    check->setObjectName(check_name);
    look = new TLookupComboBox(gbFilter);
    look->setObjectName(look_name);
    look->SetListSource(&source, field);
    layout->addWidget(check, row++, 0, 1, 4);
    layout->addWidget(look, row++, 0, 1, 4);
  };
  add_lookup(cbCarType, "cbCarType", "Тип", lookCarType, "lookCarType", dm_.dsCarType,
             "CARTYPENAME");
  add_lookup(cbColor, "cbColor", "Цвет", lookColor, "lookColor", dm_.dsColor, "COLORNAME");
  add_lookup(cdState, "cdState", "Состояние", lookState, "lookState", dm_.dsState, "STATENAME");
  add_lookup(cbPC, "cbPC", "Производитель оригинала", lookPC, "lookPC", dm_.dsProducerCar,
             "PRODUCERCARNAME");
  add_lookup(cbPM, "cbPM", "Производиетль модели", lookPM, "lookPM", dm_.dsProducerModel,
             "PRODUCERMODELNAME");

  // Each year filter takes a check box row and then a row of "с" start and "по" end spin boxes.
  auto add_years = [&](QCheckBox*& check, const char* check_name, const QString& caption,
                       QSpinBox*& start, const char* start_name, QSpinBox*& end,
                       const char* end_name) {
    check = new QCheckBox(caption, gbFilter);
    check->setObjectName(check_name);
    start = YearEditor(gbFilter);
    start->setObjectName(start_name);
    end = YearEditor(gbFilter);
    end->setObjectName(end_name);
    layout->addWidget(check, row++, 0, 1, 4);
    layout->addWidget(new QLabel(QStringLiteral("с"), gbFilter), row, 0);
    layout->addWidget(start, row, 1);
    layout->addWidget(new QLabel(QStringLiteral("по"), gbFilter), row, 2);
    layout->addWidget(end, row++, 3);
  };
  add_years(cbYC, "cbYC", "Год выпуска оригинала", lookYCStart, "lookYCStart", lookYCEnd,
            "lookYCEnd");
  add_years(cbYM, "cbYM", "Год выпуска модели", lookYMStart, "lookYMStart", lookYMEnd, "lookYMEnd");

  // The price filter is kept for its stored setting; it takes no part in filtering.
  cbPrice = new QCheckBox(QStringLiteral("Цена"), gbFilter);
  cbPrice->setObjectName("cbPrice");
  cePriceStart = new QDoubleSpinBox(gbFilter);
  cePriceEnd = new QDoubleSpinBox(gbFilter);
  for (QWidget* hidden : {static_cast<QWidget*>(cbPrice), static_cast<QWidget*>(cePriceStart),
                          static_cast<QWidget*>(cePriceEnd)}) {
    layout->addWidget(hidden, row++, 0, 1, 4);
    hidden->hide();
  }
  // Stretch on the row after the last control keeps the controls packed at the top.
  layout->setRowStretch(row, 1);

  // Toggling any filter check box reruns the query with the new conditions.
  for (QCheckBox* check : {cbCarType, cbColor, cdState, cbPC, cbPM, cbYC, cbYM})
    connect(check, &QCheckBox::toggled, this, GuardedSlot([this] { ApplyFilter(); }));
  // Only these two drop-downs rerun the query on a new choice; the others' choices take effect at
  // the next run.
  for (TLookupComboBox* look : {lookCarType, lookState})
    connect(look, &TLookupComboBox::editValueChanged, this, GuardedSlot([this] { ApplyFilter(); }));
}

QWidget* TMainForm::CreateSortPanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName("PanelTop");
  auto* panel_layout = new QVBoxLayout(panel);
  panel_layout->setContentsMargins(0, 0, 0, 0);
  gbSort = new QGroupBox(QStringLiteral(" Сортировать по ... "), panel);
  gbSort->setObjectName("gbSort");
  panel_layout->addWidget(gbSort);
  auto* layout = new QGridLayout(gbSort);
  gbSortItems = new QButtonGroup(gbSort);
  const QStringList& captions = SortCaptions();
  // Splits the captions over three columns; with nine captions per_column is 3, so caption 4 lands
  // in row 1, column 1.
  const int per_column = (int(captions.size()) + 2) / 3;
  for (int i = 0; i < captions.size(); ++i) {
    auto* button = new QRadioButton(captions[i], gbSort);
    gbSortItems->addButton(button, i);
    layout->addWidget(button, i % per_column, i / per_column);
  }
  // idToggled also fires for the button being unchecked; reacting only to the checked one runs the
  // query once per change.
  connect(gbSortItems, &QButtonGroup::idToggled, this, [this](int, bool checked) {
    if (checked) GuardedSlot([this] { ApplyFilter(); })();
  });
  return panel;
}

void TMainForm::CreateGrid() {
  model_ = new TDatasetTableModel(this);
  model_->AddColumn("Foto", QStringLiteral("Фото"), kThumbnailWidth);
  model_->AddColumn("ModelName", QStringLiteral("Наименование"));
  model_->AddColumn("CarYear", QStringLiteral("Год"));
  model_->AddColumn("NCatalogName", QStringLiteral("№ по каталогу"));
  model_->AddColumn("StateName", QStringLiteral("Состояние"));
  model_->SetPictureColumn(0);
  model_->Thumbnails().SetWidth(kThumbnailWidth);
  model_->SetDataSource(&dm_.dsMain);

  grid_ = new QTableView(this);
  grid_->setObjectName("gridMain");
  grid_->setModel(model_);
  // The delegate is parented to the grid, which deletes it.
  grid_->setItemDelegateForColumn(0, new TBlobImageDelegate(kThumbnailWidth, grid_));
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setSortingEnabled(false);
  grid_->setWordWrap(false);
  grid_->verticalHeader()->hide();
  // One height for every row, fitted to a photograph, so no row is measured before it is seen.
  grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // With width 96 every row is 78 pixels high: the 72-pixel 4:3 thumbnail plus padding.
  grid_->verticalHeader()->setDefaultSectionSize(kThumbnailWidth * 3 / 4 + 6);
  QHeaderView* header = grid_->horizontalHeader();
  header->setSectionsMovable(false);
  header->setSectionResizeMode(QHeaderView::Fixed);
  // Every column keeps its set width except the name column, which takes the remaining space.
  header->setSectionResizeMode(1, QHeaderView::Stretch);
  const QFontMetrics metrics(font());
  grid_->setColumnWidth(0, kThumbnailWidth + 8);
  // Widths follow the window font, fitted to a five-digit year, the catalogue caption and a long
  // state name.
  grid_->setColumnWidth(2, metrics.horizontalAdvance(QStringLiteral("00000")) + 16);
  grid_->setColumnWidth(3, metrics.horizontalAdvance(QStringLiteral("№ по каталогу")) + 24);
  grid_->setColumnWidth(4, metrics.horizontalAdvance(QStringLiteral("Удовлетворительное")) + 16);
  new TCurrentRowSync(grid_, model_);
  connect(grid_, &QTableView::doubleClicked, this, GuardedSlot([this] { DisplayModel(0); }));
}

void TMainForm::CreateActions() {
  // Each action is added to the window itself so its shortcut works without the menu being open.
  auto make = [this](const char* name, const QString& caption, const QKeySequence& shortcut) {
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    action->setShortcut(shortcut);
    addAction(action);
    return action;
  };
  acModelBrowse = make("acModelBrowse", "Просмотреть модель", QKeySequence("Ctrl+B"));
  acModelEdit = make("acModelEdit", "Редактировать модель", QKeySequence("Ctrl+E"));
  acModelAdd = make("acModelAdd", "Добавить модель", QKeySequence("Ctrl+N"));
  acModelDelete = make("acModelDelete", "Удалить модель", QKeySequence("Ctrl+D"));
  acPrint = make("acPrint", "Печать", QKeySequence("Ctrl+P"));
  acPriceView = make("acPriceView", "Показать цену", {});
  acChangePass = make("acChangePass", "Сменить пароль", {});
  acManual = make("acManual", "Справочники", {});
  acAbout = make("acAbout", "О программе ...", {});
  acChangePass->setEnabled(false);

  connect(acModelBrowse, &QAction::triggered, this, GuardedSlot([this] { DisplayModel(0); }));
  connect(acModelEdit, &QAction::triggered, this, GuardedSlot([this] { DisplayModel(1); }));
  connect(acModelAdd, &QAction::triggered, this,
          GuardedSlot([this] { AddModelCard(dm_, PriceModeQuery(), this); }));
  connect(acModelDelete, &QAction::triggered, this,
          GuardedSlot([this] { acModelDeleteExecute(); }));
  connect(acPrint, &QAction::triggered, this,
          GuardedSlot([this] { NotYetAvailable(QStringLiteral("Печать карточки модели")); }));
  connect(acPriceView, &QAction::triggered, this,
          GuardedSlot([this] { acPriceViewExecute(dm_, *this); }));
  connect(acChangePass, &QAction::triggered, this,
          GuardedSlot([this] { acChangePassExecute(dm_, *this); }));
  connect(acManual, &QAction::triggered, this,
          GuardedSlot([this] { ShowReferencePage(dm_, this); }));

  QMenu* model_menu = menuBar()->addMenu(QStringLiteral("Модель"));
  model_menu->addAction(acModelBrowse);
  model_menu->addAction(acModelEdit);
  model_menu->addAction(acModelAdd);
  model_menu->addAction(acModelDelete);
  model_menu->addSeparator();
  model_menu->addAction(acPrint);
  QMenu* price_menu = menuBar()->addMenu(QStringLiteral("Цена"));
  price_menu->addAction(acPriceView);
  price_menu->addAction(acChangePass);
  menuBar()->addAction(acManual);
  menuBar()->addAction(acAbout);
  // The about action stays in the menu bar but hidden.
  acAbout->setVisible(false);
}

// Maps a sort caption to the SQL column it sorts by through the caption's index; an unknown
// caption gives "(error)".
QString TMainForm::SortColumn(const QString& caption) {
  static const char* const columns[] = {
      "M.ModelName",          "T.CarTypeName",   "C.ColorName", "S.StateName", "PC.ProducerCarName",
      "PM.ProducerModelName", "NC.NCatalogName", "M.CarYear",   "M.ModelYear"};
  const int index = int(SortCaptions().indexOf(caption));
  return index < 0 ? QStringLiteral("(error)") : QString::fromLatin1(columns[index]);
}

int TMainForm::SortIndex() const {
  // -1 when no sort button is checked.
  return gbSortItems->checkedId();
}

void TMainForm::SetSortIndex(int index) {
  // An id with no button, such as a stored -1, unchecks the current button instead.
  QAbstractButton* button = gbSortItems->button(index);
  if (button != nullptr) {
    button->setChecked(true);
    return;
  }
  // An exclusive group keeps one item checked; "none" needs the rule lifted for a moment.
  QAbstractButton* checked = gbSortItems->checkedButton();
  if (checked == nullptr) return;
  gbSortItems->setExclusive(false);
  checked->setChecked(false);
  gbSortItems->setExclusive(true);
}

// Resolves a shown name to the integer key of its row in a reference table, looking up by the
// schema's second field and returning the first.
int32_t TMainForm::FindReferenceId(const QString& name, TOrvelTable& table) {
  // The stored table keeps its key after the name, so the two are taken by name.
  const TSchemaTable* spec = FindCatalogueTable(table.TableName());
  if (spec == nullptr || !spec->reference)
    throw std::logic_error("TMainForm.FindReferenceId - not a reference table: " + table.Name());
  const Variant key =
      table.Lookup(spec->fields[1].name, Variant(ToEngineText(name)), spec->fields[0].name);
  // A name with no matching row raises an error naming the table and the name.
  if (key.IsNull() || key.IsEmpty()) {
    throw std::runtime_error(
        ToEngineText(QStringLiteral("Идентификатор не найден. Набор - %1, искомое имя - %2")
                         .arg(QString::fromStdString(table.Name()), name)));
  }
  return key.AsInteger();
}

// Builds the main query's filter and sort from the controls. Each checked condition is appended as
// " (...) and" and the trailing " and" is cut at the end; for example, only the original-year
// filter checked with start 1960 and end 0 gives "Where  (CarYear >= 1960)".
void TMainForm::ApplyFilter() {
  std::string condition;
  struct TReferenceFilter {
    QCheckBox* check;
    TLookupComboBox* look;
    TOrvelTable& table;
    const char* term;
  };
  const TReferenceFilter filters[] = {
      {cbCarType, lookCarType, dm_.tbCarType, " (CarTypeID = {}) and"},
      {cbColor, lookColor, dm_.tbColor, " (ColorID = {}) and"},
      {cdState, lookState, dm_.tbState, " (StateID = {}) and"},
      {cbPC, lookPC, dm_.tbProducerCar, " (ProducerCarID = {}) and"},
      {cbPM, lookPM, dm_.tbProducerModel, " (ProducerModelID = {}) and"},
  };
  for (const TReferenceFilter& filter : filters) {
    if (!filter.check->isChecked()) continue;
    const int32_t key = FindReferenceId(filter.look->EditValue(), filter.table);
    // A key of zero or less adds no condition.
    if (key > 0) condition += fmt::format(fmt::runtime(filter.term), key);
  }
  auto years = [&](QCheckBox* check, QSpinBox* start, QSpinBox* end, const char* column) {
    if (!check->isChecked()) return;
    // A year of 0 means no bound on that side.
    if (start->value() > 0) condition += fmt::format(" ({} >= {}) and", column, start->value());
    if (end->value() > 0) condition += fmt::format(" ({} <= {}) and", column, end->value());
  };
  years(cbYC, lookYCStart, lookYCEnd, "CarYear");
  years(cbYM, lookYMStart, lookYMEnd, "ModelYear");
  // substr drops the last four characters, the " and" of the final term.
  if (!condition.empty()) condition = "Where " + condition.substr(0, condition.size() - 4);

  std::string order;
  // With no sort button checked the query has no Order By.
  if (QAbstractButton* item = gbSortItems->checkedButton())
    order = "Order By " + SortColumn(item->text()).toStdString();

  // The select, the where text and the order text are passed as three parts; empty parts mean no
  // filter or no sort.
  dm_.RunMainQuery({MainSelect(), condition, order});
}

void TMainForm::DisplayModel(int mode) {
  // No current grid row opens no card.
  if (model_->CurrentRow() < 0) return;
  DisplayModelCard(dm_, PriceModeQuery(), mode, this);
}

TPriceModeQuery TMainForm::PriceModeQuery() const {
  // Asked on every use, so open cards follow prices being shown or hidden.
  return [this] { return price_mode_; };
}

void TMainForm::NotYetAvailable(const QString& what) {
  QMessageBox::information(this, QApplication::applicationDisplayName(),
                           QStringLiteral("%1 пока недоступно в этой версии программы.").arg(what));
}

// Deletes the current model after confirmation, refreshes, and selects the same row number clamped
// to the last row; for example, deleting row 5 of 6 leaves 5 rows and selects row 4.
void TMainForm::acModelDeleteExecute() {
  const int row = model_->CurrentRow();
  if (row < 0) return;
  const auto answer = QMessageBox::warning(this, QApplication::applicationDisplayName(),
                                           QStringLiteral("Удалить текущую модель из БД?"),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  // No is the default button, so pressing Enter keeps the model.
  if (answer != QMessageBox::Yes) return;
  dm_.DeleteModel(dm_.qrMain.FieldByName("Id")->AsInteger());
  dm_.prRefr();
  const int count = model_->rowCount();
  if (count > 0) model_->SetCurrentRow(std::min(row, count - 1));
}

// Reads saved control states from the INI file's Main group; a key missing from the file leaves
// its control as it is. Signals of the filter controls and the sort group are blocked meanwhile,
// so restoring does not run the query once per control.
void TMainForm::RestoreSettings() {
  QSettings settings(settings_file_, QSettings::IniFormat);
  settings.beginGroup("Main");
  const QList<QWidget*> controls = gbFilter->findChildren<QWidget*>();
  for (QWidget* control : controls) control->blockSignals(true);
  gbSortItems->blockSignals(true);
  auto check = [&](QCheckBox* box) {
    // Keys take the form "gbFilter.cbColor.<P>.Checked", built from each control's objectName, so
    // renaming an object loses its stored value.
    const QString key = QStringLiteral("gbFilter.%1.<P>.Checked").arg(box->objectName());
    if (settings.contains(key)) box->setChecked(settings.value(key).toBool());
  };
  auto look = [&](TLookupComboBox* box) {
    const QString key = QStringLiteral("gbFilter.%1.<P>.EditValue").arg(box->objectName());
    if (settings.contains(key)) box->SetEditValue(settings.value(key).toString());
  };
  auto year = [&](QSpinBox* box) {
    const QString key = QStringLiteral("gbFilter.%1.<P>.Value").arg(box->objectName());
    if (settings.contains(key)) box->setValue(settings.value(key).toInt());
  };
  // These lists match those in SaveSettings, so each stored key is read back into the control that
  // wrote it.
  for (QCheckBox* box : {cbCarType, cbColor, cbPM, cbPrice, cbYC, cbYM, cdState}) check(box);
  for (TLookupComboBox* box : {lookCarType, lookColor, lookPC, lookPM}) look(box);
  for (QSpinBox* box : {lookYCEnd, lookYCStart, lookYMEnd, lookYMStart}) year(box);
  const QString sort_key = QStringLiteral("PanelTop.gbSort.<P>.ItemIndex");
  if (settings.contains(sort_key)) SetSortIndex(settings.value(sort_key).toInt());
  for (QWidget* control : controls) control->blockSignals(false);
  gbSortItems->blockSignals(false);
  // The controls changed silently; one run of the query stands for all their change events.
  ApplyFilter();
}

void TMainForm::SaveSettings() {
  QSettings settings(settings_file_, QSettings::IniFormat);
  settings.beginGroup("Main");
  for (QCheckBox* box : {cbCarType, cbColor, cbPM, cbPrice, cbYC, cbYM, cdState})
    settings.setValue(QStringLiteral("gbFilter.%1.<P>.Checked").arg(box->objectName()),
                      box->isChecked());
  for (TLookupComboBox* box : {lookCarType, lookColor, lookPC, lookPM})
    settings.setValue(QStringLiteral("gbFilter.%1.<P>.EditValue").arg(box->objectName()),
                      box->EditValue());
  for (QSpinBox* box : {lookYCEnd, lookYCStart, lookYMEnd, lookYMStart})
    settings.setValue(QStringLiteral("gbFilter.%1.<P>.Value").arg(box->objectName()), box->value());
  // -1 is stored when no sort is chosen, and restoring it clears the choice.
  settings.setValue("PanelTop.gbSort.<P>.ItemIndex", SortIndex());
  settings.endGroup();
  settings.sync();
  // Tells the destructor the file is already written.
  settings_saved_ = true;
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A spontaneous show comes from the window system, such as un-minimising; only shows made by the
  // program restore settings, and GuardedSlot reports a failing query instead of letting it leave
  // showEvent.
  if (!event->spontaneous()) GuardedSlot([this] { RestoreSettings(); })();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Each close writes the settings and marks them saved.
  SaveSettings();
  QMainWindow::closeEvent(event);
}

}  // namespace orv::app
