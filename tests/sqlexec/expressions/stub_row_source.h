/*
 * Provides in-memory row sources for expression tests. StubRowSource answers column lookups,
 * types, sizes and values from a fixed column list and the rows given to AddRow; SetRow picks the
 * row that ColumnValue reads. StubJoinSource places two StubRowSources side by side: the right
 * source's columns are numbered after all of the left source's, and each index-based call is
 * routed to the side that owns the index. The join holds references to its inputs, so both must
 * outlive it.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/orv_value.h"
#include "engine/sqlexec/expressions/orv_expression.h"
#include "engine/sqlexec/expressions/orv_row_source.h"
#include "platform/value_text.h"

namespace orv::testing {

// A row source over a few named columns and rows held in memory, standing in for the
// relational operators.
class StubRowSource : public TOrvRowSource {
 public:
  // One column's description; ColumnType and ColumnSize return Type and Size exactly as given.
  struct Column {
    std::string Name;
    uint8_t Type;
    int32_t Size;
  };

  StubRowSource(std::string table, std::vector<Column> columns)
      : table_(std::move(table)), columns_(std::move(columns)) {}

  // A row needs one value per column, in column order. The row is not checked here; a short row
  // makes ColumnValue throw std::out_of_range through at().
  void AddRow(std::vector<TOrvValue> row) { rows_.push_back(std::move(row)); }
  // The row index is not checked here; an index past the end makes the next ColumnValue throw
  // through at().
  void SetRow(size_t row) { current_ = row; }
  size_t RowCount() const { return rows_.size(); }

  int32_t FindColumns(std::string_view name, std::string_view qualifier, bool,
                      std::vector<int32_t>& indexes) override {
    // An empty qualifier matches any table; any other qualifier must equal the table name under
    // SameText or nothing is found. Matches are appended to indexes without clearing it, and the
    // count of appended indexes is returned.
    if (!qualifier.empty() && !SameText(qualifier, table_)) return 0;
    int32_t count = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
      // "*" matches every column. For example, columns A and B with name "*" append 0 and 1 and
      // return 2. Duplicate names each match.
      if (name == "*" || SameText(name, columns_[i].Name)) {
        indexes.push_back(static_cast<int32_t>(i));
        ++count;
      }
    }
    return count;
  }
  std::string ColumnName(int32_t index) override { return columns_.at(index).Name; }
  uint8_t ColumnType(int32_t index) override { return columns_.at(index).Type; }
  int32_t ColumnSize(int32_t index) override { return columns_.at(index).Size; }
  void ColumnValue(int32_t index, TOrvValue& value) override {
    value = rows_.at(current_).at(static_cast<size_t>(index));
  }
  void SetCondition(std::unique_ptr<TOrvExpression> condition) override {
    Condition = std::move(condition);
  }
  // Fills info only when HasDatabase is set; otherwise it returns false and leaves info untouched.
  bool FindDbInfo(TDbInfo& info) override {
    if (!HasDatabase) return false;
    info.SessionName = "Default";
    info.DatabaseName = "stub";
    return true;
  }

  // Holds the condition last passed to SetCondition so tests can inspect it.
  std::unique_ptr<TOrvExpression> Condition;
  // Tests set this to make FindDbInfo succeed.
  bool HasDatabase = false;

 private:
  std::string table_;
  std::vector<Column> columns_;
  std::vector<std::vector<TOrvValue>> rows_;
  size_t current_ = 0;
};

// Two sources side by side, as a join shows them to expressions.
class StubJoinSource : public TOrvRowSource {
 public:
  StubJoinSource(StubRowSource& left, StubRowSource& right, bool outer)
      : left_(left), right_(right), outer_(outer) {}

  int32_t FindColumns(std::string_view name, std::string_view qualifier, bool reveal,
                      std::vector<int32_t>& indexes) override {
    // Left indexes go into the caller's vector unchanged. Right indexes are collected apart so
    // they can be shifted by the left width first: with two left columns, right column 0 becomes
    // index 2.
    const int32_t from_left = left_.FindColumns(name, qualifier, reveal, indexes);
    std::vector<int32_t> right;
    const int32_t from_right = right_.FindColumns(name, qualifier, reveal, right);
    for (int32_t index : right) indexes.push_back(index + LeftWidth());
    return from_left + from_right;
  }
  std::string ColumnName(int32_t index) override {
    // Indexes below the left width go left; the rest lose the width. With three left columns,
    // index 4 reads right column 1.
    return index < LeftWidth() ? left_.ColumnName(index) : right_.ColumnName(index - LeftWidth());
  }
  uint8_t ColumnType(int32_t index) override {
    return index < LeftWidth() ? left_.ColumnType(index) : right_.ColumnType(index - LeftWidth());
  }
  int32_t ColumnSize(int32_t index) override {
    return index < LeftWidth() ? left_.ColumnSize(index) : right_.ColumnSize(index - LeftWidth());
  }
  void ColumnValue(int32_t index, TOrvValue& value) override {
    if (index < LeftWidth())
      left_.ColumnValue(index, value);
    else
      right_.ColumnValue(index - LeftWidth(), value);
  }
  void SetCondition(std::unique_ptr<TOrvExpression> condition) override {
    Condition = std::move(condition);
  }
  bool IsOuterJoinSource() const override { return outer_; }
  TOrvRowSource* LeftInput() override { return &left_; }
  TOrvRowSource* RightInput() override { return &right_; }

  std::unique_ptr<TOrvExpression> Condition;

 private:
  // Recomputed on each call by asking the left source for "*" with no qualifier, so it always
  // equals the left column count.
  int32_t LeftWidth() {
    std::vector<int32_t> all;
    return left_.FindColumns("*", "", false, all);
  }

  StubRowSource& left_;
  StubRowSource& right_;
  bool outer_;
};

}  // namespace orv::testing
