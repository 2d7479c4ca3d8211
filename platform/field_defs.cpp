/*
 * Keeps an ordered, owned list of field definitions (name, type, size, required) for a dataset and
 * turns each definition into a live TField. Names must be unique without regard to case, and
 * SetName checks this against the owning list. Each change to the list clears updated_. Update
 * asks the dataset to rebuild its definitions and then sets updated_ again.
 */
#include "platform/field_defs.h"

#include <fmt/format.h>

#include "platform/database_error.h"
#include "platform/dataset.h"
#include "platform/field.h"
#include "platform/list_index.h"
#include "platform/value_text.h"

namespace orv {

TFieldDef::TFieldDef(TFieldDefs* owner, std::string name, TFieldType type, int size, bool required)
    : owner_(owner), data_type_(type), size_(size), required_(required) {
  SetName(std::move(name));
}

void TFieldDef::SetName(std::string name) {
  // The duplicate check is skipped when there is no owner, when the name is empty, or when the new
  // name matches the current one without regard to case, so renaming "id" to "ID" never finds
  // itself in the list.
  if (owner_ && !name.empty() && !SameText(name, name_) && owner_->IndexOf(name) >= 0)
    DatabaseError(fmt::format("Duplicate name '{}' in TFieldDefs", name), owner_->DataSet());
  name_ = std::move(name);
}

int TFieldDef::FieldNo() const {
  if (!owner_) return 0;
  // Returns the definition's 1-based position, found by a linear search; 0 if it has no owner or
  // is not in the owner's list.
  for (size_t i = 0; i < owner_->items_.size(); ++i)
    if (owner_->items_[i].get() == this) return static_cast<int>(i) + 1;
  return 0;
}

TField* TFieldDef::CreateField(TComponent* owner) const {
  TDataSet* dataset = owner_ ? owner_->DataSet() : nullptr;
  // When there is a dataset, its own factory picks the field class; otherwise the free function is
  // used.
  TField* field = dataset ? dataset->CreateFieldOfType(data_type_, owner)
                          : orv::CreateFieldOfType(data_type_, owner);
  if (!field) DatabaseError(fmt::format("Field '{}' is of an unknown type", name_), dataset);
  // If any setter throws, the new field is deleted, so the caller owns the field only when this
  // returns normally.
  try {
    if (field->Size() != size_) field->SetSize(size_);
    field->SetFieldName(name_);
    field->SetRequired(required_);
    field->SetDataSet(dataset);
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

TFieldDef* TFieldDefs::Items(int index) const {
  CheckListIndex(index, items_.size());
  return items_[static_cast<size_t>(index)].get();
}

TFieldDef* TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
  if (name.empty()) DatabaseError("Field name missing", dataset_);
  // The definition is built with no owner and an empty name, so the constructor's SetName skips
  // the duplicate check. The owner is set next, so the SetName below checks against the list; the
  // new entry's empty name can never match. If that check throws, the entry is popped.
  items_.push_back(std::make_unique<TFieldDef>(nullptr, std::string(), type, size, required));
  items_.back()->owner_ = this;
  try {
    items_.back()->SetName(std::move(name));
  } catch (...) {
    items_.pop_back();
    throw;
  }
  updated_ = false;
  return items_.back().get();
}

void TFieldDefs::Delete(int index) {
  // Called only for its bounds check, before the erase.
  Items(index);
  items_.erase(items_.begin() + index);
  updated_ = false;
}

void TFieldDefs::Clear() {
  items_.clear();
  updated_ = false;
}

int TFieldDefs::IndexOf(std::string_view name) const {
  return IndexOfName(items_, name);
}

TFieldDef* TFieldDefs::Find(std::string_view name) const {
  int index = IndexOf(name);
  if (index < 0) DatabaseError(fmt::format("Field '{}' not found", name), dataset_);
  return items_[static_cast<size_t>(index)].get();
}

void TFieldDefs::Assign(const TFieldDefs& source) {
  if (&source == this) return;
  Clear();
  items_.reserve(source.items_.size());
  // The source's names are already distinct; every dataset open copies its definitions, so
  // they are not compared with each other again.
  for (const auto& def : source.items_) {
    // Copies are built with no owner, so the constructor does no duplicate check; only empty names
    // are refused.
    if (def->Name().empty()) DatabaseError("Field name missing", dataset_);
    items_.push_back(std::make_unique<TFieldDef>(nullptr, def->Name(), def->DataType(), def->Size(),
                                                 def->Required()));
    items_.back()->owner_ = this;
  }
  updated_ = false;
}

void TFieldDefs::Update() {
  // updated_ becomes true even when there is no dataset to rebuild from.
  if (dataset_) dataset_->InitFieldDefs();
  updated_ = true;
}

}  // namespace orv
