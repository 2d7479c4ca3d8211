/*
 * Evaluates the date functions. NOW, CURRENT_DATE and CURRENT_TIME read the clock, while TODATE
 * and TOSTRING evaluate one child and pass through the shared Formatter. That Formatter is
 * dereferenced for TODATE and TOSTRING, and TOSTRING's GetDataSize also reads it, so it must be
 * set for those operators.
 */
#include "engine/sqlexec/expressions/orv_expr_node_date_function.h"

#include <cmath>

#include "platform/clock.h"
#include "platform/exception.h"

namespace orv {

void TOrvExprNodeDateFunction::Evaluate(TOrvelDataset* context) {
  switch (Operator) {
    case eoNow:
      Value.SetDateTime(Now());
      return;
    case eoCurrentDate:
      // The whole part of a TDateTime is the day and the fraction is the time of day. So floor
      // gives midnight and now minus floor gives the time alone: 45123.75 splits into 45123 and
      // 0.75.
      Value.SetDate(std::floor(Now()));
      return;
    case eoCurrentTime: {
      const TDateTime now = Now();
      Value.SetTime(now - std::floor(now));
      return;
    }
    case eoToDate: {
      Child(0)->Evaluate(context);
      TOrvValue text = Child(0)->Value;
      if (text.IsNull()) {
        Value.SetNull(ftDateTime);
        return;
      }
      // A non-string argument is converted to text before it is parsed.
      if (text.DataType() != ftString) text.ConvertTo(ftString);
      Value.SetDateTime(Formatter->Parse(text.AsString()));
      return;
    }
    case eoToString: {
      Child(0)->Evaluate(context);
      const TOrvValue& argument = Child(0)->Value;
      if (argument.IsNull()) {
        Value.SetNull(ftString);
        return;
      }
      Value.SetString(Formatter->Format(argument.AsDateTime()));
      return;
    }
    default:
      throw Exception("Unknown Operator");
  }
}

int32_t TOrvExprNodeDateFunction::GetDataSize() {
  return Operator == eoToString ? Formatter->MaxLength() : 0;
}

uint8_t TOrvExprNodeDateFunction::GetDataType() {
  switch (Operator) {
    case eoCurrentDate:
      return ftDate;
    case eoCurrentTime:
      return ftTime;
    case eoToString:
      return ftString;
    default:
      return ftDateTime;
  }
}

TOrvExprNodePtr TOrvExprNodeDateFunction::Clone() const {
  return CloneInto(std::make_unique<TOrvExprNodeDateFunction>(Operator, Formatter));
}

}  // namespace orv
