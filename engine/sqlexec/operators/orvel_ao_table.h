#pragma once

#include "engine/sqlexec/operators/orvel_ao.h"

namespace orv {

class TOrvExprNodeField;

// Access to one stored table. It is born materialised: its result is the base table, whose
// fields are all columns (hidden until selected); a condition it is given becomes the table's
// expression filter, so a single-table query reads the base table directly.
class TOrvelAOTable : public TOrvelAO {
 public:
  TOrvelAOTable(std::string table_name, std::string password, bool in_memory,
                std::string session_name, std::string database_file_name, std::string database_name,
                std::string alias);
  ~TOrvelAOTable() override;

  void Prepare(bool live) override;
  void SetSelectList(TOrvFields& items, bool distinct) override;
  // Hands the condition and the range to the table component; a condition simple enough is
  // decided on the stored record images.
  void ApplyConditionToTable();
  // The field of the result table that a field reference bound to this operator reads in a
  // record (kIdentifierFieldNo for the record's identifier); false when it reads anything else,
  // a computed column. Unlike StoredColumn it also answers before the operator is materialized.
  bool ReadsTableField(const TOrvExprNodeField& field, int32_t& field_no) const;
  bool FindDbInfo(TDbInfo& info) override;

  void SourceFirst() override;
  void SourceNext() override;
  bool SourceEof() override;
  int32_t SourceRecordCount() override;

 protected:
  bool AnswersTo(std::string_view qualifier) const override;

 private:
  // False, with nothing set, when the condition needs the expression tree.
  bool ApplyConditionAsRecordTest();
  // With an INTO table the rows the condition and range select, in the sort order, are copied
  // into it; it becomes the result, and the base table is closed.
  void CopyIntoTable();
  void SeekBase();

  std::unique_ptr<TOrvelTable> base_;
  int32_t base_position_ = 0;
  bool copied_into_ = false;
};

}  // namespace orv
