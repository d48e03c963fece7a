#include "engine/sql/query/join_row_walk.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/expression_evaluator.h"
#include "engine/foundation/field_types.h"
#include "engine/sql/plan_text/plan_writer.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/join_plan.h"
#include "engine/sql/query/select_row_source.h"
#include "engine/storage/data_session.h"
#include "engine/storage/index_file.h"

namespace brdb {
namespace {

bool IsTrue(TExpToken* tree, const TEvaluationContext& context) {
  EvaluateExpression(tree, context);
  return !tree->IsNull && tree->GetIntegerValue() != 0;
}

}  // namespace

TJoinRowWalk::TJoinRowWalk(TDataQuery& query, TJoinPlan& joins, TSelectRowSource& rows)
    : query_(query), joins_(joins), rows_(rows) {}

const uint8_t* TJoinRowWalk::RowOf(const TSourceTable& table) const {
  if (!active_) return nullptr;
  for (const TSlot& s : slots_)
    if (s.Table == &table) return s.HasRow && !s.NullRow ? table.RecordBuffer.data() : nullptr;
  return nullptr;
}

void TJoinRowWalk::Stop() {
  active_ = false;
  started_ = false;
  // No seek range outlives the walk: the next execution builds its
  // filters over whole tables.
  for (TSlot& s : slots_) {
    s.HasRow = false;
    if (s.IndexNo >= 0 && s.Table->Cursor) s.Table->Cursor->ResetRange();
    // The build side's memory goes back to the budget at once.
    if (s.Hash) s.Hash->Clear();
    s.HashBuilt = s.FromHash = false;
  }
}

void TJoinRowWalk::FindMethod(TSlot& slot) {
  if (slot.Join == nullptr) return;
  const TJoinMethod m = joins_.MethodOf(*slot.Join);
  if (m.How == TJoinMethod::Seek) {
    slot.IndexNo = m.IndexNo;
    slot.FieldNo = m.FieldNo;
    slot.KeySide = m.KeySide;
  } else if (m.How == TJoinMethod::Hash) {
    slot.Hashed = true;
    slot.FieldNo = m.FieldNo;
    slot.KeySide = m.KeySide;
  }
}

namespace {

// The key bytes of an integer value (as the hash table compares them).
std::string_view IntegerKey(int64_t value, char (&buffer)[8]) {
  std::memcpy(buffer, &value, 8);
  return std::string_view(buffer, 8);
}

// The value of an integer field of a stored record; false when null.
bool StoredInteger(const TFieldDefinition& f, const uint8_t* record, int64_t& value) {
  if (record[f.Offset] == 0) return false;
  const uint8_t* at = record + f.Offset + 1;
  switch (f.DataType) {
    case kTypeSmallInt: {
      int16_t v;
      std::memcpy(&v, at, 2);
      value = v;
      return true;
    }
    case kTypeWord: {
      uint16_t v;
      std::memcpy(&v, at, 2);
      value = v;
      return true;
    }
    case kTypeInteger: {
      int32_t v;
      std::memcpy(&v, at, 4);
      value = v;
      return true;
    }
    default: {
      int64_t v;
      std::memcpy(&v, at, 8);
      value = v;
      return true;
    }
  }
}

}  // namespace

void TJoinRowWalk::BuildHash(TSlot& slot) {
  TDataCursor& cursor = *slot.Table->Cursor;
  const TFieldDefinition* f = cursor.FieldByNumber(slot.FieldNo);
  if (f == nullptr) query_.Owner->RaiseExecutionError("Internal error: join optimization error");
  const TFieldDefinition field = *f;
  if (!slot.Hash) slot.Hash = std::make_unique<exec::THashJoinTable>(cursor.GetSession().ResultBudget(), true);
  slot.Hash->Clear();
  std::vector<uint8_t>& record = slot.Table->RecordBuffer;
  cursor.ResetRange();
  cursor.SetToBegin();
  char buffer[8];
  while (cursor.GetNextRecord(record.data()) == TDataCursor::kReadOk) {
    int64_t value = 0;
    if (StoredInteger(field, record.data(), value))
      slot.Hash->Add(IntegerKey(value, buffer), record.data(), record.size());
    else
      slot.Hash->Add(std::nullopt, record.data(), record.size());
  }
  slot.HashBuilt = true;
}

bool TJoinRowWalk::FindHashRows(TSlot& slot) {
  EvaluateExpression(slot.KeySide, rows_.Context(nullptr));
  const TExpToken& value = *slot.KeySide;
  if (!value.IsNull && !TJoinPlan::HashableType(value.DataType)) return false;
  if (!slot.HashBuilt) BuildHash(slot);
  char buffer[8];
  if (value.IsNull) slot.Hash->Find(std::nullopt);
  else slot.Hash->Find(IntegerKey(value.GetIntegerValue(), buffer));
  return true;
}

void TJoinRowWalk::Start() {
  slots_.clear();
  started_ = false;
  // Slots in walk order: the tables are already in the tree's depth-first
  // order, so every owner comes before its targets.
  for (const auto& t : query_.SourceTables) {
    TSlot s;
    s.Table = t.get();
    s.Join = joins_.JoinTo(t.get());
    if (s.Join != nullptr)
      for (size_t k = 0; k < slots_.size(); ++k)
        if (slots_[k].Table == s.Join->OwnerTable) s.Owner = static_cast<int>(k);
    if (s.Join != nullptr && s.Owner < 0) query_.Owner->RaiseExecutionError("Internal error: join optimization error");
    if (s.Table->RecordBuffer.size() < s.Table->Cursor->GetRecordBufferSize())
      s.Table->RecordBuffer.assign(s.Table->Cursor->GetRecordBufferSize(), 0);
    slots_.push_back(std::move(s));
  }
  // The last slot below each slot (its tables are contiguous).
  for (size_t i = 0; i < slots_.size(); ++i) {
    size_t last = i;
    for (size_t k = i + 1; k < slots_.size(); ++k) {
      int up = slots_[k].Owner;
      while (up > static_cast<int>(i)) up = slots_[static_cast<size_t>(up)].Owner;
      if (up != static_cast<int>(i)) break;
      last = k;
    }
    if (slots_[i].Join != nullptr && slots_[i].Join->Kind == joinkind::LeftOuter) slots_[last].EndsHere.push_back(i);
    if (slots_[i].Join != nullptr && slots_[i].Join->Deferred) {
      size_t at = i;
      for (TSourceTable* t : joins_.TablesRead(slots_[i].Join->Deferred.get()))
        for (size_t k = 0; k < slots_.size(); ++k)
          if (slots_[k].Table == t) at = std::max(at, k);
      if (at > last) query_.Owner->RaiseExecutionError("Internal error: join optimization error");
      slots_[at].DeferredHere.push_back(i);
    }
  }
  if (!slots_.empty()) {
    // The driver is read in the order the caller chose, unless ordering
    // made another table the driver.
    TDataCursor& cursor = *slots_[0].Table->Cursor;
    cursor.ResetRange();
    if (!query_.OrderByIndexMatched) cursor.SetCurrentIndex(kNaturalOrder);
  }
  for (size_t i = 1; i < slots_.size(); ++i) {
    TSlot& s = slots_[i];
    FindMethod(s);
    TDataCursor& cursor = *s.Table->Cursor;
    cursor.ResetRange();
    cursor.SetCurrentIndex(s.IndexNo >= 0 ? s.IndexNo : kNaturalOrder);
  }
  keyRecord_.clear();
  active_ = true;
}

bool TJoinRowWalk::Qualifies(TSlot& slot) {
  const TEvaluationContext context = rows_.Context(nullptr);
  if (slot.Join != nullptr && slot.Join->Condition && !IsTrue(slot.Join->Condition.get(), context)) return false;
  if (slot.Table->RowCondition && !IsTrue(slot.Table->RowCondition.get(), context)) return false;
  return true;
}

bool TJoinRowWalk::ReadNext(TSlot& slot) {
  TDataCursor& cursor = *slot.Table->Cursor;
  slot.NullRow = false;
  for (;;) {
    slot.HasRow = false;
    if (slot.FromHash) {
      if (!slot.Hash->Next(slot.Table->RecordBuffer)) return false;
    } else if (slot.Seeking) {
      if (cursor.SeekEqualNext(slot.Table->RecordBuffer.data()) != TDataCursor::kReadOk) return false;
    } else if (cursor.GetNextRecord(slot.Table->RecordBuffer.data()) != TDataCursor::kReadOk) {
      return false;
    }
    slot.HasRow = true;
    if (Qualifies(slot)) return true;
  }
}

int TJoinRowWalk::StartSeek(TSlot& slot) {
  TDataCursor& cursor = *slot.Table->Cursor;
  EvaluateExpression(slot.KeySide, rows_.Context(nullptr));
  const TExpToken& value = *slot.KeySide;
  const TFieldDefinition* f = cursor.FieldByNumber(slot.FieldNo);
  keyRecord_.assign(cursor.GetRecordBufferSize(), 0);
  uint8_t* row = slot.Table->RecordBuffer.data();
  if (value.IsNull && f != nullptr) {
    // A null equals a null in conditions: the lookup finds the null keys,
    // as a check of every row would.
    cursor.SetFieldData(slot.FieldNo, keyRecord_.data(), nullptr);
    return cursor.SeekEqualFirst(keyRecord_.data(), 1, row) == TDataCursor::kReadOk ? 1 : 0;
  }
  if (f == nullptr || value.DataType != f->DataType || (f->DataType == kTypeBCD && value.Scale != f->Scale)) {
    // A value of another type is compared row by row.
    if (cursor.HasRange()) cursor.ResetRange();
    return -1;
  }
  keyBytes_.assign(static_cast<size_t>(f->PhysicalSize) + 1, 0);
  const size_t have = static_cast<size_t>(std::clamp(value.DataSize, 0, value.ValueCapacity()));
  if (f->DataType == kTypeString) {
    const size_t length = strnlen(reinterpret_cast<const char*>(value.Value()), have);
    std::memcpy(keyBytes_.data(), value.Value(), std::min(length, keyBytes_.size() - 1));
  } else {
    std::memcpy(keyBytes_.data(), value.Value(), std::min<size_t>(have, f->PhysicalSize));
  }
  cursor.SetFieldData(slot.FieldNo, keyRecord_.data(), keyBytes_.data());
  return cursor.SeekEqualFirst(keyRecord_.data(), 1, row) == TDataCursor::kReadOk ? 1 : 0;
}

bool TJoinRowWalk::Accept(size_t i) {
  for (size_t k : slots_[i].DeferredHere) {
    // Below the outer join's own null row there is nothing to decide.
    if (slots_[k].NullRow) continue;
    if (!IsTrue(slots_[k].Join->Deferred.get(), rows_.Context(nullptr))) return false;
  }
  return true;
}

void TJoinRowWalk::Positioned(size_t i) {
  for (size_t k : slots_[i].EndsHere) slots_[k].Matched = true;
}

bool TJoinRowWalk::Open(size_t i) {
  TSlot& s = slots_[i];
  s.Matched = s.NullGiven = s.NullRow = false;
  s.HasRow = false;
  if (s.Join == nullptr) {
    s.Table->Cursor->SetToBegin();
    return ReadNext(s);
  }
  const TSlot& owner = slots_[static_cast<size_t>(s.Owner)];
  if (owner.NullRow && s.Join->Kind != joinkind::Cartesian) {
    // Below the null row of an outer join the joined tables are null;
    // a table that is only in the FROM list still meets every row.
    s.NullRow = s.NullGiven = true;
    return true;
  }
  TPlanWriter plan(query_.Owner->PlanEntries());
  joins_.WriteJoinEntries(*s.Join, plan);
  s.FromHash = s.Hashed && FindHashRows(s);
  s.Seeking = false;
  bool found = false;
  const int seek = s.IndexNo >= 0 ? StartSeek(s) : -1;
  if (seek >= 0) {
    // The lookup's first row stands in the buffer; the rest follow it.
    s.Seeking = true;
    if (seek == 1) {
      s.HasRow = true;
      found = Qualifies(s) || ReadNext(s);
    }
  } else {
    if (!s.FromHash) s.Table->Cursor->SetToBegin();
    found = ReadNext(s);
  }
  if (found) return true;
  if (s.Join->Kind == joinkind::LeftOuter) {
    s.NullRow = s.NullGiven = true;
    return true;
  }
  return false;
}

bool TJoinRowWalk::Advance(size_t i) {
  TSlot& s = slots_[i];
  if (s.NullRow) return false;
  if (ReadNext(s)) return true;
  if (s.Join != nullptr && s.Join->Kind == joinkind::LeftOuter && !s.Matched && !s.NullGiven) {
    // Rows were there, but none had a full combination below it.
    s.NullRow = s.NullGiven = true;
    return true;
  }
  return false;
}

bool TJoinRowWalk::Next() {
  if (!active_ || slots_.empty()) return false;
  const size_t n = slots_.size();
  size_t i = 0;
  bool advance = started_;
  started_ = true;
  if (advance) i = n - 1;
  for (;;) {
    if (advance) {
      // The next accepted row of slot i, else of the slots before it.
      for (;;) {
        if (Advance(i)) {
          if (Accept(i)) break;
          continue;
        }
        if (i == 0) {
          Stop();
          active_ = false;
          return false;
        }
        --i;
      }
      Positioned(i);
      ++i;
    }
    bool complete = true, rejected = false;
    for (; i < n; ++i) {
      if (!Open(i)) {
        complete = false;
        break;
      }
      if (!Accept(i)) {
        complete = false;
        rejected = true;
        break;
      }
      Positioned(i);
    }
    if (complete) return true;
    advance = true;
    if (rejected) continue;  // the next row of the same slot
    if (i == 0) {
      Stop();
      return false;
    }
    --i;
  }
}

}  // namespace brdb
