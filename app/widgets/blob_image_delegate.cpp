/*
 * Paints a grid cell as its normal item background with the cell's decoration image scaled over
 * it, aspect kept and centred inside a small margin. The size hint comes only from the thumbnail
 * width given at construction, so rows can be sized before any image is decoded.
 */
#include "app/widgets/blob_image_delegate.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>

namespace orv::app {

namespace {
constexpr int kMargin = 2;
}

TBlobImageDelegate::TBlobImageDelegate(int width, QObject* parent)
    : QStyledItemDelegate(parent), width_(width) {}

void TBlobImageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  // The style draws selection and focus from a copy stripped of icon and text, so only the scaled
  // image appears over that background.
  QStyleOptionViewItem background = option;
  initStyleOption(&background, index);
  background.icon = {};
  background.text.clear();
  background.features &= ~QStyleOptionViewItem::HasDecoration;
  const QWidget* widget = option.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

  const QImage image = index.data(Qt::DecorationRole).value<QImage>();
  if (image.isNull()) return;
  const QRect area = option.rect.adjusted(kMargin, kMargin, -kMargin, -kMargin);
  if (area.isEmpty()) return;
  QSize size = image.size();
  size.scale(area.size(), Qt::KeepAspectRatio);
  // Centring example: an area of 100 by 60 and a 200 by 100 image scale to 100 by 50, placed 5
  // pixels down from the area's top.
  const QRect target(area.x() + (area.width() - size.width()) / 2,
                     area.y() + (area.height() - size.height()) / 2, size.width(), size.height());
  painter->save();
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(target, image);
  painter->restore();
}

QSize TBlobImageDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  // With width_ 96 the hint is 100 by 76: a 4:3 thumbnail plus the margin on each side.
  return QSize(width_ + 2 * kMargin, width_ * 3 / 4 + 2 * kMargin);
}

}  // namespace orv::app
