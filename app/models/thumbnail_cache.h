#pragma once

#include <QByteArray>
#include <QCache>
#include <QImage>

#include <functional>

namespace orv::app {

// Decoded photograph thumbnails keyed by a record's bookmark. The bytes are read and decoded
// only on a miss, so a grid decodes just the rows it paints; the cache is bounded in pixels.
class TThumbnailCache {
 public:
  static constexpr int kMinWidth = 64;

  explicit TThumbnailCache(int width = 96, qint64 max_pixels = 16 * 1024 * 1024);

  int Width() const { return width_; }
  // Narrower widths than kMinWidth are raised to it; changing the width empties the cache.
  void SetWidth(int width);

  // The thumbnail of key; on a miss load() supplies the encoded picture. Empty or undecodable
  // bytes give a null image, remembered like any other so they are not read again.
  QImage Get(const QByteArray& key, const std::function<QByteArray()>& load);
  bool Contains(const QByteArray& key) const { return cache_.contains(key); }
  void Remove(const QByteArray& key) { cache_.remove(key); }
  void Clear() { cache_.clear(); }
  // Pictures decoded so far.
  int DecodeCount() const { return decode_count_; }

  // Decodes a JPEG, PNG or any picture Qt reads, scaled to width keeping its aspect (large
  // JPEGs are scaled while decoding).
  static QImage Decode(const QByteArray& bytes, int width);

 private:
  int width_;
  int decode_count_ = 0;
  QCache<QByteArray, QImage> cache_;
};

}  // namespace orv::app
