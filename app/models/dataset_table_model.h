#pragma once

#include <QAbstractTableModel>
#include <QCache>
#include <QString>
#include <QVariant>
#include <QVector>

#include <memory>
#include <vector>

#include "app/models/thumbnail_cache.h"
#include "platform/dataset.h"

namespace orv {
class TDataSource;
class TField;
}  // namespace orv

namespace orv::app {

// One grid column: the dataset field it shows and its caption.
struct TModelColumn {
  QString field_name;
  QString caption;
  int min_width = 0;
};

// A table model over whatever dataset a data source carries. Rows are read by record number in
// blocks and cached, so any row is reached without re-running the query or walking from the
// top, and the dataset's cursor is put back where it was after each read. Columns bound to a
// BLOB field give no text; as the picture column they give a thumbnail (DecorationRole),
// decoded only when a view asks for it.
//
// The dataset's events arrive through a data link: opening or closing resets the model, a
// change of the record count resets it, other changes re-read the rows; cursor moves come out
// as currentRowChanged.
class TDatasetTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The record's bookmark (QByteArray) in every column.
  static constexpr int kBookmarkRole = Qt::UserRole + 1;
  // Rows read per visit of the dataset.
  static constexpr int kBlockRows = 32;

  explicit TDatasetTableModel(QObject* parent = nullptr);
  ~TDatasetTableModel() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* source);

  void AddColumn(const QString& field_name, const QString& caption, int min_width = 0);
  const TModelColumn& Column(int column) const { return columns_[size_t(column)]; }
  // Column of a field name (case-insensitive); -1 when not bound.
  int ColumnOf(const QString& field_name) const;
  // The column whose BLOB field is drawn as a picture; -1 for none.
  void SetPictureColumn(int column) { picture_column_ = column; }
  int PictureColumn() const { return picture_column_; }
  TThumbnailCache& Thumbnails() { return thumbnails_; }

  // The dataset's current record as a row; -1 when closed or empty.
  int CurrentRow() const;
  // Moves the dataset to row (posting a pending edit, as any move does).
  void SetCurrentRow(int row);
  // The whole BLOB value of a field of row.
  QByteArray ReadBlob(int row, const QString& field_name) const;
  // The thumbnail of row's picture column, decoding it on a cache miss.
  QImage Thumbnail(int row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  void currentRowChanged(int row);

 private:
  class TLink;
  friend class TLink;
  struct TRow {
    QByteArray bookmark;
    QVector<QVariant> values;
  };
  // Marks the model's own visits to the dataset, whose events are not the data's changes.
  class TVisit;

  TDataSet* OpenDataSet() const;
  void Reset();
  void DataChanged();
  void CursorMoved();
  void RecordEdited();
  void EditingEnded();
  const TRow* FetchRow(int row) const;
  // Puts the dataset's cursor on row; false when the row is not there.
  bool MoveTo(int row) const;
  QVariant FieldValue(TField* field) const;
  void ResolveFields(TDataSet* dataset) const;

  std::unique_ptr<TLink> link_;
  std::vector<TModelColumn> columns_;
  mutable std::vector<TField*> fields_;
  int picture_column_ = -1;
  int row_count_ = 0;
  mutable int visiting_ = 0;
  bool moving_ = false;
  QByteArray edited_bookmark_;
  mutable QCache<int, TRow> rows_;
  mutable TRow edited_row_;
  mutable TThumbnailCache thumbnails_;
};

}  // namespace orv::app
