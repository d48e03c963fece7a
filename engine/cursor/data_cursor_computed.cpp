// A cursor's own field definitions and its computed fields: expression
// columns (the SQL engine's result fields) whose values live in the record
// buffer behind the stored record and are evaluated whenever a record is
// read into a buffer or a field of it is written.
#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_definition_check.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/expression_evaluator.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/value_conversion.h"
#include "engine/foundation/token_tree.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_session.h"

namespace brdb {

namespace {

// Cursor-area bytes of a field definition: the computed flag, and the
// source field number (u16 at 587).
constexpr size_t kComputedFlag = 0;
// Offsets here count from the start of the cursor area at byte 480 of the definition, so byte 587
// is 107.
constexpr size_t kSourceField = 587 - 480;
// The most that the 16-bit field offsets and RecordSize can express.
constexpr uint32_t kMaxRecordSize = 0xFFFF;

// Columns of the record being computed, read by table field number: a
// field list laid over the table (an SQL result) numbers its own fields
// differently, and a computed field may use a field the list left out.
class TComputedColumns : public IColumnSource {
 public:
  explicit TComputedColumns(TDataCursor& c) : c_(c) {}
  void ReadColumn(const void* record, TExpToken& column) override {
    const auto* r = static_cast<const uint8_t*>(record);
    const TFieldDefinition* f = nullptr;
    // Only ordinary table fields of a local cursor are read directly from the record. No field
    // number, the record ID and hash, numbers past the table's fields, upgrade mode and remote
    // cursors go through the cursor's own ReadColumn.
    if (column.FieldNo != 0 && column.FieldNo != kRecordIDFieldNumber && column.FieldNo != kRecordHashFieldNumber &&
        column.FieldNo <= c_.GetFieldCount() && !c_.GetOpenOptions().UpgradeMode && !c_.IsRemote())
      f = &c_.GetTableFieldDefinition(column.FieldNo);
    // A field takes its null flag byte plus its value: at offset 100 with size 4 the record must
    // hold at least 105 bytes.
    if (f == nullptr || r == nullptr || static_cast<size_t>(f->Offset) + 1u + f->PhysicalSize > c_.GetPhysicalRecordSize()) {
      c_.ReadColumn(record, column);
      return;
    }
    if (f->DataType == kTypeBlob) {
      c_.ReadBlobColumn(*f, r, column);
      return;
    }
    // The size is set before Value() is written, and the value is zeroed so that a null column
    // carries no bytes of an earlier record.
    column.SetDataSize(f->PhysicalSize);
    std::memset(column.Value(), 0, f->PhysicalSize);
    column.IsNull = r[f->Offset] == 0;
    if (!column.IsNull) std::memcpy(column.Value(), r + f->Offset + 1, f->PhysicalSize);
  }

 private:
  TDataCursor& c_;
};

// Clears Computing on every way out.
class TComputingScope {
 public:
  explicit TComputingScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~TComputingScope() { flag_ = false; }
  // A copy would clear the flag when it is destroyed, while the evaluation is still running.
  TComputingScope(const TComputingScope&) = delete;
  TComputingScope& operator=(const TComputingScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

// Checks and lays out everything in the local lists first; the cursor's own members are replaced
// only once no check can fail any more, so a refused list leaves the old definitions in place.
// Expressions pair with fields by index, and a null one marks a stored field.
void TDataCursor::SetCursorFieldDefinitions(std::vector<TFieldDefinition> defs,
                                            std::vector<TokenTreePtr> expressions) {
  const std::string table = GetDisplayName();
  if (!IsOpen) RaiseEngineError(BRDB_INVALIDFLDTYPE, std::string(), table);
  if (defs.empty() || defs.size() > kMaxFieldCount) RaiseEngineError(BRDB_FLDLIMIT, table);
  // A shorter expression list is filled up with nulls, which makes the remaining fields stored
  // ones.
  expressions.resize(defs.size());
  std::vector<bool> computed(defs.size(), false);
  for (size_t i = 0; i < defs.size(); ++i) computed[i] = expressions[i] != nullptr;
  ValidateFieldDefinitions(defs, table, false, true, computed);
  // Stored fields must lie inside the stored record; computed ones go
  // behind it.
  const uint32_t stored = IsRemote() ? RecordSize : GetPhysicalRecordSize();
  // Computed fields are packed from the end of the stored record. With 100 stored bytes and two
  // computed fields of sizes 4 and 8, they start at 100 and 105, and the record grows to 114.
  uint32_t offset = stored;
  for (size_t i = 0; i < defs.size(); ++i) {
    TFieldDefinition& f = defs[i];
    if (!computed[i]) {
      f.CursorArea[kComputedFlag] = 0;
      // The offset comes from the caller, so it is held between the record header and the end of
      // the stored record before it is used to reach into a buffer.
      if (f.Offset < kRecordHeaderSize || static_cast<uint32_t>(f.Offset) + 1u + f.PhysicalSize > stored)
        RaiseEngineError(BRDB_INVALIDFLDTYPE, f.Name, table);
      continue;
    }
    // A computed field holds its value inside the record buffer; EvaluateComputedFields refuses
    // BLOB fields too.
    if (f.DataType == kTypeBlob) RaiseEngineError(BRDB_INVALIDFLDTYPE, f.Name, table);
    f.CursorArea[kComputedFlag] = 1;
    // Source number 0: a computed field comes from no table field.
    f.CursorArea[kSourceField] = 0;
    f.CursorArea[kSourceField + 1] = 0;
    f.Offset = static_cast<uint16_t>(std::min<uint32_t>(offset, kMaxRecordSize));
    offset += f.PhysicalSize + 1u;
    // Checked after each field, before the next offset is narrowed to 16 bits; a total of 65535
    // still passes.
    if (offset > kMaxRecordSize) RaiseEngineError(BRDB_FLDLIMIT, table);
  }
  FieldDefs = std::move(defs);
  FieldExpressions = std::move(expressions);
  FieldCount = static_cast<uint16_t>(FieldDefs.size());
  HasComputedFields = std::find(computed.begin(), computed.end(), true) != computed.end();
  // Worked out anew from the new list. Computed fields are skipped, so they never switch on
  // auto-increment, constraint or default handling.
  HasAutoInc = HasConstraints = HasDefaults = false;
  for (size_t i = 0; i < FieldDefs.size(); ++i) {
    if (computed[i]) continue;
    const TFieldDefinition& f = FieldDefs[i];
    if (f.DataType == kTypeInteger && f.SubType == kSubTypeAutoInc) HasAutoInc = true;
    if (f.Required != 0 || !f.MinValue.empty() || !f.MaxValue.empty()) HasConstraints = true;
    if (!f.DefaultValue.empty()) HasDefaults = true;
  }
  RecordSize = static_cast<uint16_t>(offset);
  // All four buffers must have the new record size. Added bytes are zero, which as a null flag
  // means null, so computed fields read as null until evaluated. Resizing can move the storage, so
  // record pointers taken earlier must not be used afterwards.
  for (std::vector<uint8_t>* b : {&CurrentRecord, &OldRecord, &NewRecord, &HashRecord}) b->resize(RecordSize, 0);
  EvaluateComputedFields(CurrentRecord.data());
}

// Installs the current definitions once more, on copies, because SetCursorFieldDefinitions takes
// over the lists it is given. The origins are set afterwards, on the definitions now in force.
void TDataCursor::SetFieldOrigins() {
  std::vector<TFieldDefinition> defs = FieldDefs;
  std::vector<TokenTreePtr> expressions;
  for (const TokenTreePtr& e : FieldExpressions) expressions.emplace_back(e ? CopyTokenTree(e.get()) : nullptr);
  SetCursorFieldDefinitions(std::move(defs), std::move(expressions));
  const std::string db =
      IsRemote() || GetSession().IsServerSession() ? Directory.GetDatabaseName() : Directory.Path();
  for (size_t i = 0; i < FieldDefs.size(); ++i) {
    // Field numbers count from 1. Computed fields keep the source number 0 they were given during
    // the installation.
    if (FieldExpressions[i] == nullptr) SetFieldOrigin(FieldDefs[i], static_cast<uint16_t>(i + 1), db);
  }
}

void TDataCursor::EvaluateComputedFields(uint8_t* record) {
  // Computing stops recursion: if evaluating an expression leads back here on the same cursor, the
  // inner call returns at once.
  if (!HasComputedFields || Computing || record == nullptr) return;
  TComputingScope scope(Computing);
  TComputedColumns columns(*this);
  const TEvaluationContext context{record, &columns, LocaleId, nullptr};
  std::vector<uint8_t> value;
  // Guards against lists of different length; fields without a matching expression entry are left
  // alone.
  const size_t count = std::min(FieldDefs.size(), FieldExpressions.size());
  for (size_t i = 0; i < count; ++i) {
    TExpToken* expression = FieldExpressions[i].get();
    if (expression == nullptr) continue;
    const TFieldDefinition& f = FieldDefs[i];
    // Definitions from a server place their fields themselves.
    if (f.DataType == kTypeBlob || static_cast<size_t>(f.Offset) + 1u + f.PhysicalSize > RecordSize)
      RaiseEngineError(BRDB_UNCOMPRESS);
    EvaluateExpression(expression, context);
    bool isNull = expression->IsNull;
    if (!isNull) {
      const size_t have = static_cast<size_t>(std::max(expression->DataSize, 0));
      // The value is converted in place, so the buffer has room for the source, the target and the
      // converter's scratch space. The extra byte stays zero behind the copied value and ends a
      // text.
      const size_t capacity = std::max<size_t>({have, f.PhysicalSize, kConvertScratchSize}) + 1;
      value.assign(capacity, 0);
      std::memcpy(value.data(), expression->Value(), have);
      // A value of the same type, size and scale is stored as it is.
      const bool same = expression->DataType == f.DataType && have == f.PhysicalSize &&
                        expression->Scale == f.PhysicalScale;
      if (!same && f.DataType != kTypeString) {
        // A value that cannot be converted is stored as null instead of raising an error.
        isNull = !ConvertFieldValue(expression->DataType, static_cast<uint16_t>(std::min<size_t>(have, 0xFFFF)),
                                    expression->Scale, f.DataType, f.PhysicalSize, f.PhysicalScale, value.data(),
                                    capacity);
      } else if (!same && expression->DataType != kTypeString) {
        // Text made from another type gets the whole buffer less its last byte as room, not just
        // the size of the field. A text going into a text field needs no conversion, even when the
        // sizes differ.
        isNull = !ConvertFieldValue(expression->DataType, static_cast<uint16_t>(std::min<size_t>(have, 0xFFFF)),
                                    expression->Scale, f.DataType, static_cast<uint16_t>(capacity - 1), 0,
                                    value.data(), capacity);
      }
    }
    StoreFieldValue(f, record, isNull ? nullptr : value.data(), false);
  }
}

}  // namespace brdb
