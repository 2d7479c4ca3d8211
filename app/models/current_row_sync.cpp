/*
 * Keeps a view's current row and a TDatasetTableModel's current record following each other in
 * both directions, over the view's selection model and the model's signals. The syncing_ flag
 * stops echoes: while a change from one side is being applied, the signal it raises on the other
 * side is ignored.
 */
#include "app/models/current_row_sync.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>

#include <algorithm>

#include "app/models/dataset_table_model.h"

namespace orv::app {

TCurrentRowSync::TCurrentRowSync(QAbstractItemView* view, TDatasetTableModel* model)
    : QObject(view), view_(view), model_(model) {
  connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { ViewRowChanged(current.row()); });
  connect(model, &TDatasetTableModel::currentRowChanged, this,
          [this](int row) { DatasetRowChanged(row); });
  connect(model, &QAbstractItemModel::modelReset, this,
          [this] { DatasetRowChanged(model_->CurrentRow()); });
  // Puts the view on the dataset's record at once, before any signal arrives.
  DatasetRowChanged(model->CurrentRow());
}

void TCurrentRowSync::ViewRowChanged(int row) {
  // A negative row comes from a cleared current index and does not move the dataset.
  if (syncing_ || row < 0) return;
  syncing_ = true;
  try {
    model_->SetCurrentRow(row);
  } catch (...) {
    // The flag is cleared before the error passes on, or every later change would be ignored.
    syncing_ = false;
    throw;
  }
  syncing_ = false;
}

void TCurrentRowSync::DatasetRowChanged(int row) {
  if (syncing_) return;
  syncing_ = true;
  QItemSelectionModel* selection = view_->selectionModel();
  if (row < 0) {
    selection->clearCurrentIndex();
  } else if (selection->currentIndex().row() != row) {
    const int column = std::max(selection->currentIndex().column(), 0);
    const QModelIndex index = model_->index(row, column);
    selection->setCurrentIndex(index,
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view_->scrollTo(index);
  }
  syncing_ = false;
}

}  // namespace orv::app
