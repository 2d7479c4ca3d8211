#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

class TOrvExpression;
class TOrvValue;

// What expressions need of the rows they are bound to: column lookup and the current row's
// values. Relational operators implement it; the planner services (inputs, conditions, the
// database of the first table) let conditions move down a tree of sources.
class TOrvRowSource {
 public:
  virtual ~TOrvRowSource() = default;

  // Appends the indexes of the columns that [qualifier.]name (or "*") refers to and returns
  // how many there were. With reveal, matching columns become part of the output.
  virtual int32_t FindColumns(std::string_view name, std::string_view qualifier, bool reveal,
                              std::vector<int32_t>& indexes) = 0;
  // The source's own name for a column.
  virtual std::string ColumnName(int32_t index) = 0;
  virtual uint8_t ColumnType(int32_t index) = 0;
  virtual int32_t ColumnSize(int32_t index) = 0;
  // The column's value in the current row.
  virtual void ColumnValue(int32_t index, TOrvValue& value) = 0;

  // A condition that only this source's columns decide; replaces any earlier one.
  virtual void SetCondition(std::unique_ptr<TOrvExpression> condition) = 0;
  virtual bool IsOuterJoinSource() const { return false; }
  virtual TOrvRowSource* LeftInput() { return nullptr; }
  virtual TOrvRowSource* RightInput() { return nullptr; }

  // Where the first table beneath this source lives; false when there is no table.
  struct TDbInfo {
    std::string SessionName;
    std::string DatabaseName;
    std::string DatabaseFileName;
    bool InMemory = false;
  };
  virtual bool FindDbInfo(TDbInfo& info) {
    (void)info;
    return false;
  }
};

}  // namespace orv
