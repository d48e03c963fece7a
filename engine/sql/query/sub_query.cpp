// Sub-selects of IN / NOT IN (SELECT ...): each runs completely before its
// outer query, into a result table of its own whose primary index starts
// with its one column, so that testing an outer row is one index lookup.
//
// The result is always a table, never the source table's cursor: the
// outer statement may change the very table the sub-select reads (an
// INSERT ... SELECT, UPDATE or DELETE on it), and the rows it tests
// against must be the ones the sub-select found before the change.
#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/expression_text.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/token_tree.h"
#include "engine/foundation/value_conversion.h"
#include "engine/sql/plan_text/plan_writer.h"
#include "engine/sql/query/data_query.h"

namespace brdb {
namespace {

// Puts value into field fieldNo of row, converted to the field's type;
// false when it does not convert (no row can equal it then).
bool PutKeyValue(TDataCursor& cursor, uint16_t fieldNo, uint8_t* row, const TExpToken& value,
                 std::vector<uint8_t>& buffer) {
  const TFieldDefinition& f = cursor.GetFieldDefinition(fieldNo);
  if (value.IsNull || value.DataType == 0) {
    cursor.SetFieldData(fieldNo, row, nullptr);
    return true;
  }
  if (f.DataType == kTypeBlob) return false;
  const size_t have = static_cast<size_t>(std::clamp(value.DataSize, 0, value.ValueCapacity()));
  buffer.assign(std::max<size_t>({have, f.PhysicalSize, kConvertScratchSize}) + 1, 0);
  std::memcpy(buffer.data(), const_cast<TExpToken&>(value).Value(), have);
  if (value.DataType != f.DataType || (f.DataType == kTypeBCD && value.Scale != f.Scale)) {
    const auto sourceSize = static_cast<uint16_t>(std::min<size_t>(have, 0xFFFF));
    if (!ConvertFieldValue(value.DataType, sourceSize, value.Scale, f.DataType, f.PhysicalSize, f.Scale,
                           buffer.data(), buffer.size()))
      return false;
  } else if (f.DataType == kTypeString) {
    // A text longer than the column equals none of its values.
    if (strnlen(reinterpret_cast<const char*>(buffer.data()), have) >= f.PhysicalSize) return false;
  }
  cursor.SetFieldData(fieldNo, row, buffer.data());
  return true;
}

}  // namespace

bool TDataQuery::ExecuteSubQueries() {
  TPlanWriter plan(Owner->PlanEntries());
  auto run = [&](TDataQuery& query, bool member) {
    if (member) plan.SetMemberHeader(query.SetOperation, query.StatementText);
    else plan.SubQueryHeader(query.StatementText);
    query.SubQueryLogged = false;
    query.Execute();
    plan.MemberFooter();
    return !query.Cancelled;
  };
  for (auto& sub : SubQueries)
    if (!run(*sub, false)) return false;
  for (auto& member : SetMembers)
    if (!run(*member, true)) return false;
  return true;
}

bool TDataQuery::LookupSubQueryColumn(TExpToken& token) const {
  if (token.Query == nullptr || token.Query == this) return false;
  for (const auto& sub : SubQueries) {
    if (sub.get() != token.Query || sub->SubQueryKind != subquerykind::InCondition) continue;
    if (sub->ResultFields.empty()) return false;
    const TResultField& column = *sub->ResultFields.front();
    token.FieldNo = 1;
    token.Name = column.Alias;
    token.DataType = column.ResultType;
    token.SubType = column.ResultSubType;
    token.SetDataSize(column.ResultType == kTypeBlob ? 8 : std::max(column.ResultSize, 1));
    token.Scale = column.ResultScale;
    token.Source = nullptr;
    return true;
  }
  return false;
}

int64_t TDataQuery::RunSubQuery(TDataQuery* sub, TExpToken& in) {
  bool mine = false;
  for (const auto& q : SubQueries) mine = mine || q.get() == sub;
  TDataCursor* result = mine ? sub->GetResultCursor() : nullptr;
  TExpToken* tested = in.GetArgument(0);
  if (result == nullptr || !sub->Executed || tested == nullptr || sub->ResultFields.empty())
    Owner->RaiseExecutionError("Internal error: Sub-query specified illegally");

  const TFieldDefinition& column = result->GetFieldDefinition(1);
  if (!sub->SubQueryLogged) {
    sub->SubQueryLogged = true;
    TPlanWriter plan(Owner->PlanEntries());
    if (plan.Active()) {
      // The test is rewritten as the sub-select's column equal to the
      // outer value, answered by the result's index on that column.
      std::string text = column.Name + " = " + TokenTreeToText(tested);
      plan.SubQueryExecution(text, true, 2, static_cast<int64_t>(column.PhysicalSize) + 1);
    }
  }
  // One lookup in the result's index per test, with buffers kept between
  // the tests.
  std::vector<uint8_t>& key = sub->LookupKey;
  key.assign(std::max<size_t>(result->GetRecordBufferSize(), 1), 0);
  result->InitRecord(key.data());
  if (!PutKeyValue(*result, 1, key.data(), *tested, sub->LookupValue)) return 0;
  if (result->GetCurrentIndex() != 0) result->SetCurrentIndex(0);
  return result->SeekEqualFirst(key.data(), 1, nullptr) == TDataCursor::kReadOk ? 1 : 0;
}

}  // namespace brdb
