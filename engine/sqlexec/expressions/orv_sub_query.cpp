/*
 * Holds one process-wide sub-query factory and creates sub-queries through it. The factory lives
 * in a function-local static, so it exists from first use, whether that use is a registration or a
 * creation request.
 */
#include "engine/sqlexec/expressions/orv_sub_query.h"

#include <utility>

#include "platform/exception.h"

namespace orv {

namespace {

TOrvSubQueryFactory& Factory() {
  static TOrvSubQueryFactory factory;
  return factory;
}

}  // namespace

void SetSubQueryFactory(TOrvSubQueryFactory factory) {
  Factory() = std::move(factory);
}

std::unique_ptr<TOrvSubQuery> CreateSubQuery(const TOrvSubQueryPlace& place) {
  if (!Factory()) throw Exception("Sub-queries are not available: no query component is linked");
  std::unique_ptr<TOrvSubQuery> query = Factory()(place);
  if (query == nullptr) throw Exception("Sub-query could not be created");
  return query;
}

}  // namespace orv
