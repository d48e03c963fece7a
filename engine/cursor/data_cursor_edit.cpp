// Record editing on a cursor: field access in record buffers, new records
// with defaults, constraints, AutoInc values, RecordID and RecordHash, and
// the append, modify and delete sequences with their locks, key upkeep in
// every index, hooks and flushing.
//
// Every write runs under the table write lock of the lock file (or the
// transaction's) and then the record lock; both are released in reverse
// order, also on failure. A write that fails after it began changing the
// files is undone (keys, record count, record image) before the error is
// raised or the record-error hook is asked, so that a retry starts from
// the table as it was.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/edit_abort.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/convert_error.h"
#include "engine/foundation/date_time.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/os_services.h"
#include "engine/foundation/sql_literals.h"
#include "engine/foundation/string_helpers.h"
#include "engine/foundation/utf8.h"
#include "engine/foundation/value_conversion.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"
#include "engine/storage/lock_file.h"
#include "platform/os/env.h"

namespace brdb {

namespace {
// Callers rely on the noreturn attribute: lookups such as GetFieldDefinitionByName end with this
// call and no return statement, and others dereference a pointer right after a null test. It must
// therefore leave by exception on every path. The field name or number in text form goes into the
// error's Field entry.
[[noreturn]] void RaiseNoField(const std::string& what, const std::string& table, const std::string& database) {
  TErrorContext c;
  c.Code = BRDB_OUTOFRANGE;
  c.Field = what;
  c.Table = table;
  c.Database = database;
  RaiseEngineError(c);
}

// The kinds go to DoTrigger as bare integers, each after-kind one above its before-kind. The hook
// has nothing but the value to tell one event from another.
constexpr int32_t kTriggerBeforeInsert = 0, kTriggerAfterInsert = 1, kTriggerBeforeUpdate = 2,
                  kTriggerAfterUpdate = 3, kTriggerBeforeDelete = 4, kTriggerAfterDelete = 5;
// These are numbered separately from the trigger kinds and are not consecutive: delete is 3, while
// 2 has no constant here. They must not be exchanged for the trigger constants, which use the same
// small integers for other events.
constexpr int32_t kErrorInsert = 0, kErrorUpdate = 1, kErrorDelete = 3;
constexpr uint8_t kActionFail = 0, kActionAbort = 1, kActionRetry = 2;
// Cursor-area bytes of a field definition: computed flag, hidden flag.
constexpr size_t kComputedFlag = 0;
// A field with this flag set is left out of the record hash when ComputeRecordHash builds its
// image field by field.
constexpr size_t kHiddenFlag = 5;

bool IsComputed(const TFieldDefinition& f) { return f.CursorArea[kComputedFlag] != 0; }

// Takes the hash the record carries and computes nothing. Two images are compared by what was
// stored with them, so a buffer edited in place still shows the hash of the row it was read from.
// The change checks in BeginRecordEdit, DoModify and DoDelete depend on that.
TDigest16 HashOf(const uint8_t* record) { return GetRecordHashOf(record); }

// Accepts blanks around the number and a leading plus, so " +42 " gives 42. Tabs are not stripped.
// The result is 64 bits wide, and callers narrow it or compare it at full width.
int64_t ParseInteger(const std::string& text) {
  std::string_view t = text;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  int64_t v = 0;
  // from_chars stops at the first character it can't use and still reports success, so the end
  // pointer is tested too: "12a" would otherwise pass as 12. A number beyond 64 bits comes back
  // with an error code and raises the same exception.
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
    throw EConvertError("'" + text + "' is not a valid integer value");
  return v;
}

// This and the two functions below turn a date-time into the form the record stores: an int32 for
// a date, an int32 for a time and a double for a timestamp. StoreDefault and CheckLimit both use
// them, so defaults, limits and stored values are in the same units.
int32_t DayNumberOf(TDateTime dt) {
  auto ts = DateTimeToTimeStamp(dt);
  if (!ts) throw EConvertError("Invalid date");
  return ts->Date;
}
int32_t TimeOfDayOf(TDateTime dt) {
  auto ts = DateTimeToTimeStamp(dt);
  if (!ts) throw EConvertError("Invalid time");
  return ts->Time;
}
double MSecsOf(TDateTime dt) {
  auto ts = DateTimeToTimeStamp(dt);
  if (!ts) throw EConvertError("Invalid timestamp");
  return TimeStampToMSecs(*ts);
}

// A field's value starts one byte after its null flag and so may lie at any address. Copying the
// bytes avoids the misaligned access that a pointer cast would make.
template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Uses comparisons instead of a subtraction, whose result could overflow for 64-bit values far
// apart.
template <class T>
int Compare(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Position state saved around writes that switch indexes.
TDataCursor::TSavedPosition TDataCursor::SavePosition() const {
  // The snapshot leaves out the chosen index, RangeActive and CurrentRecord. The write methods
  // save those themselves and bring the index back through RestoreIndex before they call
  // RestorePosition, because the tree position belongs to the index it was taken on.
  return TSavedPosition{tree_.Position(), RecordNo, PhysicalRecordNo, Bof, Eof};
}

void TDataCursor::RestorePosition(const TSavedPosition& s) {
  tree_.RestorePosition(s.Tree);
  RecordNo = s.RecordNo;
  PhysicalRecordNo = s.PhysicalRecordNo;
  Bof = s.Bof;
  Eof = s.Eof;
}

// --- Field access -----------------------------------------------------------------------------

void TDataCursor::ClearRecordBuffer(uint8_t* buffer) { std::memset(buffer, 0, RecordSize); }

// fieldNo is the 1-based position in this cursor's field list, which need not equal the field's
// number in the table. The definition found at that position supplies the table number.
void TDataCursor::GetFieldData(int32_t fieldNo, const uint8_t* buffer, void* value, bool& isNull) const {
  const TFieldDefinition& f = GetFieldDefinitionByIndex(fieldNo);
  GetTableFieldData(f.FieldNumber, buffer, value, isNull);
}

void TDataCursor::GetTableFieldData(uint16_t tableFieldNo, const uint8_t* buffer, void* value,
                                    bool& isNull) const {
  // RecordID and RecordHash lie at fixed offsets in the record and have no null flag, so they are
  // answered before the field list is searched and are never null.
  if (tableFieldNo == kRecordIDFieldNumber || tableFieldNo == kRecordHashFieldNumber) {
    isNull = false;
    if (value != nullptr) {
      if (tableFieldNo == kRecordIDFieldNumber) std::memcpy(value, buffer + kRecordIDOffset, 4);
      else std::memcpy(value, buffer + kRecordHashOffset, kRecordHashSize);
    }
    return;
  }
  const TFieldDefinition* f = FieldByNumber(tableFieldNo);
  if (f == nullptr) RaiseNoField(std::to_string(tableFieldNo), GetDisplayName(), GetDatabaseName());
  // A field occupies a flag byte at Offset followed by its value: with Offset 40 the flag is byte
  // 40 and the value starts at byte 41. A caller that wants just the null state passes a null
  // value pointer, as CloneCurrentRecord does.
  isNull = buffer[f->Offset] == 0;
  if (value != nullptr) {
    // A BLOB field yields its 4-byte reference, not its contents. For other types the caller's
    // buffer must have room for PhysicalSize bytes, which for a string includes the closing zero.
    // The bytes are copied for a null field too.
    const size_t n = f->DataType == kTypeBlob ? 4 : f->PhysicalSize;
    std::memcpy(value, buffer + f->Offset + 1, n);
  }
}

// Writes to computed fields are dropped without an error unless allowComputed is set, and RecordID
// and RecordHash can't be set here at all. A caller can thus pass every field of a row through
// without sorting them first.
void TDataCursor::SetFieldData(int32_t fieldNo, uint8_t* buffer, const void* value, bool allowComputed,
                               bool blobNullFlag) {
  const TFieldDefinition& f = GetFieldDefinitionByIndex(fieldNo);
  if (IsComputed(f) && !allowComputed) return;
  if (f.FieldNumber == kRecordIDFieldNumber || f.FieldNumber == kRecordHashFieldNumber) return;
  StoreFieldValue(f, buffer, value, blobNullFlag);
  // A changed ordinary field may feed computed ones, so they are evaluated again at once. A
  // computed value stored with allowComputed does not start another evaluation and stands as
  // given.
  if (!IsComputed(f)) EvaluateComputedFields(buffer);
}

// Addresses the field by its table number instead of its cursor position and offers no way to
// store a computed field. An unknown number raises an error, while the two system fields are
// silently skipped.
void TDataCursor::SetTableFieldData(uint16_t tableFieldNo, uint8_t* buffer, const void* value,
                                    bool blobNullFlag) {
  if (tableFieldNo == kRecordIDFieldNumber || tableFieldNo == kRecordHashFieldNumber) return;
  const TFieldDefinition* fp = FieldByNumber(tableFieldNo);
  if (fp == nullptr) RaiseNoField(std::to_string(tableFieldNo), GetDisplayName(), GetDatabaseName());
  if (IsComputed(*fp)) return;
  StoreFieldValue(*fp, buffer, value, blobNullFlag);
  EvaluateComputedFields(buffer);
}

void TDataCursor::StoreFieldValue(const TFieldDefinition& f, uint8_t* buffer, const void* value,
                                  bool blobNullFlag) {
  uint8_t* flag = buffer + f.Offset;
  uint8_t* area = flag + 1;
  // Null clears the value area along with the flag. Later code relies on the zeros: CheckLimit
  // reads a null string as empty text, and the record hash covers the raw bytes, so leftovers
  // would make equal rows hash differently.
  if (value == nullptr) {
    std::memset(area, 0, f.DataType == kTypeBlob ? 4 : f.PhysicalSize);
    *flag = 0;
    return;
  }
  switch (f.DataType) {
    case kTypeString: {
      // Clearing the whole area first keeps the tail of a longer earlier text from surviving
      // behind a shorter one. Those bytes would be included in the hash and would make identical
      // texts differ in byte comparisons.
      std::memset(area, 0, f.PhysicalSize);
      if (f.PhysicalSize == 0) {
        *flag = 0;
        break;
      }
      // One byte beyond the room is read (the terminator's place), so that
      // a character straddling the limit is seen and dropped whole.
      const char* text = static_cast<const char*>(value);
      std::string s(text, strnlen(text, f.PhysicalSize));
      // PhysicalSize counts the closing zero. With size 5, "abcé" is 5 bytes long and only 4 fit.
      // Since all 5 were read, the cut sees that é crosses the limit and leaves "abc" instead of
      // half a character.
      s = Utf8Cut(s, f.PhysicalSize - 1u);
      // Variable-length strings lose their trailing blanks, so a text of blanks alone becomes
      // empty and is stored as null. Fixed-length strings keep their blanks and stay non-null in
      // that case.
      if (f.SubType != kSubTypeFixedChar) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
      }
      // Changing case can change the length in UTF-8: the two-byte letter U+023A becomes three
      // bytes in lower case. The text is therefore cut a second time, or it could run over the
      // closing zero into the next field.
      if (f.CharCase == kCharCaseLower) s = Utf8Cut(LocaleLowerCase(LocaleId, std::string_view(s)), f.PhysicalSize - 1u);
      else if (f.CharCase == kCharCaseUpper) s = Utf8Cut(LocaleUpperCase(LocaleId, std::string_view(s)), f.PhysicalSize - 1u);
      // The area is already zero, so copying the text without a terminator leaves it terminated.
      // An empty text gets flag 0, which means that a record does not distinguish an empty string
      // from null.
      std::memcpy(area, s.data(), s.size());
      *flag = s.empty() ? 0 : 1;
      break;
    }
    case kTypeBlob: {
      // The sign of the reference decides the flag. A positive reference such as 17 sets it and 0
      // clears it. A negative one such as -3 sets it unless the caller passes blobNullFlag to mark
      // the field null while keeping the reference.
      const int32_t ref = Load<int32_t>(static_cast<const uint8_t*>(value));
      std::memcpy(area, &ref, 4);
      *flag = ref > 0 ? 1 : (ref == 0 ? 0 : (blobNullFlag ? 0 : 1));
      break;
    }
    case kTypeBoolean: {
      const uint16_t b = NormalizeBoolean(Load<uint16_t>(static_cast<const uint8_t*>(value)));
      std::memcpy(area, &b, 2);
      *flag = 1;
      break;
    }
    default:
      // Copies PhysicalSize bytes without knowing how many the caller has, so value must point to
      // at least that many. StoreDefault sizes its buffer with this in mind.
      std::memcpy(area, value, f.PhysicalSize);
      *flag = 1;
      break;
  }
}

// --- New records --------------------------------------------------------------------------------

void TDataCursor::InitRecord(uint8_t* buffer) {
  // The zeroed buffer makes every field null and clears the record header, so the new record
  // starts without an id. BLOB and computed fields take no default. Computed fields are evaluated
  // at the end even when the table has no defaults.
  ClearRecordBuffer(buffer);
  if (HasDefaults) {
    for (const TFieldDefinition& f : FieldDefs) {
      if (f.DefaultValue.empty() || f.DataType == kTypeBlob || IsComputed(f)) continue;
      StoreDefault(f, buffer);
    }
  }
  EvaluateComputedFields(buffer);
}

// Converts the default's text to the field's binary form in v and stores it like a value from
// outside. The CURRENT_ words are evaluated at the moment the record is initialised. A text that
// does not fit its type raises the conversion's exception.
void TDataCursor::StoreDefault(const TFieldDefinition& f, uint8_t* buffer) {
  const std::string& text = f.DefaultValue;
  auto is = [&](const char* word) { return CompareShortText(text, word) == 0; };
  // At least 9 bytes, so an 8-byte value written by put always fits, and never less than
  // PhysicalSize + 1, since StoreFieldValue copies PhysicalSize bytes for most types however short
  // the value is.
  std::vector<uint8_t> v(std::max<size_t>(f.PhysicalSize, 8) + 1, 0);
  auto put = [&](auto x) { std::memcpy(v.data(), &x, sizeof x); };
  brask::os::Env* env = brask::os::Env::Default();
  switch (f.DataType) {
    case kTypeString: {
      const std::string s = is("CURRENT_GUID") ? env->NewGUIDString() : text;
      // The vector shrinks to the text plus one zero. StoreFieldValue looks for the end with
      // strnlen, so the zero keeps it from reading past a default shorter than the field.
      v.assign(s.begin(), s.end());
      v.push_back(0);
      break;
    }
    case kTypeDate:
      put(DayNumberOf(is("CURRENT_DATE") ? Date() : SQLStrToDate(text)));
      break;
    case kTypeBoolean:
      put(static_cast<uint16_t>(SQLStrToBoolean(text) ? 1 : 0));
      break;
    case kTypeSmallInt:
    case kTypeWord:
      // One cast serves both 16-bit types because only the bit pattern is stored. A word default
      // of 40000 becomes -25536 as int16, which has the same two bytes and reads back as 40000
      // when loaded as uint16.
      put(static_cast<int16_t>(ParseInteger(text)));
      break;
    case kTypeInteger:
      put(static_cast<int32_t>(ParseInteger(text)));
      break;
    case kTypeFloat:
      put(SQLStrToFloat(text));
      break;
    case kTypeBCD: {
      TBCD bcd{};
      CurrencyToBCDValue(f.Scale, bcd, SQLStrToCurrency(text));
      // Enlarges the buffer if TBCD is bigger than the size chosen at the top. The vector may
      // move, so data() is taken after this.
      v.resize(std::max<size_t>(v.size(), sizeof bcd));
      std::memcpy(v.data(), &bcd, sizeof bcd);
      break;
    }
    case kTypeTime:
      put(TimeOfDayOf(is("CURRENT_TIME") ? Now() : SQLStrToTime(text)));
      break;
    case kTypeTimestamp: {
      // For a timestamp field CURRENT_DATE gives the day without a time part. CURRENT_TIME
      // subtracts the day from the present moment, which leaves the time of day alone.
      double ms;
      if (is("CURRENT_TIMESTAMP")) ms = MSecsOf(Now());
      else if (is("CURRENT_DATE")) ms = MSecsOf(Date());
      else if (is("CURRENT_TIME")) ms = MSecsOf(Now() - Date());
      else ms = MSecsOf(SQLStrToTimestamp(text));
      put(ms);
      break;
    }
    case kTypeLargeInt:
      put(ParseInteger(text));
      break;
    default:
      return;  // types without a default rule keep zeros
  }
  // Going through SetTableFieldData gives a default the same treatment as an entered value:
  // strings are trimmed, case-mapped and cut, and the fields computed from it are evaluated again.
  SetTableFieldData(f.FieldNumber, buffer, v.data());
}

// --- Constraints -------------------------------------------------------------------------------------

void TDataCursor::CheckConstraints(const uint8_t* buffer) const {
  for (const TFieldDefinition& f : FieldDefs) {
    // Fields are checked in definition order and the first violation raises, so a record with
    // several faults reports just one. Within a field the required test comes before the limits.
    if (f.Required == 0 && f.MinValue.empty() && f.MaxValue.empty()) continue;
    const bool isNull = buffer[f.Offset] == 0;
    auto raise = [&](uint16_t code) {
      TErrorContext c;
      c.Code = code;
      c.Field = f.Name;
      c.Table = GetDisplayName();
      c.Database = GetDatabaseName();
      RaiseEngineError(c);
    };
    if (f.Required != 0 && isNull) raise(BRDB_REQDERR);
    // A null number or date passes its limits untested. A null string is compared as empty text,
    // so a minimum of "A" rejects it even when the field is not marked required.
    if (isNull && f.DataType != kTypeString) continue;
    const uint8_t* value = buffer + f.Offset + 1;
    if (!f.MinValue.empty() && !CheckLimit(f, f.MinValue, true, value)) raise(BRDB_MINVALERR);
    if (!f.MaxValue.empty() && !CheckLimit(f, f.MaxValue, false, value)) raise(BRDB_MAXVALERR);
  }
}

// True when value passes the limit. A null string arrives as the empty
// text (its area is zero-filled).
bool TDataCursor::CheckLimit(const TFieldDefinition& f, const std::string& limit, bool minimum,
                             const uint8_t* value) const {
  // c receives the order of value against limit: negative below, zero equal, positive above. The
  // branches that set it leave the verdict to the last line.
  int c = 0;
  switch (f.DataType) {
    case kTypeString: {
      const std::string v(reinterpret_cast<const char*>(value), strnlen(reinterpret_cast<const char*>(value), f.PhysicalSize));
      c = CompareLocaleStrings(LocaleId, v.c_str(), limit.c_str(), false, 0xFFFFFFFFu);
      break;
    }
    case kTypeDate:
      c = Compare(Load<int32_t>(value), DayNumberOf(SQLStrToDate(limit)));
      break;
    case kTypeTime:
      c = Compare(Load<int32_t>(value), TimeOfDayOf(SQLStrToTime(limit)));
      break;
    case kTypeTimestamp:
      c = Compare(Load<double>(value), MSecsOf(SQLStrToTimestamp(limit)));
      break;
    case kTypeFloat:
      c = Compare(Load<double>(value), SQLStrToFloat(limit));
      break;
    case kTypeBCD: {
      TBCD bcd;
      std::memcpy(&bcd, value, sizeof bcd);
      c = Compare(BCDValueToCurrency(bcd).Scaled, SQLStrToCurrency(limit).Scaled);
      break;
    }
    case kTypeSmallInt:
      // Both sides are widened to 64 bits. A limit of 100000 on a 16-bit field keeps its meaning
      // this way, whereas narrowed to the field's type it would turn into -31072.
      c = Compare<int64_t>(Load<int16_t>(value), ParseInteger(limit));
      break;
    case kTypeWord:
      c = Compare<int64_t>(Load<uint16_t>(value), ParseInteger(limit));
      break;
    case kTypeInteger:
      c = Compare<int64_t>(Load<int32_t>(value), ParseInteger(limit));
      break;
    case kTypeLargeInt:
      c = Compare<int64_t>(Load<int64_t>(value), ParseInteger(limit));
      break;
    case kTypeBoolean: {
      const bool v = Load<uint16_t>(value) != 0;
      const bool l = SQLStrToBoolean(limit);
      if (minimum) return !(!l && v);
      return !(l && !v);
    }
    default:
      // Types without a comparison rule here pass any limit.
      return true;
  }
  // Both limits are inclusive: value 10 against a minimum or maximum of 10 gives c = 0 and passes.
  return minimum ? c >= 0 : c <= 0;
}

// --- AutoInc, RecordID, RecordHash ---------------------------------------------------------------------

void TDataCursor::AssignAutoIncValues(uint8_t* buffer, bool update) {
  // Works in two phases. With update false it fills null AutoInc fields with the value after the
  // table's last one but leaves the counter alone. With update true, called once the record is in
  // the file, it moves the counter. An append that fails in its checks therefore uses up no
  // number.
  TDataFile& data = DataFile();
  for (const TFieldDefinition& f : FieldDefs) {
    if (f.DataType != kTypeInteger || f.SubType != kSubTypeAutoInc) continue;
    uint8_t* flag = buffer + f.Offset;
    if (!update) {
      // A value already in the field is kept. With a last value of 41, a null field gets 42 while
      // an explicit 100 stays 100. The counter belongs to the table and does not move in this
      // phase, so several null AutoInc fields in one record get the same number.
      if (*flag == 0) {
        const int32_t next = static_cast<int32_t>(NextTableSequence(data.GetLastAutoIncValue()));
        std::memcpy(flag + 1, &next, 4);
        *flag = 1;
      }
    } else if (*flag != 0) {
      // The larger value wins, except that the value following the last
      // (1 after the largest integer) is always taken: otherwise the
      // counter would stay at the top after a wrap and hand out 1 forever.
      const int32_t v = Load<int32_t>(flag + 1);
      // In the first phase's example, 42 is above 41 and becomes the last value; an explicit 7
      // would leave 41 in place. At the top, with last 2147483647 and v = 1, the signed comparison
      // fails and the equality with the following value accepts the 1.
      const uint32_t last = data.GetLastAutoIncValue();
      if (v > static_cast<int32_t>(last) || static_cast<uint32_t>(v) == NextTableSequence(last))
        data.SetLastAutoIncValue(static_cast<uint32_t>(v));
      // SELECT @@IDENTITY answers the value of the session's last row
      // (rows of SQL result tables are copies, not new rows).
      if (!Options.SqlResult) GetSession().SetLastAutoIncValue(v);
    }
  }
  // The cursor takes its copy after the loop, so it holds the table's counter after all fields
  // were considered, even if this record's value did not raise it.
  if (update) LastAutoIncValue = data.GetLastAutoIncValue();
}

// Follows the two phases of AssignAutoIncValues: first an id goes into the buffer, then, after the
// record is written, the table's last id is moved up to it. With last id 500, a kept id of 900
// raises it to 900 and a kept id of 20 changes nothing.
void TDataCursor::AssignRecordId(uint8_t* buffer, bool update) {
  TDataFile& data = DataFile();
  if (!update) {
    // A kept id must be one: 0 marks no record, so a buffer without an id
    // (a damaged stream, say) gets the next one.
    if (!KeepRecordIds || GetRecordIDOf(buffer) == 0)
      SetRecordIDOf(buffer, NextTableSequence(data.GetLastRecordID()));
    return;
  }
  const uint32_t id = GetRecordIDOf(buffer);
  // Ids wrap to 1 after the largest 32-bit integer: compare as signed so
  // that a wrapped id does not fall behind forever.
  if (static_cast<int32_t>(id) > static_cast<int32_t>(data.GetLastRecordID()) ||
      NextTableSequence(data.GetLastRecordID()) == id)
    data.SetLastRecordID(id);
}

// Hashes the bytes behind the record header with MD5. The values must be final before this is
// called, so DoAppend and DoModify call it after defaults, assigned numbers and preserved BLOB
// references are in place.
TDigest16 TDataCursor::ComputeRecordHash(const uint8_t* buffer) {
  // Limits the range to what both the file's record and the cursor's buffer hold. If nothing
  // remains behind the header, the result is the digest of no data.
  const size_t length = std::min<size_t>(DataFile().Header().RecordLength, RecordSize);
  TMD5Context ctx;
  TMD5Digest digest{};
  MD5Init(ctx);
  // Without BLOB fields the image can be hashed as it lies. Otherwise the fields are copied into a
  // zeroed image without BLOB references, because a reference changes when its chain is rewritten.
  // It follows that a change to BLOB contents alone leaves the hash the same.
  if (GetBlobFieldCount() == 0 && !Options.SqlResult) {
    if (length > kRecordHeaderSize) MD5Update(ctx, buffer + kRecordHeaderSize, length - kRecordHeaderSize);
  } else {
    HashRecord.assign(RecordSize, 0);
    for (const TFieldDefinition& f : FieldDefs) {
      if (f.DataType == kTypeBlob || f.CursorArea[kHiddenFlag] != 0) continue;
      if (static_cast<size_t>(f.Offset) + 1u + f.PhysicalSize > HashRecord.size()) continue;
      // Each field is copied with its flag to its own offset, so skipped fields count as zeros and
      // the others stay where they were. The position of a value is thus part of the hash.
      std::memcpy(HashRecord.data() + f.Offset, buffer + f.Offset, 1u + f.PhysicalSize);
    }
    if (length > kRecordHeaderSize) MD5Update(ctx, HashRecord.data() + kRecordHeaderSize, length - kRecordHeaderSize);
  }
  MD5Final(ctx, digest);
  TDigest16 out;
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

// --- Locks ---------------------------------------------------------------------------------------------

bool TDataCursor::IsPessimistic() const { return GetSession().LockProtocol() == TLockProtocol::lpPessimistic; }

// The public write methods call this first, before remote forwarding and before any trigger, so a
// read-only cursor fails without side effects.
void TDataCursor::RequireWritable() const {
  if (ReadOnly) RaiseEngineError(BRDB_OSEACCES, GetDisplayName());
}

// Zero stands for the cursor's current physical record. After the lock is obtained the cursor
// resynchronises if the table changed, so what is read next is the state the lock protects. Under
// exclusive use or on read-only media no lock is taken.
void TDataCursor::LockRecord(int32_t recordNo) {
  if (Options.Exclusive || ReadOnlyMedia) return;
  if (remote_) return remote_->LockRecord(recordNo);
  if (recordNo == 0) recordNo = PhysicalRecordNo;
  bool changed = false;
  try {
    changed = Table->LockRecord(recordNo);
  } catch (...) {
    throw;
  }
  // The read lock the record lock took (without strict change detection)
  // only bridges the re-read below.
  try {
    if (changed || TableChangedSinceSync()) Resynchronize();
  } catch (...) {
    // If taking in the changes fails, the caller gets an exception and would not know that a lock
    // is held. Both locks are dropped before the error goes on.
    if (!GetSession().StrictChangeDetection()) Table->UnlockRead();
    Table->UnlockRecord(recordNo);
    throw;
  }
  if (!GetSession().StrictChangeDetection() && !ReadLocked_) Table->UnlockRead();
}

// Skips under the same conditions as LockRecord, so a lock and its release stay paired. Zero means
// the current physical record at this moment, so a caller that has moved since locking must pass
// the number.
void TDataCursor::UnlockRecord(int32_t recordNo) {
  if (Options.Exclusive || ReadOnlyMedia) return;
  if (remote_) return remote_->UnlockRecord(recordNo);
  if (recordNo == 0) recordNo = PhysicalRecordNo;
  Table->UnlockRecord(recordNo);
}

// Resynchronising after the lock is what makes a write possible on a shared table: the record
// count, the free records and the cached blocks must be those of the files before anything is
// derived from them. If that step fails the lock is released, and an error in releasing it gives
// way to the first one.
void TDataCursor::LockWrite() {
  if (Options.Exclusive || ReadOnlyMedia || IsRemote()) return;
  const bool changed = Table->LockWrite();
  try {
    if (changed || TableChangedSinceSync()) Resynchronize();
  } catch (...) {
    try {
      Table->UnlockWrite();
    } catch (...) {
    }
    throw;
  }
}

void TDataCursor::UnlockWrite() {
  if (Options.Exclusive || ReadOnlyMedia || IsRemote()) return;
  Table->UnlockWrite();
}

void TDataCursor::LockTable() {
  if (Options.Exclusive || ReadOnlyMedia) return;
  if (remote_) return remote_->TableLock(true);
  if (Table->LockTable() || TableChangedSinceSync()) Resynchronize();
}

// True means the table lock was taken by this call and has to be released. False covers a lock
// that was not obtained, but also exclusive use, read-only media and remote cursors, where no lock
// is attempted, so it does not prove that somebody else is using the table.
bool TDataCursor::TryLockTable() {
  if (Options.Exclusive || ReadOnlyMedia || remote_) return false;
  bool changed = false;
  if (!Table->TryLockTable(changed)) return false;
  try {
    if (changed || TableChangedSinceSync()) Resynchronize();
  } catch (...) {
    try {
      Table->UnlockTable();
    } catch (...) {
    }
    throw;
  }
  return true;
}

void TDataCursor::UnlockTable() {
  if (Options.Exclusive || ReadOnlyMedia) return;
  if (remote_) return remote_->TableLock(false);
  Table->UnlockTable();
}

// Answers whether this call took the read lock, so that the caller releases exactly what it took.
// If the lock is already held the answer is false, and unlocking then would take it from the
// holder.
bool TDataCursor::LockTableRead() {
  if (remote_ || Table == nullptr) return false;
  const TDataTableLocks* entry = Table->LockEntry();
  if (entry == nullptr || entry->Holds(TDataTableLocks::kReadLock)) return false;
  Table->LockRead();
  return true;
}

void TDataCursor::UnlockTableRead() {
  if (remote_ || Table == nullptr) return;
  Table->UnlockRead();
}

bool TDataCursor::LockSemaphore(int32_t n) { return remote_ ? remote_->Semaphore(true, n) : Table->LockSemaphore(n); }
bool TDataCursor::UnlockSemaphore(int32_t n) {
  return remote_ ? remote_->Semaphore(false, n) : Table->UnlockSemaphore(n);
}

// Sums the data, index and, when open, BLOB files. A negative size counts as 0, since converting
// -1 to the unsigned type would give an enormous number. A closed cursor reports 0.
uint64_t TDataCursor::GetTableSize() const {
  if (!IsOpen) return 0;
  if (remote_) return remote_->GetTableSize();
  TLocalTableFiles& f = Files();
  uint64_t size = static_cast<uint64_t>(std::max<int64_t>(0, f.Data().GetFileSize()));
  size += static_cast<uint64_t>(std::max<int64_t>(0, f.Index().GetFileSize()));
  if (f.Blob().IsOpen()) size += static_cast<uint64_t>(std::max<int64_t>(0, f.Blob().GetFileSize()));
  return size;
}

// --- Flushing --------------------------------------------------------------------------------------------

void TDataCursor::FlushBuffers(const TFlushOptions& options) {
  const bool force = options.Force, trimCaches = options.TrimCaches;
  const bool data = options.Data, index = options.Index, blob = options.Blob;
  if (remote_) return remote_->FlushBuffers(force, trimCaches, data, index, blob);
  // With exclusive use nobody else waits for the changes, so the headers are just marked as
  // modified and the writing is left for later. Force makes the flush happen now.
  if (Options.Exclusive && !force) {
    Table->SetHeadersModified(data, index, blob);
    SaveChangeCounters();
    return;
  }
  // The headers of a shared table held here may be older than the files:
  // writing them (or a free list based on them) outside the write lock
  // would undo another process's changes. A flush made outside any write
  // takes the write lock, which first takes in the files' headers.
  const TDataTableLocks* entry = Table->LockEntry();
  // Appends, modifies and deletes call this while holding the write lock, so lock is false for
  // them and the lock stays theirs to release. A transaction, exclusive use or a read-only cursor
  // takes no lock here either.
  const bool lock = !Options.Exclusive && !ReadOnlyMedia && !ReadOnly && !Table->InTransaction() &&
                    entry != nullptr && !entry->Holds(TDataTableLocks::kWriteLock);
  if (lock) LockWrite();
  try {
    Table->FlushBuffers(trimCaches, data, index, blob, false);
  } catch (...) {
    if (lock) {
      try {
        UnlockWrite();
      } catch (...) {
      }
    }
    throw;
  }
  if (lock) UnlockWrite();
  SaveChangeCounters();
}

void TDataCursor::FlushOSBuffers() {
  if (remote_) return remote_->FlushOSBuffers();
  Files().FlushFiles();
}

// --- Write helpers ------------------------------------------------------------------------------------------

bool TDataCursor::BeginWrite() {
  // True tells the caller that it must release the write lock itself. Inside a transaction or
  // without locking the answer is false, and unlocking anyway would end protection the transaction
  // still needs. Changes are taken in either way before the write looks at the table.
  if (Table->InTransaction() || Options.Exclusive || ReadOnlyMedia) {
    if (TableChangedSinceSync()) Resynchronize();
    return false;
  }
  LockWrite();
  return true;
}

// Copies record n into out without moving the cursor. Numbers start at 1. Zero or a number past
// the end is reported as a deleted record, since the number usually comes from an image read
// earlier. Anything the buffer does not supply stays zero.
void TDataCursor::ReadRecordImage(uint32_t n, std::vector<uint8_t>& out) {
  out.assign(RecordSize, 0);
  TDataFile& data = DataFile();
  if (n == 0 || n > static_cast<uint32_t>(data.GetBufferCount())) RaiseEngineError(BRDB_KEYORRECDELETED, GetDisplayName());
  TBuffer* buffer = nullptr;
  bool got = data.GetBuffer(this, kNaturalOrder, static_cast<int32_t>(n), false, TReadDirection::None, buffer);
  // One failed fetch is tried again before the table is declared corrupt. GetBuffer's buffer has
  // to be given back with ReleaseBuffer once its bytes are copied.
  if (!got) got = data.GetBuffer(this, kNaturalOrder, static_cast<int32_t>(n), false, TReadDirection::None, buffer);
  if (!got || buffer == nullptr) RaiseIndexCorrupt();
  std::memcpy(out.data(), buffer->Data(), std::min<size_t>(RecordSize, static_cast<size_t>(buffer->Capacity())));
  TBufferedFile::ReleaseBuffer(buffer);
}

// Does not check n. DoModify and DoDelete read the same record through ReadRecordImage first,
// which rejects a number out of range. image must hold a whole record.
void TDataCursor::WriteRecordImage(uint32_t n, const uint8_t* image) {
  TDataFile& data = DataFile();
  TBuffer* buffer = nullptr;
  bool got = data.GetBuffer(this, kNaturalOrder, static_cast<int32_t>(n), false, TReadDirection::None, buffer);
  if (!got) got = data.GetBuffer(this, kNaturalOrder, static_cast<int32_t>(n), false, TReadDirection::None, buffer);
  if (!got || buffer == nullptr) RaiseIndexCorrupt();
  buffer->SetData(image);
  TBufferedFile::ReleaseBuffer(buffer);
}

// BRDB_KEYVIOL at the first unique index that already holds record's key (for a
// modify: only where the key differs from oldRecord's).
void TDataCursor::CheckUniqueKeys(const uint8_t* record, const uint8_t* oldRecord) {
  // Runs before the savepoint begins, so a violation leaves the files untouched. It leaves the
  // last unique index selected, which is why callers save the index slot beforehand and restore it
  // on both success and failure.
  TKey key{}, old{};
  for (int32_t i = 0; i < IndexCount(); ++i) {
    if (!IsIndexUnique(i)) continue;
    SetCurrentIndex(i);
    BuildKey(record, key.data());
    if (oldRecord != nullptr) {
      BuildKey(oldRecord, old.data());
      // When a modify leaves a key as it was, the index already holds it, in the record's own
      // entry. Without this test, changing an address in a row with the unique key 7 would be
      // refused as a duplicate of itself.
      if (CompareKeys(key.data(), old.data(), KeyDesc().Length) == 0) continue;
    }
    if (KeyExists(key.data())) RaiseDuplicateKey();
  }
}

// The filters follow a record this cursor wrote. They stay current when
// they were before the write; otherwise (records changed meanwhile by a
// table operation of this cursor) the next resynchronisation builds them.
void TDataCursor::FollowOwnWrite(bool filtersWereCurrent, int32_t recordNo, const uint8_t* newRecord,
                                 const uint8_t* oldRecord) {
  try {
    // newRecord is null after a delete and oldRecord is null after an append; a modify passes
    // both. The write is committed by now, so a failure here must not be reported as a failed
    // write.
    FollowWrittenRecord(recordNo, newRecord, oldRecord);
  } catch (...) {
    // The write stands; the filters are built again at the next refresh.
    FilterBitmapsValid = false;
    return;
  }
  if (filtersWereCurrent) MarkFilterBitmapsCurrent();
}

// The key loops leave the last index selected and RangeActive false. The range positions are
// calculated anew instead of being restored, because keys added or removed by the write shift
// them.
void TDataCursor::RestoreIndex(int32_t index, bool rangeActive) {
  if (KeyDesc().Slot != index) SetCurrentIndex(index);
  RangeActive = rangeActive;
  if (!IsNaturalOrder() && KeyDesc().Slot != kNoIndexChosen) CalcRangePositions();
}

// Re-finds the position on a record just written (or on the record that
// follows a deleted one) and reloads CurrentRecord.
void TDataCursor::PositionOnWritten(const uint8_t* record, uint32_t n) {
  // Without an index the record number is the position. With one, the record's key is built and
  // sought, so the cursor follows a record whose key change moved it elsewhere in the order.
  if (IsNaturalOrder() || KeyDesc().Slot == kNoIndexChosen) {
    PhysicalRecordNo = static_cast<int32_t>(n);
    Bof = Eof = false;
    ReadCurrentRecord();
    return;
  }
  TKey key{};
  BuildKey(record, key.data());
  SeekKey(key.data(), true);
  ReadCurrentRecord();
}

// A missing side is passed as a null pointer or a zeroed image, depending on the event, and a
// record that has no number yet is announced as -1.
void TDataCursor::FireTrigger(int32_t kind, int32_t recordNo, const uint8_t* newRecord, const uint8_t* oldRecord) {
  GetSession().Engine().DoTrigger(kind, &GetSession(), &Directory, this, recordNo, newRecord, oldRecord);
}

// The action starts as fail, so a hook that does not touch it leads to the original error being
// thrown again.
uint8_t TDataCursor::AskRecordError(int32_t kind, int32_t recordNo, const uint8_t* record, const std::exception& e) {
  uint8_t action = kActionFail;
  GetSession().Engine().DoRecordError(kind, &GetSession(), &Directory, this, recordNo, record, e, action);
  return action;
}

// The BLOB work of a write: the modified BLOBs get new chains, whose first
// blocks go into record; the chains they replace are freed only once the
// records naming the new ones are written (DeferChainFree).
bool TDataCursor::WriteRecordBlobs(uint8_t* record) { return WriteChangedBlobs(record); }

// --- A post taken back whole -----------------------------------------------------------------

// The savepoint of one append, modify or delete: from Begin on, every
// change of the table's files, caches and headers and of the cursor's open
// BLOBs (new chains, stamps, the modified marks) is taken back by Rollback
// (or the destructor) unless Commit came first. Local tables only.
class TDataCursor::TPostSavepoint {
 public:
  // Constructing the object changes nothing; Begin starts the savepoint. The writers create it
  // before their checks, so an error in a check passes through Rollback and the destructor without
  // effect.
  explicit TPostSavepoint(TDataCursor& c) : c_(c) {}
  ~TPostSavepoint() { Rollback(); }
  TPostSavepoint(const TPostSavepoint&) = delete;
  TPostSavepoint& operator=(const TPostSavepoint&) = delete;

  void Begin() {
    // The state of the open BLOBs is noted before the files' savepoint opens, because writing
    // chains changes both, and the files' savepoint knows nothing of these in-memory buffers.
    for (const auto& b : c_.OpenBlobs) blobs_.push_back({b.get(), b->Handle, b->FirstBlock, b->Stamp, b->Modified});
    c_.Files().BeginSavepoint();
    begun_ = true;
  }
  void Commit() {
    if (!begun_) return;
    // begun_ is cleared only after the commit returns. If the commit throws, the savepoint still
    // counts as open and the rollback in the caller's handler takes effect.
    c_.Files().CommitSavepoint();
    begun_ = false;
  }
  void Rollback() noexcept {
    if (!begun_) return;
    // Clearing the mark first makes a second call harmless: the handler rolls back explicitly, and
    // the destructor then finds nothing to do.
    begun_ = false;
    c_.Files().RollbackSavepoint();
    for (const TBlobState& s : blobs_) {
      // The saved pointer is compared but never followed, because the BLOB may have been freed
      // meanwhile. The handle finds the present buffer, and the pointer comparison rejects a
      // different one that now has the same handle.
      TBlobBuffer* b = c_.BlobByHandle(s.Handle);
      if (b == nullptr || b != s.Blob) continue;  // a temporary BLOB, freed by the post
      b->FirstBlock = s.FirstBlock;
      b->Stamp = s.Stamp;
      b->Modified = s.Modified;
    }
  }

 private:
  struct TBlobState {
    const TBlobBuffer* Blob;
    int32_t Handle;
    int32_t FirstBlock;
    uint32_t Stamp;
    bool Modified;
  };
  TDataCursor& c_;
  std::vector<TBlobState> blobs_;
  bool begun_ = false;
};

namespace {
// Reads the 4 bytes behind the null flag without looking at the flag. Callers treat 0 as no BLOB,
// and StoredMemoTexts takes only a positive value as a stored chain.
int32_t BlobReference(const uint8_t* record, const TFieldDefinition& f) {
  int32_t v = 0;
  std::memcpy(&v, record + f.Offset + 1, 4);  // little-endian, as every stored integer
  return v;
}
}  // namespace

bool TDataCursor::TruncateBlobsForDelete(uint8_t* record) {
  bool any = false;
  for (const TFieldDefinition& f : DataFile().FieldDefinitions())
    if (f.DataType == kTypeBlob && BlobReference(record, f) != 0) any = true;
  // The references were examined first because freeing empties them in record. The answer, whether
  // any BLOB existed, decides if the delete flushes the BLOB file.
  FreeRecordBlobs(record);
  return any;
}

void TDataCursor::ReleaseRecordBlobs(const uint8_t* record) {
  // Releasing works on a changeable image, so it gets a copy and the caller's record keeps its
  // references.
  std::vector<uint8_t> copy(record, record + RecordSize);
  ReleaseRecordBlobs(copy.data(), false);
}

// The memo texts of the text index that this write changes: every modified
// open BLOB of a text-indexed memo field in record (old text as loaded).
std::vector<TDataCursor::TTextMemoValue> TDataCursor::OpenMemoTexts(const uint8_t* record,
                                                                     std::vector<TBlobBuffer*>* kept) {
  // Has to run before the new chains are written, while record still refers to the open BLOBs and
  // their modified marks are set. Unmodified memos are left out.
  std::vector<TTextMemoValue> memos;
  for (uint16_t fieldNo : TextIndexedFields()) {
    const TFieldDefinition* f = FieldByNumber(fieldNo);
    if (f == nullptr || f->DataType != kTypeBlob || f->SubType != kSubTypeMemo) continue;
    TBlobBuffer* b = FindOpenBlob(fieldNo, record, true);
    if (b == nullptr || !b->Modified || b->OpenMode == kBlobForTrigger) continue;
    TTextMemoValue m;
    m.FieldNumber = fieldNo;
    // The text index sees an empty memo as null, on the old side as on the new one.
    m.OldNull = b->LoadedData.empty();
    m.OldText.assign(b->LoadedData.begin(), b->LoadedData.end());
    m.NewNull = b->Data.empty();
    m.NewText.assign(b->Data.begin(), b->Data.end());
    memos.push_back(std::move(m));
    // The BLOBs collected here get SaveOriginal after the commit, which makes the text just
    // written the old text for the next edit. Doing that earlier would leave a wrong old text
    // behind if the write failed. Temporary BLOBs are not collected, as the post may free them.
    if (kept != nullptr && !b->Temporary) kept->push_back(b);
  }
  return memos;
}

// The stored texts of the text-indexed memo fields of a stored record
// image, as old values (for removing its keys).
std::vector<TDataCursor::TTextMemoValue> TDataCursor::StoredMemoTexts(const uint8_t* stored) {
  std::vector<TTextMemoValue> memos;
  for (uint16_t fieldNo : TextIndexedFields()) {
    const TFieldDefinition* f = FieldByNumber(fieldNo);
    if (f == nullptr || f->DataType != kTypeBlob || f->SubType != kSubTypeMemo) continue;
    TTextMemoValue m;
    m.FieldNumber = fieldNo;
    if (BlobReference(stored, *f) > 0) {
      // Opening a BLOB is done on a copy of the image, so that the stored record, from which keys
      // and texts are still to be removed, keeps its own references. The temporary BLOB is freed
      // as soon as its text is copied.
      std::vector<uint8_t> work(stored, stored + RecordSize);
      OpenBlob(fieldNo, work.data(),
               {.Mode = kBlobReadOnly, .ByTableField = true, .Temporary = true, .NoRequest = true});
      if (TBlobBuffer* b = FindOpenBlob(fieldNo, work.data(), true)) {
        m.OldText.assign(b->Data.begin(), b->Data.end());
        FreeBlob(fieldNo, work.data(), true);
      }
    }
    m.OldNull = m.OldText.empty();
    memos.push_back(std::move(m));
  }
  return memos;
}

// After a failed write has been undone: the index, range and position of
// before the write come back and the locks the write took are released.
// Nothing here may hide the write's own error, so failures are swallowed.
void TDataCursor::ReleaseAfterFailedWrite(int32_t savedIndex, bool savedRange, const TSavedPosition& savedPosition,
                                          bool recordLocked, uint32_t n, bool writeLocked) noexcept {
  try {
    // The index comes first, since the saved tree position makes sense only on the index it was
    // taken from.
    RestoreIndex(savedIndex, savedRange);
    RestorePosition(savedPosition);
    if (recordLocked) UnlockRecord(static_cast<int32_t>(n));
  } catch (...) {
  }
  // Releasing the write lock has a try of its own, so an error while restoring the position can't
  // leave the whole table locked for others.
  if (writeLocked) {
    try {
      UnlockWrite();
    } catch (...) {
    }
  }
}

// --- Append ------------------------------------------------------------------------------------------------------

void TDataCursor::AppendRecord(uint8_t* data, const TAppendOptions& options) {
  const bool resync = options.Resync;
  const bool skipUniqueCheck = options.SkipUniqueCheck, keepAutoInc = options.KeepAutoInc;
  const bool keepRecordNumber = options.KeepRecordNumber;
  RequireWritable();
  if (remote_) return remote_->AppendRecord(data, resync);
  // The id the buffer holds stands for this append only.
  struct TKeepIds {
    // The destructor puts the flag back on return and on any exception, so keeping ids for one
    // append does not carry over to the next.
    bool& flag;
    bool saved;
    ~TKeepIds() { flag = saved; }
  } keepIds{KeepRecordIds, KeepRecordIds};
  if (options.KeepRecordId) KeepRecordIds = true;
  for (;;) {
    // An append has no old row, so triggers are given a zeroed one. Each turn of the loop is a
    // full attempt: after a retry the before-trigger runs again and may correct the data that
    // failed.
    std::fill(OldRecord.begin(), OldRecord.end(), 0);
    if (!BulkAppend) FireTrigger(kTriggerBeforeInsert, -1, data, OldRecord.data());
    uint32_t n = 0;
    try {
      n = DoAppend(data, skipUniqueCheck, keepAutoInc, keepRecordNumber, resync);
    } catch (const EAbort&) {
      std::fill(OldRecord.begin(), OldRecord.end(), 0);
      throw;
    } catch (const std::exception& e) {
      std::fill(OldRecord.begin(), OldRecord.end(), 0);
      if (BulkAppend) throw;
      // EAbort is caught above and never gets here, so a deliberate abort does not ask the hook.
      // DoAppend has already undone its changes and released its locks when the hook runs.
      const uint8_t action = AskRecordError(kErrorInsert, -1, data, e);
      if (action == kActionRetry) continue;
      if (action == kActionAbort) throw EAbort();
      throw;
    }
    // The record is written: a failing after-trigger propagates as it is,
    // since retrying would write the record a second time.
    if (!BulkAppend) FireTrigger(kTriggerAfterInsert, static_cast<int32_t>(n), CurrentRecord.data(), OldRecord.data());
    std::fill(OldRecord.begin(), OldRecord.end(), 0);
    return;
  }
}

uint32_t TDataCursor::DoAppend(uint8_t* data, bool skipUniqueCheck, bool keepAutoInc,
                               bool keepRecordNumber, bool resync) {
  TDataFile& file = DataFile();
  const int32_t savedIndex = KeyDesc().Slot;
  const bool savedRange = RangeActive;
  // The write lock comes before the filter state, the position and the current record are saved,
  // because taking it may resynchronise the cursor. What is saved is then valid for the table as
  // it stands under the lock.
  const bool writeLocked = BeginWrite();
  const bool filtersCurrent = FilterBitmapsCurrent();
  const TSavedPosition savedPosition = SavePosition();
  const std::vector<uint8_t> savedCurrent = CurrentRecord;
  uint32_t n = 0;
  bool recordLocked = false;
  TPostSavepoint post(*this);
  try {
    // This only looks up which record will be used, so that it can be locked before any file
    // changes. The record is really allocated further down.
    n = file.GetFirstFreeRecord();
    LockRecord(static_cast<int32_t>(n));
    recordLocked = !(Options.Exclusive || ReadOnlyMedia);
    RangeActive = false;  // the range keys belong to the saved index

    NewRecord.assign(RecordSize, 0);
    std::memcpy(NewRecord.data(), data, RecordSize);
    SetRecordStatus(NewRecord.data(), kRecordLive);
    if (!keepRecordNumber) SetRecordLink(NewRecord.data(), 0);
    // Numbers are assigned before the constraints are checked, so a required AutoInc field left
    // empty by the caller passes. The counters themselves move only after the record is written.
    if (HasAutoInc && !keepAutoInc) AssignAutoIncValues(NewRecord.data(), false);
    if (HasConstraints) CheckConstraints(NewRecord.data());
    AssignRecordId(NewRecord.data(), false);
    // Always from the values being written: a hash carried in from a
    // stream or another table's row would not match them once a value was
    // converted, defaulted or assigned, and the record would read as
    // damaged.
    SetRecordHashOf(NewRecord.data(), ComputeRecordHash(NewRecord.data()));
    if (!skipUniqueCheck) CheckUniqueKeys(NewRecord.data(), nullptr);

    // From here on the table changes; a failure at any step takes every
    // step back (the savepoint). The BLOB chains come first, so that the
    // record image holds their first blocks (never an open BLOB's
    // handle), then the record and its keys.
    post.Begin();
    std::vector<TBlobBuffer*> kept;
    std::vector<TTextMemoValue> memos;
    if (GetBlobFieldCount() > 0) memos = OpenMemoTexts(NewRecord.data(), &kept);
    for (TTextMemoValue& m : memos) m.OldNull = true, m.OldText.clear();  // a new record has no old words
    const bool blobWritten = GetBlobFieldCount() > 0 && WriteRecordBlobs(NewRecord.data());

    TRecord* record = nullptr;
    const uint32_t got = file.AllocateRecord(&record);
    // The lock was taken on record n. If the allocation returned another number, the header
    // disagrees with itself, and the write stops and is rolled back instead of filling an unlocked
    // record.
    if (got != n) {
      TBufferedFile::ReleaseBuffer(record);
      RaiseEngineError(BRDB_HEADERCORRUPT, GetDisplayName());
    }
    // A live record carries its own number in the link. BeginRecordEdit, ModifyRecord and
    // DeleteRecord read it from the record image to learn which record they work on. It is set
    // here, before the image goes into the file.
    SetRecordLink(NewRecord.data(), n);
    record->SetData(NewRecord.data());
    TBufferedFile::ReleaseBuffer(record);
    file.IncRecordCount();
    // The counters move inside the savepoint, so a later failure, such as one while inserting
    // keys, takes them back along with the record and its keys.
    if (HasAutoInc) AssignAutoIncValues(NewRecord.data(), true);
    AssignRecordId(NewRecord.data(), true);

    TKey key{};
    for (int32_t i = 0; i < IndexCount(); ++i) {
      SetCurrentIndex(i);
      BuildKey(NewRecord.data(), key.data());
      InsertKey(key.data(), n);
    }
    UpdateTextIndexes(nullptr, NewRecord.data(), memos);

    CurrentRecord = NewRecord;
    PhysicalRecordNo = static_cast<int32_t>(n);
    FlushBuffers(TFlushOptions{.Blob = blobWritten});
    post.Commit();
    for (TBlobBuffer* b : kept) b->SaveOriginal();
    // Only the record number goes back into the caller's buffer here. Assigned values such as a
    // new AutoInc number are found in NewRecord and CurrentRecord.
    SetRecordLink(data, n);
  } catch (...) {
    post.Rollback();
    CurrentRecord = savedCurrent;
    ReleaseAfterFailedWrite(savedIndex, savedRange, savedPosition, recordLocked, n, writeLocked);
    throw;
  }
  // The write is committed at this point. An error while restoring the cursor still releases the
  // locks and is raised, but the new record remains in the table.
  try {
    RestoreIndex(savedIndex, savedRange);
    FollowOwnWrite(filtersCurrent, static_cast<int32_t>(n), NewRecord.data(), nullptr);
    RestorePosition(savedPosition);
    if (resync) PositionOnWritten(NewRecord.data(), n);
    else CurrentRecord = NewRecord;
    // Without resync the index position returns to where it was, while CurrentRecord and
    // PhysicalRecordNo already describe the new record. With resync PositionOnWritten has set the
    // number.
    PhysicalRecordNo = resync ? PhysicalRecordNo : static_cast<int32_t>(n);
  } catch (...) {
    if (recordLocked) UnlockRecord(static_cast<int32_t>(n));
    if (writeLocked) UnlockWrite();
    throw;
  }
  if (recordLocked) UnlockRecord(static_cast<int32_t>(n));
  if (writeLocked) UnlockWrite();
  return n;
}

// --- Modify ---------------------------------------------------------------------------------------------------------

void TDataCursor::BeginRecordEdit(const uint8_t* buffer) {
  // Starts an edit: OldRecord becomes the row that ModifyRecord later compares with the file and
  // passes to triggers as the old values. buffer is the row as the caller saw it; when null, only
  // a deleted record counts as changed.
  OldRecord = CurrentRecord;
  const uint32_t n = GetRecordLink(OldRecord.data());
  auto changed = [&](const std::vector<uint8_t>& now) {
    if (GetRecordStatus(now.data()) == kRecordDeleted) return true;
    return buffer != nullptr && HashOf(buffer) != HashOf(now.data());
  };
  // Under optimistic locking this compares only with the row the cursor holds and takes no lock.
  // Whether the file's row has changed is decided by DoModify when the edit is posted.
  if (!IsPessimistic()) {
    if (changed(OldRecord)) RaiseEngineError(BRDB_KEYORRECDELETED, GetDisplayName());
    return;
  }
  if (Options.Exclusive || ReadOnlyMedia) return;
  // Under pessimistic locking the record is locked first and read afterwards, so nothing can
  // change between the comparison and the edit. On success the lock stays until ModifyRecord
  // releases it or CancelRecord gives the edit up.
  LockRecord(static_cast<int32_t>(n));
  std::vector<uint8_t> now;
  try {
    ReadRecordImage(n, now);
  } catch (...) {
    UnlockRecord(static_cast<int32_t>(n));
    throw;
  }
  if (changed(now)) {
    UnlockRecord(static_cast<int32_t>(n));
    RaiseEngineError(BRDB_KEYORRECDELETED, GetDisplayName());
  }
  // The edit is based on the image read under the lock, not on the cursor's possibly older copy.
  OldRecord = now;
}

void TDataCursor::ModifyRecord(uint8_t* data, const TModifyOptions& options) {
  const bool releaseLock = options.ReleaseLock, resync = options.Resync;
  const bool skipUniqueCheck = options.SkipUniqueCheck;
  RequireWritable();
  if (remote_) return remote_->ModifyRecord(data, releaseLock, resync);
  for (;;) {
    // The target is the record named by OldRecord, so BeginRecordEdit must have filled it.
    // DoModify leaves OldRecord intact on failure, and a retry can therefore use it again.
    const int32_t n = static_cast<int32_t>(GetRecordLink(OldRecord.data()));
    if (!BulkAppend) FireTrigger(kTriggerBeforeUpdate, n, data, OldRecord.data());
    try {
      DoModify(data, releaseLock, skipUniqueCheck, resync);
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception& e) {
      if (BulkAppend) throw;
      const uint8_t action = AskRecordError(kErrorUpdate, n, data, e);
      if (action == kActionRetry) continue;
      if (action == kActionAbort) throw EAbort();
      throw;
    }
    if (!BulkAppend) FireTrigger(kTriggerAfterUpdate, n, NewRecord.data(), OldRecord.data());
    // The after-trigger still receives OldRecord, so the BLOBs belonging to it are released only
    // once the trigger has returned. A bulk write fires no trigger and skips this too.
    if (GetBlobFieldCount() > 0 && !BulkAppend) ReleaseRecordBlobs(OldRecord.data());
    std::fill(OldRecord.begin(), OldRecord.end(), 0);
    return;
  }
}

void TDataCursor::DoModify(uint8_t* data, bool releaseLock, bool skipUniqueCheck, bool resync) {
  const int32_t savedIndex = KeyDesc().Slot;
  const bool savedRange = RangeActive;
  const uint32_t n = GetRecordLink(OldRecord.data());
  const bool writeLocked = BeginWrite();
  const bool filtersCurrent = FilterBitmapsCurrent();
  const TSavedPosition savedPosition = SavePosition();
  const std::vector<uint8_t> savedCurrent = CurrentRecord;
  const bool locking = !(Options.Exclusive || ReadOnlyMedia);
  bool recordLockedHere = false;
  std::vector<uint8_t> stored;
  TPostSavepoint post(*this);
  try {
    // The row is read from the file under the write lock, since the cursor's copy may be out of
    // date. From here on stored, not OldRecord, supplies the old keys, the id and the unchanged
    // BLOB references.
    ReadRecordImage(n, stored);
    const bool deleted = GetRecordStatus(stored.data()) == kRecordDeleted;
    // Optimistic locking checks the record now. So does a pessimistic
    // modify of a record this table object has not locked (no edit was
    // started): otherwise another user's change would be overwritten.
    const bool heldByEdit = locking && IsPessimistic() && Table->IsRecordLocked(static_cast<int32_t>(n));
    if (deleted || (locking && !heldByEdit && HashOf(OldRecord.data()) != HashOf(stored.data())))
      RaiseEngineError(BRDB_KEYORRECDELETED, GetDisplayName());
    if (locking && !heldByEdit) {
      LockRecord(static_cast<int32_t>(n));
      recordLockedHere = true;
      // The first check was made without the record lock, and waiting for it may have brought in
      // changes. The row is read and compared again, so the overwrite rests on what the lock now
      // protects.
      ReadRecordImage(n, stored);
      if (GetRecordStatus(stored.data()) == kRecordDeleted || HashOf(OldRecord.data()) != HashOf(stored.data()))
        RaiseEngineError(BRDB_KEYORRECDELETED, GetDisplayName());
    }
    RangeActive = false;

    NewRecord.assign(RecordSize, 0);
    std::memcpy(NewRecord.data(), data, RecordSize);
    SetRecordStatus(NewRecord.data(), kRecordLive);
    SetRecordLink(NewRecord.data(), n);
    // A BLOB field this edit did not change keeps the reference the
    // stored record has now (another user may have rewritten the BLOB).
    for (const TFieldDefinition& f : FieldDefs) {
      if (f.DataType != kTypeBlob) continue;
      // If the edit started with reference 12 and data still has 12, the field was not touched.
      // Should the stored record meanwhile name 30, then 30 is kept; writing 12 back would point
      // the record at a replaced chain.
      if (std::memcmp(data + f.Offset, OldRecord.data() + f.Offset, 1u + f.PhysicalSize) == 0)
        std::memcpy(NewRecord.data() + f.Offset, stored.data() + f.Offset, 1u + f.PhysicalSize);
    }
    if (HasConstraints) CheckConstraints(NewRecord.data());
    // A row keeps its id for life, whatever the caller's buffer holds, except while KeepRecordIds
    // is set.
    if (!KeepRecordIds) SetRecordIDOf(NewRecord.data(), GetRecordIDOf(stored.data()));
    SetRecordHashOf(NewRecord.data(), ComputeRecordHash(NewRecord.data()));
    // Old keys come from the stored row, because those are the ones the indexes contain.
    if (!skipUniqueCheck) CheckUniqueKeys(NewRecord.data(), stored.data());

    // From here on the table changes (see DoAppend): the new BLOB chains,
    // then the record naming them, then the keys that changed.
    post.Begin();
    std::vector<TBlobBuffer*> kept;
    std::vector<TTextMemoValue> memos;
    if (GetBlobFieldCount() > 0) memos = OpenMemoTexts(NewRecord.data(), &kept);
    const bool blobWritten = GetBlobFieldCount() > 0 && WriteRecordBlobs(NewRecord.data());
    WriteRecordImage(n, NewRecord.data());
    AssignRecordId(NewRecord.data(), true);
    bool indexesChanged = false;
    TKey newKey{}, oldKey{};
    for (int32_t i = 0; i < IndexCount(); ++i) {
      SetCurrentIndex(i);
      BuildKey(NewRecord.data(), newKey.data());
      BuildKey(stored.data(), oldKey.data());
      // An index whose key bytes did not change is left alone, which saves the work and lets the
      // index flush be skipped. The test is bytewise, so any differing byte is written, even where
      // CompareKeys would call the keys equal.
      if (std::memcmp(newKey.data(), oldKey.data(), KeyDesc().Length) == 0) continue;
      ReplaceKey(oldKey.data(), newKey.data(), n);
      indexesChanged = true;
    }
    if (UpdateTextIndexes(stored.data(), NewRecord.data(), memos)) indexesChanged = true;
    CurrentRecord = NewRecord;
    FlushBuffers(TFlushOptions{.Index = indexesChanged, .Blob = blobWritten});
    post.Commit();
    for (TBlobBuffer* b : kept) b->SaveOriginal();
  } catch (...) {
    post.Rollback();
    CurrentRecord = savedCurrent;
    ReleaseAfterFailedWrite(savedIndex, savedRange, savedPosition, recordLockedHere, n, writeLocked);
    throw;
  }
  try {
    // Releases the lock that BeginRecordEdit took, if the caller asked for it. A lock taken by
    // this method is released further down instead, so it isn't released twice. With releaseLock
    // false the edit's lock stays held after the write.
    if (releaseLock && locking && IsPessimistic() && !recordLockedHere && Table->IsRecordLocked(static_cast<int32_t>(n)))
      UnlockRecord(static_cast<int32_t>(n));
    RestoreIndex(savedIndex, savedRange);
    FollowOwnWrite(filtersCurrent, static_cast<int32_t>(n), NewRecord.data(), stored.data());
    RestorePosition(savedPosition);
    if (resync) PositionOnWritten(NewRecord.data(), n);
    else CurrentRecord = NewRecord;
  } catch (...) {
    if (recordLockedHere) UnlockRecord(static_cast<int32_t>(n));
    if (writeLocked) UnlockWrite();
    throw;
  }
  if (recordLockedHere) UnlockRecord(static_cast<int32_t>(n));
  if (writeLocked) UnlockWrite();
}

void TDataCursor::CancelRecord() {
  if (remote_) return remote_->CancelRecord();
  // Only a pessimistic edit holds a record lock. Clearing OldRecord afterwards makes its link 0,
  // so a second cancel finds no record to unlock.
  if (IsPessimistic() && !(Options.Exclusive || ReadOnlyMedia) && !OldRecord.empty()) {
    const int32_t n = static_cast<int32_t>(GetRecordLink(OldRecord.data()));
    if (n > 0 && Table->IsRecordLocked(n)) UnlockRecord(n);
  }
  std::fill(OldRecord.begin(), OldRecord.end(), 0);
}

// --- Delete ---------------------------------------------------------------------------------------------------------

void TDataCursor::DeleteRecord(const uint8_t* data, bool resync) {
  RequireWritable();
  if (remote_) return remote_->DeleteRecord(data, resync);
  for (;;) {
    // The record to delete is the cursor's current one; data serves for the change check and the
    // error hook. A failed DoDelete restores CurrentRecord, so a retry picks the same record
    // again.
    OldRecord = CurrentRecord;
    const int32_t n = static_cast<int32_t>(GetRecordLink(OldRecord.data()));
    if (!BulkAppend) FireTrigger(kTriggerBeforeDelete, n, nullptr, OldRecord.data());
    try {
      DoDelete(data, resync);
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception& e) {
      if (BulkAppend) throw;
      const uint8_t action = AskRecordError(kErrorDelete, n, data, e);
      if (action == kActionRetry) continue;
      if (action == kActionAbort) throw EAbort();
      throw;
    }
    // The after-trigger has no new row to show, so it gets an empty image that carries just the
    // record number.
    NewRecord.assign(RecordSize, 0);
    SetRecordLink(NewRecord.data(), static_cast<uint32_t>(n));
    if (!BulkAppend) FireTrigger(kTriggerAfterDelete, n, NewRecord.data(), OldRecord.data());
    std::fill(OldRecord.begin(), OldRecord.end(), 0);
    return;
  }
}

void TDataCursor::DoDelete(const uint8_t* data, bool resync) {
  TDataFile& file = DataFile();
  const int32_t savedIndex = KeyDesc().Slot;
  const bool savedRange = RangeActive;
  const uint32_t n = GetRecordLink(OldRecord.data());
  const bool writeLocked = BeginWrite();
  const bool filtersCurrent = FilterBitmapsCurrent();
  const TSavedPosition savedPosition = SavePosition();
  const std::vector<uint8_t> savedCurrent = CurrentRecord;
  const bool locking = !(Options.Exclusive || ReadOnlyMedia);
  bool recordLocked = false;
  std::vector<uint8_t> stored;
  TPostSavepoint post(*this);
  try {
    // Link 0 means that the cursor stands on no stored record, as with an empty buffer.
    if (n == 0) RaiseEngineError(BRDB_KEYORRECDELETED, GetDisplayName());
    ReadRecordImage(n, stored);
    // data must carry the hash the file's row has now; otherwise somebody changed the row after
    // the caller read it. With exclusive use nobody else could have, and the comparison is
    // skipped.
    if (!Options.Exclusive &&
        (GetRecordStatus(stored.data()) == kRecordDeleted || HashOf(data) != HashOf(stored.data())))
      RaiseEngineError(BRDB_KEYORRECDELETED, GetDisplayName());
    // A pessimistic edit of this record may hold its lock already.
    if (locking && !Table->IsRecordLocked(static_cast<int32_t>(n))) {
      LockRecord(static_cast<int32_t>(n));
      recordLocked = true;
      ReadRecordImage(n, stored);
      if (GetRecordStatus(stored.data()) == kRecordDeleted || HashOf(data) != HashOf(stored.data()))
        RaiseEngineError(BRDB_KEYORRECDELETED, GetDisplayName());
    }
    RangeActive = false;
    // From here on the table changes (see DoAppend).
    post.Begin();
    TKey key{};
    for (int32_t i = 0; i < IndexCount(); ++i) {
      SetCurrentIndex(i);
      // Keys are built from the row in the file, because DeleteKey must look for exactly what the
      // indexes hold. They go first, while the record itself is still intact.
      BuildKey(stored.data(), key.data());
      DeleteKey(key.data());
    }
    file.DecRecordCount();
    std::vector<TTextMemoValue> memos;
    // The memo texts have to be read before the chains are freed below, since their words must be
    // removed from the text index.
    if (GetBlobFieldCount() > 0) memos = StoredMemoTexts(stored.data());
    UpdateTextIndexes(stored.data(), nullptr, memos);
    file.DeleteRecord(n);
    bool blobWritten = false;
    if (GetBlobFieldCount() > 0) {
      std::vector<uint8_t> work = stored;
      blobWritten = TruncateBlobsForDelete(work.data());
      // The freed record names no chain any more (its chains are freed):
      // it takes the emptied references, keeping its status and link.
      std::vector<uint8_t> freedImage;
      // DeleteRecord has changed the record's status and link for the free list. Writing the old
      // image back would undo that, so the present image is read and only the BLOB fields in it
      // are replaced.
      ReadRecordImage(n, freedImage);
      for (const TFieldDefinition& f : DataFile().FieldDefinitions())
        if (f.DataType == kTypeBlob && static_cast<size_t>(f.Offset) + 1u + f.PhysicalSize <= RecordSize)
          std::memcpy(freedImage.data() + f.Offset, work.data() + f.Offset, 1u + f.PhysicalSize);
      WriteRecordImage(n, freedImage.data());
    }
    // CurrentRecord now holds the freed image, with deleted status, so a later edit or delete
    // based on it without moving is refused.
    ReadRecordImage(n, CurrentRecord);
    FlushBuffers(TFlushOptions{.Blob = blobWritten});
    post.Commit();
  } catch (...) {
    post.Rollback();
    CurrentRecord = savedCurrent;
    ReleaseAfterFailedWrite(savedIndex, savedRange, savedPosition, recordLocked, n, writeLocked);
    throw;
  }
  try {
    RestoreIndex(savedIndex, savedRange);
    FollowOwnWrite(filtersCurrent, static_cast<int32_t>(n), nullptr, stored.data());
    RestorePosition(savedPosition);
    if (resync) {
      if (IsNaturalOrder() || KeyDesc().Slot == kNoIndexChosen) {
        PhysicalRecordNo = static_cast<int32_t>(n);
        ReadCurrentRecord();
      } else {
        // The deleted row's key is no longer in the index, so seeking it lands on the record that
        // follows.
        PositionOnWritten(stored.data(), n);
      }
    }
  } catch (...) {
    if (recordLocked) UnlockRecord(static_cast<int32_t>(n));
    if (writeLocked) UnlockWrite();
    throw;
  }
  if (recordLocked) UnlockRecord(static_cast<int32_t>(n));
  if (writeLocked) UnlockWrite();
}

// --- Field definitions -------------------------------------------------------------------------------------------

const TFieldDefinition& TDataCursor::GetFieldDefinition(int32_t n) const {
  // In upgrade mode n is a field number and is searched for; otherwise it is the 1-based position
  // in the cursor's list. The two differ as soon as fields have been moved or left out.
  if (Options.UpgradeMode) {
    for (const TFieldDefinition& f : FieldDefs)
      if (f.FieldNumber == n) return f;
    RaiseNoField(std::to_string(n), GetDisplayName(), GetDatabaseName());
  }
  return GetFieldDefinitionByIndex(n);
}

const TFieldDefinition& TDataCursor::GetFieldDefinitionByIndex(int32_t n) const {
  if (n < 1 || n > static_cast<int32_t>(FieldDefs.size()))
    RaiseNoField(std::to_string(n), GetDisplayName(), GetDatabaseName());
  return FieldDefs[static_cast<size_t>(n - 1)];
}

const TFieldDefinition& TDataCursor::GetFieldDefinitionByName(const std::string& name) const {
  for (const TFieldDefinition& f : FieldDefs)
    if (CompareShortText(f.Name, name) == 0) return f;
  RaiseNoField(name, GetDisplayName(), GetDatabaseName());
}

bool TDataCursor::FieldExists(const std::string& name) const {
  for (const TFieldDefinition& f : FieldDefs)
    if (CompareShortText(f.Name, name) == 0) return true;
  return false;
}

const TFieldDefinition& TDataCursor::GetTableFieldDefinition(int32_t n) const {
  TDataFile& data = DataFile();
  const TFieldDefinition* f = nullptr;
  // The two system fields are kept by the data file under -1 and -2, so their field numbers are
  // translated first. Any other number is looked up by field number in upgrade mode and handed to
  // GetFieldDefinition otherwise.
  if (n == kRecordIDFieldNumber) f = data.GetFieldDefinition(-1);
  else if (n == kRecordHashFieldNumber) f = data.GetFieldDefinition(-2);
  else if (Options.UpgradeMode && !IsRemote()) f = data.FindFieldByNumber(static_cast<uint16_t>(n));
  else f = data.GetFieldDefinition(n);
  if (f == nullptr) RaiseNoField(std::to_string(n), GetDisplayName(), GetDatabaseName());
  return *f;
}

const TFieldDefinition* TDataCursor::FindTableFieldDefinition(const std::string& name) const {
  return DataFile().FindFieldByName(name);
}

int32_t TDataCursor::GetTableFieldNumber(const std::string& name) const { return DataFile().GetFieldIndex(name); }

// Finds the table field behind a cursor field. Null means that the name is unknown, the field is
// computed or it records no source, so callers must test the result.
const TFieldDefinition* TDataCursor::FindSourceFieldDefinition(const std::string& name) const {
  for (const TFieldDefinition& f : FieldDefs) {
    if (CompareShortText(f.Name, name) != 0) continue;
    if (IsComputed(f)) return nullptr;
    // The source number lies in bytes 107 and 108 of CursorArea, low byte first: bytes 2 and 1
    // give 2 + 256 = 258.
    const uint16_t source = static_cast<uint16_t>(f.CursorArea[587 - 480] | (f.CursorArea[588 - 480] << 8));
    if (source == 0) return nullptr;
    return DataFile().FindFieldByNumber(source);
  }
  return nullptr;
}

void TDataCursor::UpdateFieldDefinition(int32_t n, const TFieldDefinition& definition) {
  DataFile().UpdateFieldDefinition(n, definition);
}

uint32_t TDataCursor::GetPhysicalRecordSize() const { return DataFile().Header().RecordLength; }
uint16_t TDataCursor::GetFieldCount() const { return DataFile().GetFieldCount(); }
uint16_t TDataCursor::GetBlobFieldCount() const { return DataFile().GetBlobFieldCount(); }

// --- Clone ---------------------------------------------------------------------------------------

int TDataCursor::CloneCurrentRecord(uint8_t* buffer) {
  // Fills buffer with a copy of the current row, ready to be appended as a new one. The copy is
  // made field by field, since a raw copy would also carry over the header, the AutoInc number and
  // references to the original's BLOB chains.
  if (remote_) return remote_->CloneCurrentRecord(buffer);
  CheckTableChanges();
  try {
    ReadCurrentRecord();
    SkipInvisibleRecords(0);
    // No current row, or one shorter than a full record, returns kReadNoCurrent and leaves buffer
    // untouched. This path and the other exits below each release the read lock.
    if (Bof || Eof || CurrentRecord.size() < RecordSize) {
      UnlockRead();
      return kReadNoCurrent;
    }
    const std::vector<uint8_t> source = CurrentRecord;
    std::memset(buffer, 0, RecordSize);
    for (size_t i = 0; i < FieldDefs.size(); ++i) {
      const TFieldDefinition& f = FieldDefs[i];
      const int32_t position = static_cast<int32_t>(i + 1);
      bool isNull = true;
      GetFieldData(position, source.data(), nullptr, isNull);
      if (isNull) continue;
      // Left null, so that the append assigns the next number instead of repeating the source's.
      if (f.DataType == kTypeInteger && f.SubType == kSubTypeAutoInc) continue;
      if (f.DataType == kTypeBlob) {
        std::vector<uint8_t> contents;
        ReadBlobValue(f, source.data(), contents);
        // The contents are read and put into a BLOB newly opened on buffer, so the two rows never
        // share a chain. An empty but non-null BLOB is still opened, though nothing is put into
        // it.
        OpenBlob(f.FieldNumber, buffer, {.Mode = kBlobReadWrite, .ByTableField = true});
        if (!contents.empty()) {
          PutBlob(f.FieldNumber, buffer, 0, contents.data(), static_cast<int32_t>(contents.size()), true);
        }
        continue;
      }
      std::vector<uint8_t> value(static_cast<size_t>(f.PhysicalSize) + 1, 0);
      GetFieldData(position, source.data(), value.data(), isNull);
      // allowComputed lets computed values be copied as well. Storing an ordinary field after one
      // evaluates the computed fields again from what buffer holds by then.
      SetFieldData(position, buffer, value.data(), true);
    }
  } catch (...) {
    UnlockRead();
    throw;
  }
  UnlockRead();
  return kReadOk;
}

}  // namespace brdb
