/*
 * Fills a non-editable drop-down with one field's values from every row of a data source's
 * dataset, sorted by the engine's collation, and rebuilds it when the dataset opens, closes or
 * changes. The private TLink forwards those events to Reload, ignoring scrolls and the events
 * caused by Reload's own walk over the rows. Reload keeps the chosen name if it is still listed
 * and emits editValueChanged once when the shown value differs; loading_ mutes the per-index
 * signal during the rebuild. Read-only mode blocks the popup, keys and wheel.
 */
#include "app/widgets/lookup_combo_box.h"

#include <QKeyEvent>
#include <QWheelEvent>

#include <algorithm>
#include <string>
#include <vector>

#include "app/models/engine_text.h"
#include "engine/common/collation.h"
#include "platform/data_link.h"
#include "platform/data_source.h"

namespace orv::app {

class TLookupComboBox::TLink : public TDataLink {
 public:
  explicit TLink(TLookupComboBox* combo) : combo_(combo) {}
  // True while Reload walks the dataset, so the moves it makes do not start another reload.
  bool reading = false;

 protected:
  void ActiveChanged() override { Changed(); }
  void DataSetChanged() override { Changed(); }
  // Scrolling the list's dataset does not change its names.
  void DataSetScrolled(int) override {}

 private:
  void Changed() {
    if (!reading) combo_->Reload();
  }

  TLookupComboBox* combo_;
};

const QString& TLookupComboBox::NoneText() {
  static const QString text = QStringLiteral("(нет)");
  return text;
}

TLookupComboBox::TLookupComboBox(QWidget* parent)
    : QComboBox(parent), link_(std::make_unique<TLink>(this)) {
  setEditable(false);
  setPlaceholderText(NoneText());
  // With the index at -1 the placeholder "(нет)" is shown and EditValue returns it.
  setCurrentIndex(-1);
  connect(this, &QComboBox::currentIndexChanged, this, [this] {
    if (!loading_) emit editValueChanged(EditValue());
  });
}

TLookupComboBox::~TLookupComboBox() {
  // Qt's own teardown of the list must not reach the listeners as a choice.
  blockSignals(true);
  link_->SetDataSource(nullptr);
}

void TLookupComboBox::SetListSource(TDataSource* source, const QString& list_field) {
  list_field_ = list_field;
  link_->SetDataSource(source);
  Reload();
}

void TLookupComboBox::Reload() {
  std::vector<std::string> names;
  TDataSet* dataset = link_->Active() ? link_->DataSet() : nullptr;
  // A dataset being edited is read once it posts, since moving it now would post it.
  if (dataset != nullptr && dataset->State() != dsBrowse) return;
  if (dataset != nullptr) {
    TField* field = dataset->FieldByName(ToEngineText(list_field_));
    link_->reading = true;
    dataset->DisableControls();
    try {
      // The bookmark puts the cursor back where it was before the walk from the first row;
      // EnableControls is called on both the normal and the throwing path to balance
      // DisableControls.
      const TBookmark saved = dataset->Bookmark();
      for (dataset->First(); !dataset->Eof(); dataset->Next()) names.push_back(field->AsString());
      if (!saved.empty()) dataset->GotoBookmark(saved);
    } catch (...) {
      dataset->EnableControls();
      link_->reading = false;
      throw;
    }
    dataset->EnableControls();
    link_->reading = false;
  }
  // A stable sort keeps names that collate equal in their dataset order.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return CollateCompare(a.c_str(), b.c_str()) < 0;
  });
  const QString chosen = currentIndex() >= 0 ? currentText() : QString();
  loading_ = true;
  clear();
  for (const std::string& name : names) addItem(EngineText(name));
  // A previously chosen name no longer in the list gives findText -1, leaving nothing chosen.
  setCurrentIndex(chosen.isEmpty() ? -1 : findText(chosen, Qt::MatchExactly));
  loading_ = false;
  const QString now = EditValue();
  // Example: "Red" was chosen and is gone after the reload, so now is "(нет)", which differs, and
  // listeners hear it once. An empty chosen compares as "(нет)".
  if (now != (chosen.isEmpty() ? NoneText() : chosen)) emit editValueChanged(now);
}

QString TLookupComboBox::EditValue() const {
  return currentIndex() >= 0 ? currentText() : NoneText();
}

void TLookupComboBox::SetEditValue(const QString& value) {
  setCurrentIndex(findText(value, Qt::MatchExactly));
}

void TLookupComboBox::SetReadOnly(bool read_only) {
  read_only_ = read_only;
}

void TLookupComboBox::showPopup() {
  if (!read_only_) QComboBox::showPopup();
}

// In read-only mode keys and wheel turns are ignored, so they go on to the parent instead of
// changing the choice.
void TLookupComboBox::keyPressEvent(QKeyEvent* event) {
  if (read_only_)
    event->ignore();
  else
    QComboBox::keyPressEvent(event);
}

void TLookupComboBox::wheelEvent(QWheelEvent* event) {
  if (read_only_)
    event->ignore();
  else
    QComboBox::wheelEvent(event);
}

}  // namespace orv::app
