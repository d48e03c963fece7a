// Cursors on a remote session against a scripted server on 127.0.0.1.
//
// The server answers the handshake, login, session settings,
// REQUEST_OPENDATADIR (handle kDatabaseHandle), REQUEST_CREATECURSOR
// (handles from kFirstCursorId up) and REQUEST_OPENCURSOR (the definitions
// of the table "people", the cursor before the first record of the
// primary index); every further request goes to the test's Respond
// routine, which checks the request's parameters and scripts the reply.
// Every request the server read is logged with its parameters. Set
// Respond and RespondOpen before the first Connect / OpenPeople (the
// server thread reads them). The cursors left open close (and send their
// requests to Respond) in TearDown, after the test body's locals are
// gone: a Respond that uses such locals clears cursors_ at the end.
//
// The table "people" is created once as a local table of the same engine,
// so the headers and definitions the server sends are real file images:
//   1 Id INTEGER at 25, 2 Name VARCHAR(10) at 30, 3 Photo BLOB at 42;
//   primary index on Id (unique, 5-byte keys), secondary "ByName" on Name
//   (16-byte keys: null byte, 11 value bytes, RecordID).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"
#include "engine/storage/remote_request_codes.h"
#include "tests/engine/storage/remote_test_server.h"
#include "support/test_dir.h"

namespace brdb::testing {

inline constexpr uint32_t kDatabaseHandle = 0x0D0C0B0A;
inline constexpr uint32_t kFirstCursorId = 501;
inline constexpr uint16_t kIdOffset = 25, kNameOffset = 30, kPhotoOffset = 42;
inline constexpr uint16_t kPeopleRecordSize = 56;  // 51 bytes, rounded up

// One request as the server read it.
struct TSeenRequest {
  uint16_t Code = 0;
  std::vector<std::string> Params;
};

// Little-endian parameter bytes, for comparing with TSeenRequest::Params.
inline std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
inline std::string I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
inline std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string Byte(uint8_t v) { return std::string(1, static_cast<char>(v)); }
inline std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
inline std::string Bytes(const std::vector<uint8_t>& v) { return Bytes(v.data(), v.size()); }

// A cursor state as a reply carries it (see TRemoteCursor::ReadState).
struct TCursorStateReply {
  int32_t RecordNo = 0;
  int32_t PhysicalRecordNo = 0;
  int32_t RecordCount = 0;
  uint32_t PhysicalRecords = 0;
  uint32_t LastAutoIncValue = 0;
  double LastUpdate = 0;
  uint32_t TableRecordCount = 0;
  std::string Key;  // the bookmark bytes
  bool Bof = false;
  bool Eof = false;
};

inline void WriteCursorState(TRemoteParamWriter& w, const TCursorStateReply& s) {
  w.WriteInt32(s.RecordNo);
  w.WriteInt32(s.PhysicalRecordNo);
  w.WriteInt32(s.RecordCount);
  w.WriteUInt32(s.PhysicalRecords);
  w.WriteUInt32(s.LastAutoIncValue);
  w.WriteInt64(std::bit_cast<int64_t>(s.LastUpdate));
  w.WriteUInt32(s.TableRecordCount);
  w.WriteText(s.Key);
  w.WriteBool(s.Bof);
  w.WriteBool(s.Eof);
}

// Records and keys of "people"; a record's RecordID is its Id.
inline std::vector<uint8_t> Person(int32_t id, const std::string& name, uint32_t recordNo = 0) {
  std::vector<uint8_t> r(kPeopleRecordSize, 0);
  SetRecordLink(r.data(), recordNo);
  SetRecordIDOf(r.data(), static_cast<uint32_t>(id));
  r[kIdOffset] = 1;
  std::memcpy(&r[kIdOffset + 1], &id, 4);
  if (!name.empty()) {
    r[kNameOffset] = 1;
    std::memcpy(&r[kNameOffset + 1], name.data(), std::min<size_t>(name.size(), 10));
  }
  return r;
}
// The key of a record in the cursor's current index.
inline std::string KeyOf(const TDataCursor& c, const std::vector<uint8_t>& record) {
  TKey key{};
  c.BuildKey(record.data(), key.data());
  return Bytes(key.data(), c.GetKeyLength());
}
// A state on the primary index positioned on record (logical n of count).
inline TCursorStateReply StateOn(const TDataCursor& c, const std::vector<uint8_t>& record, int32_t n,
                                 int32_t count) {
  TCursorStateReply s;
  s.RecordNo = n;
  s.PhysicalRecordNo = static_cast<int32_t>(GetRecordLink(record.data()));
  s.RecordCount = count;
  s.PhysicalRecords = static_cast<uint32_t>(count);
  s.TableRecordCount = static_cast<uint32_t>(count);
  s.Key = KeyOf(c, record);
  return s;
}

inline uint16_t ErrorCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBRDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// The test's answer to one request: set code and write the reply's
// parameters; return false to close the connection without a reply. c
// lets a test send server callbacks (reply code BRDB_REMOTECALLBACK) and read the
// client's callback responses before the final reply.
using TRespond = std::function<bool(TServerConnection& c, const TSeenRequest& request, uint16_t& code,
                                    TRemoteParamWriter& reply)>;

class RemoteCursorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.Activate("brdb.lck");
    BuildImages();
  }
  void TearDown() override {
    cursors_.clear();
    if (session_ != nullptr) engine_.FreeSession(session_);
    session_ = nullptr;
    server_.reset();
  }

  // Starts the server, logs the remote session in and opens the database.
  void Connect() {
    server_ = std::make_unique<TScriptedServer>(engine_, [this](TServerConnection& c, int) { Serve(c); });
    session_ = engine_.CreateSession<TDataSession>();
    session_->SetRemote(true);
    session_->SetRemotePort(server_->Port());
    session_->SetRemoteTimeout(3);
    session_->SetRemoteUser("anna");
    session_->SetRemotePassword("pw-Zebra-91");
    session_->Activate();
    db_ = session_->OpenDatabase("Sales", "", false, false, false);
  }
  // A created, opened cursor on "people" (Connect first when needed).
  TDataCursor& OpenPeople() {
    if (session_ == nullptr) Connect();
    cursors_.push_back(std::make_unique<TDataCursor>(*db_));
    TDataCursor& c = *cursors_.back();
    c.SetTableName("people");
    c.OpenCursor();
    return c;
  }

  // --- The server's log ---
  std::vector<TSeenRequest> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  std::vector<uint16_t> Codes() {
    std::vector<uint16_t> codes;
    for (const TSeenRequest& s : Seen()) codes.push_back(s.Code);
    return codes;
  }
  int Count(uint16_t code) {
    std::vector<uint16_t> codes = Codes();
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
  }
  // The parameters of the last request with the code (empty when none).
  std::vector<std::string> Last(uint16_t code) {
    std::vector<std::string> params;
    for (const TSeenRequest& s : Seen())
      if (s.Code == code) params = s.Params;
    return params;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
  }

  // The reply of REQUEST_OPENCURSOR: definitions, cursor state, index.
  void WriteOpenReply(TRemoteParamWriter& w, bool readOnly = false, bool media = false) {
    w.WriteBool(readOnly);
    w.WriteBool(media);
    w.WriteParam(dataHeader_.data(), dataHeader_.size());
    w.WriteParam(fieldDefs_.data(), fieldDefs_.size());
    w.WriteParam(indexHeader_.data(), indexHeader_.size());
    w.WriteParam(descriptors_.data(), descriptors_.size());
    w.WriteParam(blobHeader_.data(), blobHeader_.size());
    TCursorStateReply s;
    s.RecordCount = 3;
    s.PhysicalRecords = 3;
    s.TableRecordCount = 3;
    s.Key = std::string(5, '\0');
    s.Bof = true;
    WriteCursorState(w, s);
    w.WriteInt32(0);
  }

  TDataEngine engine_;
  TRespond Respond;
  // Answers OPENCURSOR itself when set (a test of the open reply).
  TRespond RespondOpen;
  // The reply code of REQUEST_CREATECURSOR (0: a new handle).
  std::atomic<uint16_t> CreateCursorError{0};
  TDataSession* session_ = nullptr;
  TDataDirectory* db_ = nullptr;
  std::unique_ptr<TScriptedServer> server_;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
  std::vector<uint8_t> dataHeader_, fieldDefs_, indexHeader_, descriptors_, blobHeader_;

 private:
  void BuildImages() {
    brask::os::testing::TestDir dir;
    TDataSession* local = engine_.CreateSession<TDataSession>();
    {
      TDataDirectory* db = local->OpenDatabase("local", dir.path(), false, false, false);
      auto field = [](uint16_t n, const char* name, uint8_t type, uint8_t sub, uint16_t size, uint16_t phys,
                      uint16_t offset) {
        TFieldDefinition f;
        f.FieldNumber = n;
        f.Name = name;
        f.DataType = type;
        f.SubType = sub;
        f.Size = size;
        f.PhysicalSize = phys;
        f.Offset = offset;
        return f;
      };
      TFormatTableDefinition def;
      def.Fields = {field(1, "Id", kTypeInteger, 0, 0, 4, kIdOffset),
                    field(2, "Name", kTypeString, 0, 10, 11, kNameOffset),
                    field(3, "Photo", kTypeBlob, kSubTypeGraphic, 0, 8, kPhotoOffset)};
      TIndexDescriptor primary;
      primary.Name = "";
      primary.KeyFieldCount = 1;
      primary.KeyFields[0] = 1;
      primary.Unique = 1;
      primary.KeySize = 5;
      TIndexDescriptor byName;
      byName.Name = "ByName";
      byName.KeyFieldCount = 1;
      byName.KeyFields[0] = 2;
      byName.KeySize = 16;
      def.Indexes = {primary, byName};
      TDataTable* t = db->CreateTable("people", "people", false, def);
      db->CloseTable(t, false, false);
      TDataCursor c(*db);
      c.SetTableName("people");
      c.OpenCursor();
      TLocalTableFiles& f = c.Files();
      dataHeader_.assign(kDataHeaderSize, 0);
      f.Data().HeaderImage(dataHeader_.data());
      fieldDefs_.assign(f.Data().FieldDefinitions().size() * kFieldDefinitionSize, 0);
      for (size_t i = 0; i < f.Data().FieldDefinitions().size(); ++i)
        f.Data().FieldDefinitions()[i].Encode(fieldDefs_.data() + i * kFieldDefinitionSize);
      indexHeader_.assign(kIndexHeaderSize, 0);
      f.Index().HeaderImage(indexHeader_.data());
      std::array<TIndexDescriptor, kIndexSlotCount> slots;
      for (size_t s = 0; s < kIndexSlotCount; ++s) slots[s] = f.Index().GetIndexDescriptor(s);
      descriptors_.assign(kIndexDescriptorAreaSize, 0);
      EncodeDescriptorArea(slots, descriptors_.data());
      blobHeader_.assign(kBlobHeaderSize, 0);
      f.Blob().HeaderImage(blobHeader_.data());
      c.CloseCursor(false);
    }
    engine_.FreeSession(local);
  }

  void Serve(TServerConnection& c) {
    if (!c.Handshake()) return;
    uint32_t nextCursor = kFirstCursorId;
    TRemoteFrame f;
    while (c.Read(f, false)) {
      TSeenRequest seen{f.Code, {}};
      TRemoteParamReader r = f.Reader();
      while (!r.AtEnd()) seen.Params.emplace_back(r.ReadParam());
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(seen);
      }
      if (f.Code == REQUEST_LOGOUT) continue;  // no reply is awaited
      uint16_t code = 0;
      TRemoteParamWriter reply;
      switch (f.Code) {
        case REQUEST_LOGIN:
        case REQUEST_SESSIONPARAMS:
        case REQUEST_CLOSEDATADIR:
          break;
        case REQUEST_OPENDATADIR:
          reply.WriteUInt32(kDatabaseHandle);
          reply.WriteBool(false);
          break;
        case REQUEST_CREATECURSOR:
          code = CreateCursorError;
          if (code == 0) reply.WriteUInt32(nextCursor++);
          break;
        case REQUEST_OPENCURSOR:
          if (RespondOpen) {
            if (!RespondOpen(c, seen, code, reply)) return;
          } else {
            WriteOpenReply(reply);
          }
          break;
        default:
          if (Respond && !Respond(c, seen, code, reply)) return;
      }
      c.Reply(code, reply);
    }
  }

  std::mutex mutex_;
  std::vector<TSeenRequest> seen_;
};

}  // namespace brdb::testing
