// Writing and reading the rows of the crash_rows table through a cursor,
// shared by the transaction worker and the tests that check its results:
// a row is written whole (key, name, generation, memo) by append or
// modify, deleted by key, and read back through the primary index with
// its memo.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/public/cursor.h"
#include "tools/crash_rows.h"

namespace brdb::row_access {

struct StoredRow {
  int32_t key = 0;
  int32_t gen = 0;
  std::string name;
  std::string notes;
};

inline int32_t IntOf(const TDataCursor& c, const std::vector<uint8_t>& rec, uint16_t field) {
  int32_t v = 0;
  bool isNull = false;
  c.GetFieldData(field, rec.data(), &v, isNull);
  return isNull ? -1 : v;
}

// Positions on the row through the primary index and loads it.
inline bool SeekKey(TDataCursor& c, int32_t key) {
  c.SetCurrentIndex(0);
  std::vector<uint8_t> probe(c.GetRecordSize(), 0);
  c.SetFieldData(crash_rows::kKeyField, probe.data(), &key);
  TKey k{};
  c.BuildKey(probe.data(), k.data());
  TFindKeyArgs find;
  find.FromRawKey = true;
  find.Key = k.data();
  const bool found = c.FindKey(find);
  return found;
}

// Appends the row (key, gen), or rewrites it when the key exists; the memo
// goes through a BLOB opened on the edit buffer. Answers whether it
// appended.
inline bool WriteRow(TDataCursor& c, int32_t key, int32_t gen) {
  std::vector<uint8_t> rec(c.GetRecordSize(), 0);
  const bool exists = SeekKey(c, key);
  if (exists) {
    rec = c.GetCurrentRecordBuffer();
    c.BeginRecordEdit(rec.data());
    rec = c.GetEditOriginal();
  } else {
    c.InitRecord(rec.data());
    c.SetFieldData(crash_rows::kKeyField, rec.data(), &key);
  }
  c.SetFieldData(crash_rows::kNameField, rec.data(), crash_rows::NameOf(key, gen).c_str());
  c.SetFieldData(crash_rows::kGenField, rec.data(), &gen);
  const std::string notes = crash_rows::NotesOf(key, gen);
  c.OpenBlob(crash_rows::kNotesField, rec.data(), {.Mode = kBlobReadWrite});
  c.TruncateBlob(crash_rows::kNotesField, rec.data(), 0, false);
  c.PutBlob(crash_rows::kNotesField, rec.data(), 0, notes.data(), static_cast<int32_t>(notes.size()), false);
  try {
    if (exists) c.ModifyRecord(rec.data(), TModifyOptions{.Resync = false});
    else c.AppendRecord(rec.data(), TAppendOptions{.Resync = false});
  } catch (...) {
    if (exists) c.CancelRecord();
    c.FreeBlob(crash_rows::kNotesField, rec.data(), false);
    throw;
  }
  c.FreeBlob(crash_rows::kNotesField, rec.data(), false);
  return !exists;
}

// Deletes the row; false when it is not there.
inline bool DeleteRow(TDataCursor& c, int32_t key) {
  if (!SeekKey(c, key)) return false;
  std::vector<uint8_t> rec = c.GetCurrentRecordBuffer();
  c.DeleteRecord(rec.data(), false);
  return true;
}

// A record of the cursor's table (a copy: its memo is opened on it), memo
// included.
inline StoredRow Decode(TDataCursor& c, std::vector<uint8_t> rec) {
  StoredRow r;
  r.key = IntOf(c, rec, crash_rows::kKeyField);
  r.gen = IntOf(c, rec, crash_rows::kGenField);
  const TFieldDefinition* name = c.FieldByNumber(crash_rows::kNameField);
  if (rec[name->Offset] != 0) {
    const char* text = reinterpret_cast<const char*>(rec.data() + name->Offset + 1);
    r.name.assign(text, strnlen(text, name->PhysicalSize));
  }
  int32_t size = c.OpenBlob(crash_rows::kNotesField, rec.data(), {.Mode = kBlobReadOnly});
  r.notes.resize(static_cast<size_t>(std::max(size, 0)));
  if (size > 0) c.GetBlob(crash_rows::kNotesField, rec.data(), 0, r.notes.data(), size, false);
  c.FreeBlob(crash_rows::kNotesField, rec.data(), false);
  return r;
}

// The current record of the cursor, memo included.
inline StoredRow Decode(TDataCursor& c) { return Decode(c, c.GetCurrentRecordBuffer()); }

// Every row the cursor sees through the primary index, by key. A key met
// twice keeps its first row and is listed in twice.
inline std::map<int32_t, StoredRow> ReadRows(TDataCursor& c, std::vector<int32_t>* twice = nullptr) {
  std::map<int32_t, StoredRow> rows;
  c.SetIndexNo(0);
  c.SetToBegin();
  while (c.GetNextRecord(nullptr) == TDataCursor::kReadOk) {
    StoredRow r = Decode(c);
    if (!rows.emplace(r.key, r).second && twice != nullptr) twice->push_back(r.key);
  }
  return rows;
}

// Whether the row holds exactly the values of its key and generation.
inline bool IsWhole(const StoredRow& r) {
  return r.name == crash_rows::NameOf(r.key, r.gen) && r.notes == crash_rows::NotesOf(r.key, r.gen);
}

}  // namespace brdb::row_access
