#pragma once

#include <QStyledItemDelegate>

namespace orv::app {

// Draws a cell's decoration picture stretched over the cell (keeping its aspect, centred), as
// a grid's photograph column; cells without a picture show only their background.
class TBlobImageDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // width: the thumbnails' width, for the size hint before any is decoded.
  explicit TBlobImageDelegate(int width, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  int width_;
};

}  // namespace orv::app
