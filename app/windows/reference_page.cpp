/*
 * Builds the reference-lists page: one read-only grid per entry of references_, three to a row,
 * and one edit box whose line editor and four buttons act on the list whose grid was entered last
 * (current_). Focus entering a grid, seen through the event filter, sets current_ and calls
 * acCloseUpdate. acCloseUpdate also runs after every button click, and on a 100 ms timer that runs
 * only while the page is shown. It enables the buttons from the table's state, locks a row whose
 * key is 1, and rebinds the editor when the list changes. Delete first counts the Main rows that
 * use the key, through the shared temporary query, and refuses when there are any. The platform's
 * Find key on a grid asks for text and moves that grid's current row to the next match.
 */
#include "app/windows/reference_page.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeySequence>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "app/data/catalogue_sql.h"
#include "app/data/data_module.h"
#include "app/models/current_row_sync.h"
#include "app/models/dataset_table_model.h"
#include "app/models/engine_text.h"
#include "app/widgets/db_line_edit.h"
#include "app/windows/guarded_slot.h"
#include "engine/components/orvel_table.h"
#include "platform/data_source.h"
#include "platform/field.h"

namespace orv::app {

namespace {

// Milliseconds between idle refreshes of the buttons, since QTimer intervals are in milliseconds.
constexpr int kIdleInterval = 100;

}  // namespace

TReferencePage::TReferencePage(TDM& dm, QWidget* parent) : QWidget(parent), dm_(dm) {
  setObjectName("tsManual");
  // Each entry holds the table, its data source, the grid box's title, the caption of the list and
  // edit box, the name field and the key field. The position of an entry is the index used by the
  // grids, the models, the Find shortcut and current_.
  references_ = {
      {&dm.tbCarType, &dm.dsCarType, " Тип модели ", "Тип модели", "CarTypeName", "CarTypeID"},
      {&dm.tbColor, &dm.dsColor, " Цвет ", "Цвет", "ColorName", "ColorID"},
      {&dm.tbState, &dm.dsState, " Состояние ", "Состояние модели", "StateName", "StateID"},
      {&dm.tbNCatalog, &dm.dsNCatalog, " № по каталогу ", "Номер по каталогу", "NCatalogName",
       "NCatalogID"},
      {&dm.tbProducerCar, &dm.dsProducerCar, " Производитель оригинала ", "Производитель оригинала",
       "ProducerCarName", "ProducerCarID"},
      {&dm.tbProducerModel, &dm.dsProducerModel, " Производитель модели ", "Производитель модели",
       "ProducerModelName", "ProducerModelID"},
  };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* grids = new QGridLayout;
  // Index i goes to row i / 3, column i % 3; for example, entry 4 lands at row 1, column 1.
  // CreateGrid appends to grids_ and models_, so it must be called in index order for their
  // indices to match references_.
  for (int i = 0; i < int(references_.size()); ++i) grids->addWidget(CreateGrid(i), i / 3, i % 3);
  layout->addLayout(grids, 1);

  gbEdit = new QGroupBox(QStringLiteral("(нет)"), this);
  gbEdit->setObjectName("gbEdit");
  auto* edit_layout = new QHBoxLayout(gbEdit);
  deName = new TDBLineEdit(gbEdit);
  deName->setObjectName("deName");
  edit_layout->addWidget(deName, 1);
  // Every button starts disabled until acCloseUpdate enables it. A click runs its handler and then
  // acCloseUpdate, so the buttons reflect the table's new state at once instead of at the next
  // timer tick.
  auto button = [&](QPushButton*& target, const char* name, const QString& caption,
                    void (TReferencePage::*click)()) {
    target = new QPushButton(caption, gbEdit);
    target->setObjectName(name);
    target->setEnabled(false);
    edit_layout->addWidget(target);
    connect(target, &QPushButton::clicked, this, GuardedSlot([this, click] {
              (this->*click)();
              acCloseUpdate();
            }));
  };
  button(btAdd, "btAdd", QStringLiteral("Добавить"), &TReferencePage::btAddClick);
  button(btCancel, "btCancel", QStringLiteral("Отменить"), &TReferencePage::btCancelClick);
  button(btDelete, "btDelete", QStringLiteral("Удалить"), &TReferencePage::btDeleteClick);
  button(btSave, "btSave", QStringLiteral("Сохранить"), &TReferencePage::btSaveClick);
  layout->addWidget(gbEdit);

  // The framework's idle-time update of the actions, which Qt has no counterpart of.
  idle_ = new QTimer(this);
  // The timer is only configured here: showEvent starts it and hideEvent stops it, so a hidden
  // page does not refresh.
  idle_->setInterval(kIdleInterval);
  connect(idle_, &QTimer::timeout, this, GuardedSlot([this] { acCloseUpdate(); }));
}

TReferencePage::~TReferencePage() {
  idle_->stop();
}

// Builds the titled box around grid index, a view over a one-column model of the reference's name
// field bound to its data source. The view and model are stored at the same index as the
// reference.
QWidget* TReferencePage::CreateGrid(int index) {
  const TReference& reference = references_[size_t(index)];
  auto* box = new QGroupBox(reference.title, this);
  auto* box_layout = new QVBoxLayout(box);
  box_layout->setContentsMargins(2, 2, 2, 2);
  auto* model = new TDatasetTableModel(this);
  model->AddColumn(reference.name_field, reference.caption);
  model->SetDataSource(reference.source);
  auto* grid = new QTableView(box);
  grid->setObjectName(QStringLiteral("grid%1").arg(reference.table->Name().c_str()));
  grid->setModel(model);
  // The grid never edits and selects one whole row; names change only through deName in the edit
  // box.
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->verticalHeader()->hide();
  grid->horizontalHeader()->hide();
  grid->horizontalHeader()->setStretchLastSection(true);
  // Row height is the font's line height plus 4 pixels of padding.
  grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 4);
  // Typing in the grid searches its names incrementally (the view's keyboard search).
  new TCurrentRowSync(grid, model);
  // Lets eventFilter see this grid's focus-in events.
  grid->installEventFilter(this);
  auto* find = new QShortcut(QKeySequence::Find, grid);
  // Fires only while this grid has focus; the captured index makes the search act on that grid
  // alone.
  find->setContext(Qt::WidgetShortcut);
  connect(find, &QShortcut::activated, this, GuardedSlot([this, index] { AskFind(index); }));
  box_layout->addWidget(grid);
  grids_.push_back(grid);
  models_.push_back(model);
  return box;
}

// The event is never consumed; after noting the entry, the base class decides as usual.
bool TReferencePage::eventFilter(QObject* watched, QEvent* event) {
  // Focus coming back from another window or a closed box is no entering of the grid.
  const auto entered = [event] {
    if (event->type() != QEvent::FocusIn) return false;
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
  };
  if (entered()) {
    // Finds the index of the watched grid; only the grids in grids_ can make a list current.
    for (size_t i = 0; i < grids_.size(); ++i)
      if (watched == grids_[i]) GuardedSlot([this, i] { DBGridEh1Enter(int(i)); })();
  }
  return QWidget::eventFilter(watched, event);
}

void TReferencePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The timer runs only from show to hide.
  idle_->start();
}

void TReferencePage::hideEvent(QHideEvent* event) {
  idle_->stop();
  QWidget::hideEvent(event);
}

// Refreshes immediately so the edit box shows the new list without waiting for the timer.
void TReferencePage::DBGridEh1Enter(int index) {
  current_ = index;
  acCloseUpdate();
}

void TReferencePage::acCloseUpdate() {
  // Before any grid has been entered there is no list, and the buttons keep their initial disabled
  // state.
  if (current_ < 0) return;
  const TReference& reference = references_[size_t(current_)];
  TOrvelTable& table = *reference.table;
  const bool editing = table.State() == dsEdit || table.State() == dsInsert;
  // A row is fixed when the table is open, not empty and not inserting, and its key is 1. Insert
  // is excluded so that an appended row can always be saved or cancelled. For example, key 1 while
  // browsing disables all four buttons; key 5 in edit enables only Save and Cancel.
  const bool fixed = table.Active() && !table.IsEmpty() && table.State() != dsInsert &&
                     table.FieldByName(ToEngineText(reference.key_field))->AsInteger() == 1;
  btSave->setEnabled(!fixed && editing);
  btCancel->setEnabled(!fixed && editing);
  btAdd->setEnabled(!fixed && !editing);
  btDelete->setEnabled(!fixed && !editing);
  gbEdit->setTitle(reference.caption);
  // Rebinding the editor re-reads it, which would lose what the user is typing.
  if (bound_ != reference.source) {
    deName->SetDataField(reference.source, reference.name_field);
    bound_ = reference.source;
  }
  // With every button locked, a name typed into row 1 could be neither saved nor cancelled,
  // and the next move in the grid would post it.
  if (deName->isReadOnly() != fixed) deName->SetReadOnly(fixed);
}

// Append, Post and Cancel act on the current list's table; acCloseUpdate, run after each click,
// then switches the buttons between the browse and edit sets.
void TReferencePage::btAddClick() {
  if (current_ < 0) return;
  references_[size_t(current_)].table->Append();
}

void TReferencePage::btSaveClick() {
  if (current_ < 0) return;
  references_[size_t(current_)].table->Post();
}

void TReferencePage::btCancelClick() {
  if (current_ < 0) return;
  references_[size_t(current_)].table->Cancel();
}

void TReferencePage::btDeleteClick() {
  if (current_ < 0) return;
  const TReference& reference = references_[size_t(current_)];
  TOrvelTable& table = *reference.table;
  // An empty or closed table has no current key to delete.
  if (!table.Active() || table.IsEmpty()) return;
  const int32_t key = table.FieldByName(ToEngineText(reference.key_field))->AsInteger();
  // qrTemp is shared with other code, so it is closed before its SQL is replaced and closed again
  // after reading the count.
  TOrvelQuery& query = dm_.qrTemp;
  query.Close();
  SetQueryText(query.SQL(), {"Select Count(*) as KolVo From Main",
                             fmt::format("where {} = {}", ToEngineText(reference.key_field), key)});
  query.Open();
  int32_t count = 0;
  // When reading the count fails, the query is still closed before the exception goes on, so it is
  // not left open for its next user.
  try {
    count = query.FieldByName("KolVo")->AsInteger();
  } catch (...) {
    query.Close();
    throw;
  }
  query.Close();
  const QString title = QApplication::applicationDisplayName();
  // A key used by any Main row is reported with its use count, and nothing is deleted.
  if (count > 0) {
    const QString name =
        EngineText(table.FieldByName(ToEngineText(reference.name_field))->AsString());
    QMessageBox::information(
        this, title,
        QStringLiteral("Запись '%1' из справочника '%2' используются %3 раз в гланой таблице")
            .arg(name, reference.caption)
            .arg(count));
    return;
  }
  // No is the default button, so pressing Enter does not delete.
  const auto answer =
      QMessageBox::warning(this, title, QStringLiteral("Удалить текущую запись из справочника?"),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer == QMessageBox::Yes) table.Delete();
}

bool TReferencePage::FindInGrid(int index, const QString& text) {
  TDatasetTableModel* model = models_[size_t(index)];
  const int rows = model->rowCount();
  // An empty list or empty text finds nothing and leaves the current row as it is.
  if (rows == 0 || text.isEmpty()) return false;
  // The scan starts just after the current row and wraps, checking the current row last, so a
  // repeated Find moves on to the next match. Example: with 5 rows and current row 3, the order is
  // 4, 0, 1, 2, 3. With no current row (-1), start is 0 and row 1 is checked first.
  const int start = std::max(model->CurrentRow(), 0);
  for (int step = 1; step <= rows; ++step) {
    const int row = (start + step) % rows;
    // Only column 0, the name, is compared, as a case-insensitive substring.
    if (model->data(model->index(row, 0)).toString().contains(text, Qt::CaseInsensitive)) {
      model->SetCurrentRow(row);
      return true;
    }
  }
  return false;
}

void TReferencePage::AskFind(int index) {
  bool ok = false;
  const QString text = QInputDialog::getText(this, QStringLiteral("Поиск"),
                                             QStringLiteral("Найти:"), QLineEdit::Normal, {}, &ok);
  // A cancelled dialog does nothing. Confirming empty text reports "not found", because FindInGrid
  // rejects empty text.
  if (ok && !FindInGrid(index, text))
    QMessageBox::information(this, QApplication::applicationDisplayName(),
                             QStringLiteral("Не найдено: %1").arg(text));
}

}  // namespace orv::app
