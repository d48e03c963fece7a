// This engine's side of the benchmarks, through cursors: one cursor per
// access path (primary index, e-mail index, name index), as an ISAM
// program would keep them.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "bench/bench_engine.h"
#include "engine/cursor/table_tree.h"
#include "engine/public/cursor.h"
#include "engine/public/engine.h"
#include "engine/public/errors.h"
#include "engine/public/field_types.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"

namespace brask::bench {
namespace {

using namespace brdb;

// Record layout of the contacts table: the 25-byte record header, then per
// field its null flag and value; 194 bytes rounded up to 200.
constexpr uint16_t kIdOffset = 25;      // integer
// Each offset is the previous one plus a flag byte and the value's width: 25+1+4=30, 30+1+51=82,
// 82+1+61=144, 144+1+41=186, 186+1+4=191, and the two-byte boolean ends at 194. Widening one field
// moves every offset after it.
constexpr uint16_t kNameOffset = 30;    // VARCHAR(50): 51 bytes
constexpr uint16_t kEmailOffset = 82;   // VARCHAR(60): 61 bytes
constexpr uint16_t kCityOffset = 144;   // VARCHAR(40): 41 bytes
constexpr uint16_t kBirthOffset = 186;  // date
constexpr uint16_t kActiveOffset = 191; // boolean
// Positions in the Indexes list of ContactsDefinition, where 0 is the unnamed primary index;
// reordering that list means changing these too.
constexpr int kByName = 1, kByEmail = 2;
// Cursor field numbers (positions) of the contacts table.
constexpr int32_t kIdField = 1, kNameField = 2, kEmailField = 3, kCityField = 4, kBirthField = 5, kActiveField = 6;
// Documents: Id at 25, the BLOB (null flag, reference, stamp) at 30.
constexpr uint16_t kDocDataOffset = 30;
constexpr uint16_t kDataField = 2;
constexpr uint32_t kBlobBlockSize = 4096;  // as SQLite's page
constexpr uint32_t kIndexPageSize = 4096;  // as SQLite's page

// The type and size must be set before SetFieldPhysicalSize, which gets nothing but f to work
// from. The offset is taken as given, so the caller answers for fields not overlapping.
TFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint16_t size, uint16_t offset) {
  TFieldDefinition f;
  f.FieldNumber = number;
  f.Name = name;
  f.DataType = type;
  f.Size = size;
  SetFieldPhysicalSize(f);
  f.Offset = offset;
  return f;
}

// keySize is not derived from the fields: the caller adds up null bytes, values, string
// terminators and, for a non-unique index, the RecordID.
TIndexDescriptor Index(const char* name, std::vector<uint16_t> fields, bool unique, uint16_t keySize) {
  TIndexDescriptor d;
  d.Name = name;
  d.KeyFieldCount = static_cast<uint8_t>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) d.KeyFields[i] = fields[i];
  d.Unique = unique ? 1 : 0;
  d.KeySize = keySize;
  return d;
}

// With the declared string sizes the key lengths come to 1+4=5 for the Id, 1+50+1+4=56 for ByName
// and 1+60+1=62 for ByEmail.
TFormatTableDefinition ContactsDefinition() {
  TFormatTableDefinition def;
  def.Fields = {Field(1, "Id", kTypeInteger, 0, kIdOffset),
                Field(2, "Name", kTypeString, kNameSize, kNameOffset),
                Field(3, "Email", kTypeString, kEmailSize, kEmailOffset),
                Field(4, "City", kTypeString, kCitySize, kCityOffset),
                Field(5, "BirthDay", kTypeDate, 0, kBirthOffset),
                Field(6, "Active", kTypeBoolean, 0, kActiveOffset)};
  // Key: per field a null byte and the value; a non-unique index adds the
  // 4-byte RecordID.
  def.Indexes = {Index("", {1}, true, 1 + 4), Index("ByName", {2}, false, 1 + kNameSize + 1 + 4),
                 Index("ByEmail", {3}, true, 1 + kEmailSize + 1)};
  def.IndexPageSize = kIndexPageSize;
  return def;
}

// The string as SetFieldData reads it: NUL-terminated, at most size bytes.
std::string Clip(const std::string& v, int size) { return v.substr(0, static_cast<size_t>(size)); }

// An empty string is stored as null. The whole value area is zeroed first, so a shorter string
// leaves no tail of a longer one in a reused buffer, and the byte after the last permitted
// character stays 0: of a 70-character e-mail, 60 are copied and the 61st byte ends it.
void PutString(uint8_t* record, uint16_t offset, const std::string& v, int size) {
  record[offset] = v.empty() ? 0 : 1;
  std::memset(record + offset + 1, 0, static_cast<size_t>(size) + 1);
  std::memcpy(record + offset + 1, v.data(), std::min<size_t>(v.size(), static_cast<size_t>(size)));
}
// Reads up to the first NUL, so it depends on the terminator lying inside the field. Null comes
// back as an empty string, the reverse of PutString.
std::string GetString(const uint8_t* record, uint16_t offset) {
  if (record[offset] == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(record + offset + 1));
}
void PutInt(uint8_t* record, uint16_t offset, int32_t v) {
  record[offset] = 1;
  // Copied bytewise because the values are not aligned: the Id's value starts at byte 26.
  std::memcpy(record + offset + 1, &v, 4);
}
// Does not look at the null flag; Append gives both the Id and the birth day a value in every row
// it writes.
int32_t GetInt(const uint8_t* record, uint16_t offset) {
  int32_t v;
  std::memcpy(&v, record + offset + 1, 4);
  return v;
}

void Decode(const uint8_t* record, ContactRow& r) {
  r.Id = GetInt(record, kIdOffset);
  r.Name = GetString(record, kNameOffset);
  r.Email = GetString(record, kEmailOffset);
  r.City = GetString(record, kCityOffset);
  r.BirthDay = GetInt(record, kBirthOffset);
  // The stored boolean is two bytes wide, and anything but zero counts as true.
  uint16_t b;
  std::memcpy(&b, record + kActiveOffset + 1, 2);
  r.Active = b != 0;
}

// Another process holds the row or the table for longer than the engine's
// own retries wait, or changed the row between finding and editing it:
// a shared writer finds the row again and retries.
bool IsLockConflict(const EBRDBEngineError& e) {
  return e.ErrorCode() == BRDB_RECLOCKFAILED || e.ErrorCode() == BRDB_LOCKED || e.ErrorCode() == BRDB_KEYORRECDELETED;
}

// Holds one open contacts table and one docs table. The finds, edits, appends and range walks
// share cursors and scratch buffers, so calls must not overlap, and CreateContacts or OpenContacts
// has to come before any row operation.
class BrdbEngine : public BenchEngine {
 public:
  // The cache limits are set before Activate and before any table is opened; CacheMode::Default
  // leaves the engine's own values alone.
  BrdbEngine(const std::string& dir, CacheMode caches) : dir_(dir + "/brdb/"), caches_(caches) {
    std::filesystem::create_directories(dir_);
    if (caches == CacheMode::Bench) {
      // As large as SQLite's page cache in this benchmark (80 MiB in all),
      // instead of the engine's small defaults that leave caching to the
      // operating system.
      engine_.Settings.MaxTableDataBufferSize = 32 << 20;
      engine_.Settings.MaxTableDataBufferCount = 1 << 18;
      engine_.Settings.MaxTableIndexBufferSize = 32 << 20;
      // 32 MiB is 8192 index pages of 4096 bytes, half of this count, so the byte limit is the one
      // that governs. The BLOB cache works out alike: 16 MiB is 4096 blocks against 16384.
      engine_.Settings.MaxTableIndexBufferCount = 1 << 14;
      engine_.Settings.MaxTableBlobBufferSize = 16 << 20;
      engine_.Settings.MaxTableBlobBufferCount = 1 << 14;
    } else if (caches == CacheMode::Program) {
      // What the program sets for every table when it starts.
      engine_.Settings.MaxTableDataBufferSize = 131072;
      engine_.Settings.MaxTableDataBufferCount = 32768;
      engine_.Settings.MaxTableIndexBufferSize = 131072;
      engine_.Settings.MaxTableIndexBufferCount = 32768;
      engine_.Settings.MaxTableBlobBufferSize = 131072;
      engine_.Settings.MaxTableBlobBufferCount = 32768;
    }
    engine_.Activate("brdb.lck");
    session_ = engine_.CreateSession<TDataSession>();
    db_ = session_->OpenDatabase("bench", dir_, false, false, false);
  }
  // Cursors and trees are let go here, while the database and engine_ still exist.
  ~BrdbEngine() override {
    CloseContacts();
    docs_.reset();
  }

  std::string Name() const override { return "brdb"; }
  std::string Settings() const override {
    std::string s =
        "this engine through cursors: every operation written to the OS when it ends (no fdatasync,"
        " no transaction), shared (not exclusive) tables with record locking, index pages of 4096"
        " bytes, ";
    switch (caches_) {
      case CacheMode::Bench:
        return s + "caches of 80 MiB in all (data 32 MiB, index 32 MiB, BLOB 16 MiB)";
      case CacheMode::Program:
        return s + "the program's caches (data, index and BLOB: 32768 buffers, 128 KiB each)";
      case CacheMode::Default:
        break;
    }
    return s + "default caches (data 32 KiB, index 64 KiB, BLOB 32 KiB)";
  }

  // Affects only WithRetries; without it the first lock conflict goes straight to the caller.
  void SetSharedWriter() override { sharedWriter_ = true; }

  // Its own cursors are closed first, as they may be open on the very table about to be deleted.
  // The handle from CreateTable is closed as well, and access then goes through the fresh cursors
  // of OpenContacts.
  void CreateContacts(const std::string& table) override {
    CloseContacts();
    if (db_->TableExists(table, false, false)) db_->DeleteTable(table);
    TDataTable* t = db_->CreateTable(table, table, false, ContactsDefinition());
    db_->CloseTable(t, false, false);
    OpenContacts(table);
  }

  void OpenContacts(const std::string& table) override {
    CloseContacts();
    byId_ = OpenCursor(table, 0);
    byEmail_ = OpenCursor(table, kByEmail);
    byName_ = OpenCursor(table, kByName);
    // Sized from the open cursor, so this has to follow the opening of byId_.
    record_.assign(byId_->GetRecordSize(), 0);
    // The trees are built on the cursors by reference, so each cursor must exist before its tree
    // and outlive it.
    idTree_ = std::make_unique<TTableTree>(*byId_, 0);
    nameTree_ = std::make_unique<TTableTree>(*byName_, kByName);
  }

  // record_ also serves as the search key of the finds, so InitRecord has to clear it before the
  // fields are set. The record is complete before WithRetries starts, and a retry sends the same
  // one again.
  void Append(const ContactRow& row) override {
    TDataCursor& c = *byId_;
    c.InitRecord(record_.data());
    const std::string name = Clip(row.Name, kNameSize), email = Clip(row.Email, kEmailSize),
                      city = Clip(row.City, kCitySize);
    // SetFieldData gets a bare address, so the variable must be as wide as the two-byte boolean
    // field; the address of a bool would offer one byte.
    const uint16_t active = row.Active ? 1 : 0;
    c.SetFieldData(kIdField, record_.data(), &row.Id);
    c.SetFieldData(kNameField, record_.data(), name.c_str());
    c.SetFieldData(kEmailField, record_.data(), email.c_str());
    c.SetFieldData(kCityField, record_.data(), city.c_str());
    c.SetFieldData(kBirthField, record_.data(), &row.BirthDay);
    c.SetFieldData(kActiveField, record_.data(), &active);
    WithRetries([&] { c.AppendRecord(record_.data()); });
  }

  bool FindById(int32_t id, ContactRow& out) override {
    PutInt(record_.data(), kIdOffset, id);
    return Find(*byId_, out);
  }
  // PutString cuts the address at the same length as Append does, so an overlong e-mail still
  // matches its stored form.
  bool FindByEmail(const std::string& email, ContactRow& out) override {
    PutString(record_.data(), kEmailOffset, email, kEmailSize);
    return Find(*byEmail_, out);
  }

  int64_t ScanByName(uint64_t& digest) override { return ScanAll(*nameTree_, digest); }
  int64_t ScanById(uint64_t& digest) override { return ScanAll(*idTree_, digest); }

  // The raw index walk: tree steps and the records they name, without the
  // cursor's change checks, filters and position upkeep.
  int64_t ScanAll(TTableTree& t, uint64_t& digest) {
    // Row digests are added to the caller's value, not assigned. As a sum does not depend on
    // order, a walk by name and one by Id give the same digest for the same rows.
    int64_t n = 0;
    ContactRow r;
    if (!t->SeekFirst()) return 0;
    do {
      if (!t.ReadEntryRecord(row_, TReadDirection::Forward)) break;
      Decode(row_.data(), r);
      digest += RowDigest(r);
      ++n;
    } while (t->Step(true));
    return n;
  }

  // Both ends are included: lo 1 and hi 1000 visit up to 1000 rows.
  int64_t RangeById(int32_t lo, int32_t hi, uint64_t& digest) override {
    TDataCursor& c = *byId_;
    std::vector<uint8_t> low(c.GetRecordSize(), 0), high(c.GetRecordSize(), 0);
    PutInt(low.data(), kIdOffset, lo);
    PutInt(high.data(), kIdOffset, hi);
    TRangeBound s{true, false, nullptr, low.data(), 1}, e{true, false, nullptr, high.data(), 1};
    c.SetRange(s, e);
    // The walk itself goes through the tree, bounded by the Id field.
    TTableTree& t = *idTree_;
    TKey lowKey{}, highKey{};
    c.BuildKey(low.data(), lowKey.data());
    c.BuildKey(high.data(), highKey.data());
    // Compares the first key field with its null byte, 1+4=5 bytes for the Id.
    const int length = t->Key().FieldSizes[0] + 1;
    int64_t n = 0;
    ContactRow r;
    // The lower bound is the first entry not below lo, so lo itself need not exist. That entry
    // must be checked against hi before the loop, which tests only after stepping: with lo 10, hi
    // 20 and 25 as the next Id, nothing may be read.
    TLeafPos first = t->Find(TIndexTree::TFind::LowerBound, lowKey.data(), length);
    if (first.valid && t->CompareKeys(first.Key(), highKey.data(), length) <= 0) {
      t->MoveTo(first);
      do {
        if (!t.ReadEntryRecord(row_, TReadDirection::Forward)) break;
        Decode(row_.data(), r);
        digest += RowDigest(r);
        ++n;
      } while (t->Step(true) && t->CompareKeys(t->EntryKey(), highKey.data(), length) <= 0);
    }
    // byId_ also serves finds, changes and deletes, which must not stay confined to this range.
    c.ResetRange();
    return n;
  }

  // The retry covers the find as well as the change, so a row altered or removed in between is
  // looked up afresh; found reflects the last attempt.
  bool ModifyName(int32_t id, const std::string& name) override {
    bool found = false;
    WithRetries([&] { found = ModifyNameOnce(id, name); });
    return found;
  }
  bool ModifyNameOnce(int32_t id, const std::string& name) {
    TDataCursor& c = *byId_;
    if (!FindRecord(c, id)) return false;
    edit_ = c.GetCurrentRecordBuffer();
    c.BeginRecordEdit(edit_.data());
    // The name is changed in the image the cursor took when the edit began, not in the copy made
    // after the find.
    edit_ = c.GetEditOriginal();
    const std::string value = Clip(name, kNameSize);
    c.SetFieldData(kNameField, edit_.data(), value.c_str());
    try {
      c.ModifyRecord(edit_.data());
    } catch (...) {
      // Ends the open edit before the error travels on, so that a retry starts without one
      // pending.
      c.CancelRecord();
      throw;
    }
    return true;
  }

  // Runs outside WithRetries, so a lock conflict reaches the caller even for a shared writer. A
  // missing Id gives false and is not counted as a delete.
  bool DeleteById(int32_t id) override {
    TDataCursor& c = *byId_;
    if (!FindRecord(c, id)) return false;
    edit_ = c.GetCurrentRecordBuffer();
    c.DeleteRecord(edit_.data());
    return true;
  }

  void CreateDocs() override {
    docs_.reset();
    if (db_->TableExists("docs", false, false)) db_->DeleteTable("docs");
    TFormatTableDefinition def;
    def.Fields = {Field(1, "Id", kTypeInteger, 0, kIdOffset), Field(2, "Data", kTypeBlob, 0, kDocDataOffset)};
    def.Indexes = {Index("", {1}, true, 1 + 4)};
    def.IndexPageSize = kIndexPageSize;
    def.BlobBlockSize = kBlobBlockSize;
    TDataTable* t = db_->CreateTable("docs", "docs", false, def);
    db_->CloseTable(t, false, false);
    docs_ = OpenCursor("docs", 0);
    doc_.assign(docs_->GetRecordSize(), 0);
  }

  // The BLOB is opened on doc_ and filled before the append, and it is freed on both the normal
  // and the failing path, since doc_ is reused for the next document.
  void WriteBlob(int32_t id, const std::string& data) override {
    TDataCursor& c = *docs_;
    c.InitRecord(doc_.data());
    c.SetFieldData(1, doc_.data(), &id);
    int32_t size = c.OpenBlob(kDataField, doc_.data(), {.Mode = kBlobReadWrite});
    try {
      c.PutBlob(kDataField, doc_.data(), 0, data.data(), static_cast<int32_t>(data.size()), false);
      // The append writes the open BLOB's chain and stores its first
      // block into the record; the edit buffer keeps its handle until
      // FreeBlob.
      c.AppendRecord(doc_.data());
    } catch (...) {
      c.FreeBlob(kDataField, doc_.data(), false);
      throw;
    }
    c.FreeBlob(kDataField, doc_.data(), false);
  }

  bool ReadBlob(int32_t id, std::string& out) override {
    TDataCursor& c = *docs_;
    PutInt(doc_.data(), kIdOffset, id);
    TFindKeyArgs args;
    args.Record = doc_.data();
    args.FieldCount = 1;
    if (!c.FindKey(args)) return false;
    // Until here doc_ held only the search key; the found record must replace it, because OpenBlob
    // works from the BLOB reference stored in the record.
    doc_ = c.GetCurrentRecordBuffer();
    int32_t size = c.OpenBlob(kDataField, doc_.data(), {.Mode = kBlobReadOnly});
    try {
      out.resize(static_cast<size_t>(size));
      const int32_t got = c.GetBlob(kDataField, doc_.data(), 0, out.data(), size, false);
      // Trims the buffer to the bytes really read; a negative result leaves an empty string.
      out.resize(static_cast<size_t>(std::max(got, 0)));
    } catch (...) {
      c.FreeBlob(kDataField, doc_.data(), false);
      throw;
    }
    c.FreeBlob(kDataField, doc_.data(), false);
    return true;
  }

 private:
  // Runs op; as a shared writer, tries again while another process holds
  // the row or the table.
  template <typename Op>
  void WithRetries(Op op) {
    // The op must be repeatable from its start. Attempts count from 0 and the error is passed on
    // at 1000, so a shared writer makes at most 1001 calls; any error that is not a lock conflict
    // is passed on at once.
    for (int attempt = 0;; ++attempt) {
      try {
        op();
        return;
      } catch (const EBRDBEngineError& e) {
        if (!sharedWriter_ || !IsLockConflict(e) || attempt >= 1000) throw;
      }
    }
  }
  std::unique_ptr<TDataCursor> OpenCursor(const std::string& table, int32_t index) {
    auto c = std::make_unique<TDataCursor>(*db_);
    c->SetTableName(table);
    c->OpenCursor();
    // The index is chosen on the open cursor; 0 means the primary index and needs no call.
    if (index != 0) c->SetCurrentIndex(index);
    return c;
  }
  void CloseContacts() {
    // Trees go before the cursors they refer to. Resetting empty pointers does nothing, so this
    // may run before the first open.
    idTree_.reset();
    nameTree_.reset();
    byId_.reset();
    byEmail_.reset();
    byName_.reset();
  }
  // Positions c on the row with the key id (CurrentRecord holds it).
  bool FindRecord(TDataCursor& c, int32_t id) {
    PutInt(record_.data(), kIdOffset, id);
    TFindKeyArgs args;
    args.Record = record_.data();
    args.FieldCount = 1;
    return c.FindKey(args);
  }
  // Expects the key field already written into record_ and c set to the index of that field, as
  // FindById and FindByEmail arrange.
  bool Find(TDataCursor& c, ContactRow& out) {
    TFindKeyArgs args;
    args.Record = record_.data();
    args.FieldCount = 1;
    if (!c.FindKey(args)) return false;
    Decode(c.GetCurrentRecordBuffer().data(), out);
    return true;
  }

  std::string dir_;
  CacheMode caches_;
  bool sharedWriter_ = false;
  // Declared ahead of the cursors so that it is destroyed after them; session_ and db_ are plain
  // pointers obtained through it and are not deleted here.
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* db_ = nullptr;
  std::unique_ptr<TDataCursor> byId_, byEmail_, byName_;
  std::unique_ptr<TTableTree> idTree_, nameTree_;
  std::unique_ptr<TDataCursor> docs_;
  // Scratch buffers kept between calls to spare an allocation per operation; their contents do not
  // outlast the next call that uses them.
  std::vector<uint8_t> record_, edit_, doc_, image_, row_;
};

}  // namespace

std::unique_ptr<BenchEngine> MakeBrdbEngine(const std::string& dir, CacheMode caches) {
  return std::make_unique<BrdbEngine>(dir, caches);
}

}  // namespace brask::bench
