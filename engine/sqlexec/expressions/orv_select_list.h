#pragma once

#include <memory>
#include <string>
#include <vector>

namespace orv {

class TOrvExpression;

// One item of a select list, a GROUP BY list, or a USING or CORRESPONDING list.
struct TOrvSelectListItem {
  TOrvSelectListItem();
  ~TOrvSelectListItem();
  TOrvSelectListItem(TOrvSelectListItem&&) noexcept;
  TOrvSelectListItem& operator=(TOrvSelectListItem&&) noexcept;

  std::string TableName;
  bool AllFields = false;  // "*" or qualifier.*
  std::string FieldName;
  bool IsExpression = false;
  std::unique_ptr<TOrvExpression> Expression;
  std::string Alias;
};

// Field pairs and field lists passed between the planner and the operators.
struct TOrvFields {
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  void AddField(std::string table_name, std::string field_name) {
    TOrvSelectListItem item;
    item.TableName = std::move(table_name);
    item.FieldName = std::move(field_name);
    Items.push_back(std::move(item));
  }

  std::vector<TOrvSelectListItem> Items;
};

}  // namespace orv
