// UNION, INTERSECT and EXCEPT: the rows of each further query are merged,
// in statement order, into the first query's rows.
//
// Without BLOB columns the rows are combined in memory (exec/set_rows.h)
// and written once. With BLOB columns (only the ALL forms allow them) the
// rows live in the first query's result table, since their BLOBs do, and
// are matched there by a digest of their column data, never by comparing
// columns. The digest is taken over a copy of the row with every NULL value
// and every byte after a text's terminator zeroed, so that rows equal in
// what both queries hold always match, whatever else their buffers carried.
// The result table holds only the visible columns, so the digest covers
// exactly what both sides hold. The digests of the collected rows, with
// their record positions, are kept in memory for the merge of one query.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/data_cursor.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/value_conversion.h"
#include "engine/sql/exec/row_key.h"
#include "engine/sql/exec/set_rows.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/result_rows.h"

namespace brdb {
namespace {

constexpr const char* kTypeMismatch =
    "Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT operation";

struct TCollectedRow {
  int32_t Physical = 0;  // its physical record number
  bool Marked = false;            // matched by the INTERSECT query being merged
  bool Alive = true;
};

class TRowDigests {
 public:
  explicit TRowDigests(TDataCursor& result) : result_(result), copy_(result.GetRecordBufferSize(), 0) {}

  std::string Of(const uint8_t* row) {
    std::memcpy(copy_.data(), row, copy_.size());
    for (int32_t i = 1; i <= result_.GetFieldCount(); ++i) {
      const TFieldDefinition& f = result_.GetFieldDefinition(i);
      uint8_t* value = copy_.data() + f.Offset + 1;
      if (copy_[f.Offset] == 0) {
        std::memset(value, 0, f.PhysicalSize);
      } else if (f.DataType == kTypeString) {
        size_t length = strnlen(reinterpret_cast<const char*>(value), f.PhysicalSize);
        std::memset(value + length, 0, f.PhysicalSize - length);
      }
    }
    const TDigest16 digest = result_.ComputeRecordHash(copy_.data());
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
  }

 private:
  TDataCursor& result_;
  std::vector<uint8_t> copy_;
};

bool IsNumeric(uint8_t type) {
  return type == kTypeSmallInt || type == kTypeInteger || type == kTypeWord || type == kTypeLargeInt ||
         type == kTypeFloat || type == kTypeBCD;
}

// A number beyond the range of a narrower integer column does not convert
// (a conversion would wrap it into some other value).
bool FitsIntegerColumn(uint8_t sourceType, const uint8_t* value, uint8_t targetType) {
  if (!IsNumeric(sourceType) || sourceType == targetType) return true;
  long double low = 0, high = 0;
  switch (targetType) {
    case kTypeSmallInt: low = INT16_MIN, high = INT16_MAX; break;
    case kTypeWord: low = 0, high = UINT16_MAX; break;
    case kTypeInteger: low = INT32_MIN, high = INT32_MAX; break;
    case kTypeLargeInt: low = static_cast<long double>(INT64_MIN), high = static_cast<long double>(INT64_MAX); break;
    default: return true;
  }
  const long double x = FieldValueToFloat(sourceType, value);
  return x >= low && x <= high;
}

// Copies column `field` of a member's row into the first query's row,
// converting it to the first query's column; false when it does not convert.
bool CopyColumn(TDataCursor& from, const uint8_t* fromRow, TDataCursor& to, uint8_t* toRow, uint16_t field) {
  const TFieldDefinition& s = from.GetFieldDefinition(field);
  const TFieldDefinition& t = to.GetFieldDefinition(field);
  if (fromRow[s.Offset] == 0) {
    to.SetFieldData(field, toRow, nullptr);
    return true;
  }
  if (s.DataType == kTypeBlob || t.DataType == kTypeBlob) {
    if (s.DataType != t.DataType) return false;
    std::vector<uint8_t> source(fromRow, fromRow + from.GetRecordBufferSize());
    const int32_t size = from.OpenBlob(field, source.data(), {.Mode = kBlobReadOnly});
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
    if (!bytes.empty()) from.GetBlob(field, source.data(), 0, bytes.data(), size, false);
    from.FreeBlob(field, source.data(), false);
    to.OpenBlob(field, toRow, {.Mode = kBlobReadWrite});
    if (!bytes.empty()) to.PutBlob(field, toRow, 0, bytes.data(), static_cast<int32_t>(bytes.size()), false);
    return true;
  }
  std::vector<uint8_t> buffer(std::max<size_t>({s.PhysicalSize, t.PhysicalSize, kConvertScratchSize}) + 1, 0);
  std::memcpy(buffer.data(), fromRow + s.Offset + 1, s.PhysicalSize);
  if (s.DataType == kTypeString) {
    size_t length = strnlen(reinterpret_cast<const char*>(buffer.data()), s.PhysicalSize);
    std::memset(buffer.data() + length, 0, buffer.size() - length);
  }
  if (!FitsIntegerColumn(s.DataType, buffer.data(), t.DataType)) return false;
  if (s.DataType != t.DataType || s.PhysicalSize != t.PhysicalSize || s.Scale != t.Scale) {
    if (!ConvertFieldValue(s.DataType, s.PhysicalSize, s.Scale, t.DataType, t.PhysicalSize, t.Scale, buffer.data(),
                           buffer.size()))
      return false;
  }
  if (t.DataType == kTypeString && t.PhysicalSize > 0) buffer[t.PhysicalSize - 1] = 0;
  to.SetFieldData(field, toRow, buffer.data());
  return true;
}

// Walks a set member's result in record order, each row converted
// column by column into row (the first query's columns) and handed to
// take; a value that does not convert is a type mismatch.
template <class Take>
void ForEachMemberRow(IQueryOwner& owner, TDataCursor& member, TDataCursor& result, uint16_t columns,
                      std::vector<uint8_t>& row, Take take) {
  std::vector<uint8_t> memberRow(std::max<size_t>(member.GetRecordBufferSize(), 1), 0);
  member.SetCurrentIndex(kNaturalOrder);
  member.SetToBegin();
  while (member.GetNextRecord(memberRow.data()) == TDataCursor::kReadOk) {
    std::fill(row.begin(), row.end(), 0);
    result.InitRecord(row.data());
    for (uint16_t c = 1; c <= columns; ++c)
      if (!CopyColumn(member, memberRow.data(), result, row.data(), c)) owner.RaiseExecutionError(kTypeMismatch);
    take();
  }
}

}  // namespace

void TDataQuery::MergeSetOperations(exec::TSetRows* set) {
  if (SetMembers.empty()) return;
  if (set == nullptr) {
    MergeSetOperationsInTable();
    return;
  }
  // The first query's rows are in set; each further query's rows are
  // converted to its columns and combined with them; what stays is sorted
  // into the result's primary order, trimmed to TOP and written once.
  TDataCursor& result = *ResultCursor;
  const size_t rowSize = std::max<size_t>(result.GetRecordBufferSize(), 1);
  std::vector<uint8_t> row(rowSize, 0);
  exec::TRowKey rowKey(result);
  std::string key;
  const uint16_t columns = static_cast<uint16_t>(ResultFields.size());
  for (auto& memberPtr : SetMembers) {
    TDataQuery& member = *memberPtr;
    TDataCursor* memberResult = member.GetResultCursor();
    if (memberResult == nullptr) Owner->RaiseExecutionError("Internal error: a set member has no result");
    set->Begin(member.SetOperation);
    ForEachMemberRow(*Owner, *memberResult, result, columns, row, [&] {
      rowKey.Make(row.data(), key);
      set->Offer(key, row.data());
    });
    set->End();
  }
  // A result ordered by RecordID alone takes the rows in the order they
  // stayed (the first query's rows keep their source records' ids).
  result.SetCurrentIndex(0);
  const TIndexDescriptor primary = result.GetIndexDefinition(0);
  const bool byRecordId = primary.KeyFieldCount == 1 && primary.KeyFields[0] == kRecordIDFieldNumber;
  TResultRows out(result, nullptr, !byRecordId, TopCount, byRecordId);
  uint64_t sequence = 0;
  while (set->Next(row, sequence)) out.Put(row, sequence);
  out.Finish();
}

void TDataQuery::MergeSetOperationsInTable() {
  TDataCursor& result = *ResultCursor;
  const size_t rowSize = std::max<size_t>(result.GetRecordBufferSize(), 1);
  std::vector<uint8_t> row(rowSize, 0);
  TRowDigests digests(result);
  result.Resynchronize();

  std::vector<TCollectedRow> rows;
  std::unordered_map<std::string, std::vector<size_t>> byDigest;
  auto collect = [&] {
    rows.clear();
    byDigest.clear();
    result.SetCurrentIndex(kNaturalOrder);
    result.SetToBegin();
    while (result.GetNextRecord(row.data()) == TDataCursor::kReadOk) {
      byDigest[digests.Of(row.data())].push_back(rows.size());
      rows.push_back(TCollectedRow{result.GetPhysicalRecordNo(), false, true});
    }
  };
  // Rows leave the table in one walk after the decisions of a pass.
  std::unordered_set<int32_t> doomed;
  auto remove = [&](TCollectedRow& collected) {
    if (!collected.Alive) return;
    collected.Alive = false;
    doomed.insert(collected.Physical);
  };
  auto applyRemovals = [&] {
    if (doomed.empty()) return;
    result.SetCurrentIndex(kNaturalOrder);
    result.SetToBegin();
    while (!doomed.empty() && result.GetNextRecord(row.data()) == TDataCursor::kReadOk)
      if (doomed.erase(result.GetPhysicalRecordNo()) != 0) result.DeleteRecord(row.data(), false);
    doomed.clear();
  };

  for (size_t m = 0; m < SetMembers.size(); ++m) {
    TDataQuery& member = *SetMembers[m];
    const uint8_t op = member.SetOperation;
    TDataCursor* memberResult = member.GetResultCursor();
    if (memberResult == nullptr) Owner->RaiseExecutionError("Internal error: a set member has no result");
    const bool all = op == setop::UnionAll || op == setop::IntersectAll || op == setop::ExceptAll;
    if (op != setop::UnionAll) {
      collect();
      if (!all) {
        // The distinct forms start from distinct rows.
        for (auto& [digest, list] : byDigest) {
          for (size_t i = 1; i < list.size(); ++i) remove(rows[list[i]]);
          list.resize(1);
        }
        applyRemovals();
      }
    }

    const uint16_t columns = static_cast<uint16_t>(ResultFields.size());
    ForEachMemberRow(*Owner, *memberResult, result, columns, row, [&] {
      if (op == setop::UnionAll) {
        result.AppendRecord(row.data(), TAppendOptions{.Resync = false, .SkipUniqueCheck = true, .KeepAutoInc = true});
        result.ReleaseRecordBlobs(row.data(), false);
        return;
      }
      const std::string digest = digests.Of(row.data());
      auto found = byDigest.find(digest);
      switch (op) {
        case setop::Union:
          if (found != byDigest.end()) break;
          result.AppendRecord(row.data(), TAppendOptions{.Resync = false, .SkipUniqueCheck = true, .KeepAutoInc = true});
          byDigest.emplace(digest, std::vector<size_t>{});
          break;
        case setop::Intersect:
        case setop::IntersectAll:
          if (found == byDigest.end()) break;
          for (size_t i : found->second)
            if (rows[i].Alive && !rows[i].Marked) {
              rows[i].Marked = true;
              break;
            }
          break;
        case setop::Except:
        case setop::ExceptAll:
          if (found == byDigest.end()) break;
          for (size_t i : found->second)
            if (rows[i].Alive) {
              remove(rows[i]);
              break;
            }
          break;
        default:
          break;
      }
      result.ReleaseRecordBlobs(row.data(), false);
      memberResult->FreeAllBlobs(false);
    });
    if (op == setop::Intersect || op == setop::IntersectAll)
      for (TCollectedRow& collected : rows)
        if (!collected.Marked) remove(collected);
    applyRemovals();
    result.FreeAllBlobs(false);
    result.Resynchronize();
  }

  result.SetCurrentIndex(0);
  if (TopCount >= 0) {
    // TOP after the last query keeps the first rows of the final order.
    while (static_cast<int64_t>(result.GetTableRecordCount()) > TopCount) {
      result.SetToEnd();
      if (result.GetPriorRecord(row.data()) != TDataCursor::kReadOk) break;
      result.DeleteRecord(row.data(), false);
    }
  }
}

}  // namespace brdb
