/*
 * Defines the special members here, where TOrvExpression is a complete type, so the header's
 * unique_ptr member needs only its declaration.
 */
#include "engine/sqlexec/expressions/orv_select_list.h"

#include "engine/sqlexec/expressions/orv_expression.h"

namespace orv {

TOrvSelectListItem::TOrvSelectListItem() = default;
TOrvSelectListItem::~TOrvSelectListItem() = default;
TOrvSelectListItem::TOrvSelectListItem(TOrvSelectListItem&&) noexcept = default;
TOrvSelectListItem& TOrvSelectListItem::operator=(TOrvSelectListItem&&) noexcept = default;

}  // namespace orv
