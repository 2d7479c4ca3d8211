/*
 * Implements a Qt table model over whatever dataset the data link reaches, reading rows in blocks
 * by record number and caching them by row. TLink turns dataset events into resets, dataChanged
 * signals and currentRowChanged. TVisit wraps each move the model makes on its own, so the events
 * of that move are ignored and the cursor is put back afterwards. FetchRow fills the row cache, or
 * a snapshot of a record being edited. Thumbnail goes through the thumbnail cache keyed by
 * bookmark, and data() chooses among these by role. Field pointers are resolved lazily from the
 * column names and dropped on each reset.
 */
#include "app/models/dataset_table_model.h"

#include <algorithm>

#include "app/models/engine_text.h"
#include "platform/data_link.h"
#include "platform/data_source.h"
#include "platform/field.h"
#include "platform/streams.h"

namespace orv::app {

namespace {

QByteArray ToBytes(const TBookmark& bookmark) {
  // The bookmark's bytes are copied into a QByteArray so they can serve as a cache key and as the
  // value of kBookmarkRole.
  return QByteArray(reinterpret_cast<const char*>(bookmark.data()), qsizetype(bookmark.size()));
}

}  // namespace

class TDatasetTableModel::TLink : public TDataLink {
 public:
  explicit TLink(TDatasetTableModel* model) : model_(model) {}

 protected:
  void ActiveChanged() override { model_->Reset(); }
  void DataSetChanged() override { model_->DataChanged(); }
  void DataSetScrolled(int) override { model_->CursorMoved(); }
  void RecordChanged(TField* field) override {
    // Only a call that names a field marks the current row stale.
    if (field != nullptr) model_->RecordEdited();
  }
  void EditingChanged() override {
    if (Editing()) {
      TDataSet* dataset = DataSet();
      // Only an edit of an existing record has a bookmark. It is kept so that EditingEnded can
      // drop that record's thumbnail.
      if (dataset->State() == dsEdit) {
        model_->edited_bookmark_ = ToBytes(dataset->Bookmark());
      }
    } else {
      model_->EditingEnded();
    }
  }

 private:
  TDatasetTableModel* model_;
};

// Controls stay disabled and the cursor returns to its record, so other controls see nothing
// of the visit.
class TDatasetTableModel::TVisit {
 public:
  TVisit(const TDatasetTableModel* model, TDataSet* dataset) : model_(model), dataset_(dataset) {
    // visiting_ is raised before the cursor moves, so the link's callbacks during the visit return
    // early.
    ++model_->visiting_;
    dataset_->DisableControls();
    try {
      saved_ = dataset_->Bookmark();
    } catch (...) {
      Leave();
      throw;
    }
  }
  ~TVisit() {
    try {
      if (!saved_.empty()) dataset_->GotoBookmark(saved_);
    } catch (...) {
      // The record went away meanwhile; the cursor stays where the visit left it.
    }
    Leave();
  }
  TVisit(const TVisit&) = delete;
  TVisit& operator=(const TVisit&) = delete;

 private:
  void Leave() {
    // Errors from EnableControls are swallowed because Leave runs from the destructor; the counter
    // is lowered whatever happens.
    try {
      dataset_->EnableControls();
    } catch (...) {
    }
    --model_->visiting_;
  }

  const TDatasetTableModel* model_;
  TDataSet* dataset_;
  TBookmark saved_;
};

namespace {

bool IsNumeric(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return true;
    default:
      return false;
  }
}

}  // namespace

TDatasetTableModel::TDatasetTableModel(QObject* parent)
    : QAbstractTableModel(parent), link_(std::make_unique<TLink>(this)), rows_(4096) {}

TDatasetTableModel::~TDatasetTableModel() {
  // Unlinking resets the model; nobody should hear that from a model being destroyed.
  blockSignals(true);
  link_->SetDataSource(nullptr);
}

TDataSource* TDatasetTableModel::DataSource() const {
  return link_->DataSource();
}

void TDatasetTableModel::SetDataSource(TDataSource* source) {
  link_->SetDataSource(source);
  // Reset runs here too, so the row count is read from the new source.
  Reset();
}

void TDatasetTableModel::AddColumn(const QString& field_name, const QString& caption,
                                   int min_width) {
  // Cached rows and resolved fields are laid out per column, so adding a column drops both inside
  // a reset.
  beginResetModel();
  columns_.push_back({field_name, caption, min_width});
  rows_.clear();
  fields_.clear();
  endResetModel();
}

int TDatasetTableModel::ColumnOf(const QString& field_name) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].field_name.compare(field_name, Qt::CaseInsensitive) == 0) return int(i);
  return -1;
}

TDataSet* TDatasetTableModel::OpenDataSet() const {
  // Both the link and its dataset must be active. Every reader goes through here, so a closed
  // dataset gives no rows.
  if (!link_->Active()) return nullptr;
  TDataSet* dataset = link_->DataSet();
  return dataset != nullptr && dataset->Active() ? dataset : nullptr;
}

void TDatasetTableModel::Reset() {
  beginResetModel();
  rows_.clear();
  thumbnails_.Clear();
  fields_.clear();
  TDataSet* dataset = OpenDataSet();
  // A negative RecordCount gives zero rows.
  row_count_ = dataset != nullptr ? std::max(0, dataset->RecordCount()) : 0;
  endResetModel();
  emit currentRowChanged(CurrentRow());
}

void TDatasetTableModel::DataChanged() {
  // Events caused by the model's own visits are not data changes.
  if (visiting_ > 0) return;
  TDataSet* dataset = OpenDataSet();
  if (dataset == nullptr) {
    if (row_count_ != 0) Reset();
    return;
  }
  // While a record is edited or inserted, the rows are left alone; RecordEdited and EditingEnded
  // deal with that record.
  if (dataset->State() != dsBrowse) return;
  // A move made by SetCurrentRow changes no data, so only the cursor is reported.
  if (!moving_) {
    const int count = std::max(0, dataset->RecordCount());
    if (count != row_count_) {
      // Bookmarks are never reused within an open dataset, so the thumbnails stay valid.
      beginResetModel();
      rows_.clear();
      row_count_ = count;
      endResetModel();
    } else if (count > 0) {
      rows_.clear();
      emit dataChanged(index(0, 0), index(count - 1, columnCount() - 1));
    }
  }
  CursorMoved();
}

void TDatasetTableModel::CursorMoved() {
  if (visiting_ > 0) return;
  emit currentRowChanged(CurrentRow());
}

void TDatasetTableModel::RecordEdited() {
  const int row = CurrentRow();
  // Only the current row's cache entry is dropped, so the next paint re-reads just that row.
  if (row < 0 || row >= row_count_) return;
  rows_.remove(row);
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void TDatasetTableModel::EditingEnded() {
  // The edited record's picture may have changed, so its thumbnail is forgotten and all cached
  // rows are dropped.
  if (!edited_bookmark_.isEmpty()) thumbnails_.Remove(edited_bookmark_);
  edited_bookmark_.clear();
  rows_.clear();
}

int TDatasetTableModel::CurrentRow() const {
  TDataSet* dataset = OpenDataSet();
  // A record being inserted has no row yet. RecNo counts from 1 and rows count from 0, so record 5
  // is row 4, and a RecNo of 0 or less gives -1.
  if (dataset == nullptr || dataset->IsEmpty() || dataset->State() == dsInsert) return -1;
  const int rec_no = dataset->RecNo();
  return rec_no > 0 ? rec_no - 1 : -1;
}

void TDatasetTableModel::SetCurrentRow(int row) {
  TDataSet* dataset = OpenDataSet();
  // Rows out of range, and the row already current, are ignored, so an echo from the view does not
  // move the dataset.
  if (dataset == nullptr || row < 0 || row >= row_count_ || row == CurrentRow()) return;
  moving_ = true;
  try {
    MoveTo(row);
  } catch (...) {
    moving_ = false;
    throw;
  }
  moving_ = false;
  // The move is reported once, after moving_ is cleared.
  CursorMoved();
}

bool TDatasetTableModel::MoveTo(int row) const {
  TDataSet* dataset = link_->DataSet();
  const int target = row + 1;
  // SetRecNo is tried first. When the dataset ignores record numbers, the cursor is walked from
  // the first record instead. For example, row 40 targets RecNo 41 and needs MoveBy(40) to move
  // all 40 records.
  if (dataset->RecNo() == target) return true;
  dataset->SetRecNo(target);
  if (dataset->RecNo() == target) return true;
  // Datasets that do not number their records are walked.
  dataset->First();
  return dataset->MoveBy(row) == row && !dataset->IsEmpty();
}

QVariant TDatasetTableModel::FieldValue(TField* field) const {
  // BLOB and null fields give no text; BLOBs are reached only through ReadBlob.
  if (field == nullptr || field->IsBlob() || field->IsNull()) return {};
  switch (field->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      return field->AsInteger();
    case ftLargeint:
      return qlonglong(field->AsLargeInt());
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return field->AsFloat();
    case ftBoolean:
      return field->AsBoolean();
    default:
      // Every other type is read as engine text and converted from code page 1251.
      return EngineText(field->AsString());
  }
}

const TDatasetTableModel::TRow* TDatasetTableModel::FetchRow(int row) const {
  // A cached row is returned without touching the dataset.
  if (TRow* hit = rows_.object(row)) return hit;
  TDataSet* dataset = OpenDataSet();
  if (dataset == nullptr) return nullptr;
  ResolveFields(dataset);
  if (dataset->State() != dsBrowse) {
    // Moving now would post the edited record, so only that record is shown, as it stands.
    if (dataset->State() != dsEdit || row != CurrentRow()) return nullptr;
    // The snapshot has no bookmark, so it gets no thumbnail, and it is never cached in rows_; it
    // is rebuilt on each call.
    edited_row_.bookmark.clear();
    edited_row_.values.clear();
    for (TField* field : fields_) edited_row_.values.push_back(FieldValue(field));
    return &edited_row_;
  }
  // Rows are read in aligned blocks. With kBlockRows 32, row 70 reads rows 64 to 95, or stops at
  // row_count_ - 1 when the table ends sooner.
  const int first = row - row % kBlockRows;
  const int last = std::min(first + kBlockRows, row_count_);
  // The visit restores the cursor and the controls when this function returns or throws.
  TVisit visit(this, dataset);
  if (!MoveTo(first)) return nullptr;
  for (int at = first; at < last; ++at) {
    auto fetched = std::make_unique<TRow>();
    fetched->bookmark = ToBytes(dataset->Bookmark());
    fetched->values.reserve(qsizetype(fields_.size()));
    for (TField* field : fields_) fetched->values.push_back(FieldValue(field));
    rows_.insert(at, fetched.release());
    // There is no move after the block's last row. If the dataset ends early, the later rows stay
    // uncached.
    if (at + 1 < last && dataset->MoveBy(1) != 1) break;
  }
  // Null when the block stopped before row.
  return rows_.object(row);
}

void TDatasetTableModel::ResolveFields(TDataSet* dataset) const {
  // Fields are resolved once per column layout; Reset and AddColumn clear fields_ to force this
  // again. A missing field stays null and shows as an empty cell.
  if (fields_.size() == columns_.size()) return;
  fields_.clear();
  for (const TModelColumn& column : columns_)
    fields_.push_back(dataset->FindField(ToEngineText(column.field_name)));
}

QByteArray TDatasetTableModel::ReadBlob(int row, const QString& field_name) const {
  TDataSet* dataset = OpenDataSet();
  // Only in browse state, because moving during an edit would post it.
  if (dataset == nullptr || dataset->State() != dsBrowse || row < 0 || row >= row_count_) return {};
  TField* field = dataset->FindField(ToEngineText(field_name));
  if (field == nullptr || !field->IsBlob()) return {};
  TVisit visit(this, dataset);
  if (!MoveTo(row)) return {};
  // The whole BLOB is read in one call; a BLOB of size zero gives an empty array.
  std::unique_ptr<TStream> stream = dataset->CreateBlobStream(field, bmRead);
  const int64_t size = stream->Size();
  QByteArray bytes(qsizetype(size), Qt::Uninitialized);
  if (size > 0) stream->ReadBuffer(bytes.data(), size);
  return bytes;
}

QImage TDatasetTableModel::Thumbnail(int row) const {
  if (picture_column_ < 0 || size_t(picture_column_) >= columns_.size()) return {};
  const TRow* fetched = FetchRow(row);
  if (fetched == nullptr || fetched->bookmark.isEmpty()) return {};
  const QString field_name = columns_[size_t(picture_column_)].field_name;
  // The bookmark keys the cache, so the BLOB is read only when that record's thumbnail is missing.
  return thumbnails_.Get(fetched->bookmark, [&] { return ReadBlob(row, field_name); });
}

int TDatasetTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : row_count_;
}

int TDatasetTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(columns_.size());
}

QVariant TDatasetTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= row_count_ || size_t(index.column()) >= columns_.size())
    return {};
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
      // The picture column shows its thumbnail and never text.
      if (column == picture_column_) return {};
      const TRow* fetched = FetchRow(index.row());
      return fetched != nullptr ? fetched->values[column] : QVariant();
    }
    case Qt::DecorationRole:
      return column == picture_column_ ? QVariant(Thumbnail(index.row())) : QVariant();
    case Qt::TextAlignmentRole: {
      // Alignment needs only the field types, so fields are resolved without fetching rows;
      // numeric types align right.
      if (TDataSet* dataset = OpenDataSet()) ResolveFields(dataset);
      TField* field = size_t(column) < fields_.size() ? fields_[size_t(column)] : nullptr;
      if (field != nullptr && IsNumeric(field->DataType()))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
    case kBookmarkRole: {
      const TRow* fetched = FetchRow(index.row());
      return fetched != nullptr ? QVariant(fetched->bookmark) : QVariant();
    }
    default:
      return {};
  }
}

QVariant TDatasetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && section >= 0 && size_t(section) < columns_.size()) {
    if (role == Qt::DisplayRole) return columns_[size_t(section)].caption;
    return {};
  }
  return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TDatasetTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace orv::app
