/*
 * Caches decoded thumbnails in a QCache whose cost is each image's pixel count, so max_pixels
 * bounds memory rather than the number of entries. Get decodes through Decode on a miss and stores
 * the result. SetWidth empties the cache, because cached images keep the old width.
 */
#include "app/models/thumbnail_cache.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <memory>

namespace orv::app {

TThumbnailCache::TThumbnailCache(int width, qint64 max_pixels)
    : width_(std::max(width, kMinWidth)), cache_(max_pixels) {}

void TThumbnailCache::SetWidth(int width) {
  width = std::max(width, kMinWidth);
  if (width == width_) return;
  width_ = width;
  cache_.clear();
}

QImage TThumbnailCache::Get(const QByteArray& key, const std::function<QByteArray()>& load) {
  if (QImage* hit = cache_.object(key)) return *hit;
  ++decode_count_;
  auto image = std::make_unique<QImage>(Decode(load(), width_));
  QImage result = *image;
  // A null image has no pixels, so the cost is at least 1. A 96x72 thumbnail costs 6912.
  const qint64 cost = std::max<qint64>(1, qint64(result.width()) * result.height());
  cache_.insert(key, image.release(), cost);
  return result;
}

QImage TThumbnailCache::Decode(const QByteArray& bytes, int width) {
  if (bytes.isEmpty()) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (size.isValid() && size.width() > 0 && size.width() != width) {
    // The height keeps the aspect using 64-bit arithmetic: a 4000x3000 picture scaled to width 96
    // gets height 72.
    const int height = std::max(1, int(qint64(size.height()) * width / size.width()));
    reader.setScaledSize(QSize(width, height));
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  // Readers that cannot report their size beforehand are scaled afterwards.
  if (image.width() != width) image = image.scaledToWidth(width, Qt::SmoothTransformation);
  return image;
}

}  // namespace orv::app
