#pragma once

#include <QObject>

class QAbstractItemView;

namespace orv::app {

class TDatasetTableModel;

// Keeps a view's current row and its model's dataset record together: choosing a row moves the
// dataset, and moving the dataset (by code or another control) moves the view.
class TCurrentRowSync : public QObject {
  Q_OBJECT

 public:
  // The view must already show model; the helper lives as the view's child.
  TCurrentRowSync(QAbstractItemView* view, TDatasetTableModel* model);

 private:
  void ViewRowChanged(int row);
  void DatasetRowChanged(int row);

  QAbstractItemView* view_;
  TDatasetTableModel* model_;
  bool syncing_ = false;
};

}  // namespace orv::app
