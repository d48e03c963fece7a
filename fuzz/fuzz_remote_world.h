// A remote session with one open cursor for the fuzz targets that damage
// the replies to a cursor's operations. A server on 127.0.0.1 answers the
// handshake, login, settings, database open and cursor open soundly; from
// the first request after the cursor's open on (or from the handshake on,
// when an input asks so), it answers each request
// with a sound reply for its code, except for the one reply an input
// damages. Server callbacks may be sent ahead of any of those replies.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"
#include "engine/storage/remote_request_codes.h"
#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_reach.h"
#include "tests/engine/storage/remote_test_server.h"

namespace fuzzremote {

using namespace brdb;
using brdb::testing::TScriptedServer;
using brdb::testing::TServerConnection;

constexpr uint16_t kIdOffset = 25, kNameOffset = 30, kPhotoOffset = 42;
// The handle the sound server gives the BLOB it opens.
constexpr int32_t kServerBlobHandle = 9;

inline TFieldDefinition Field(uint16_t n, const char* name, uint8_t type, uint8_t sub, uint16_t size,
                              uint16_t phys, uint16_t offset) {
  TFieldDefinition f;
  f.FieldNumber = n;
  f.Name = name;
  f.DataType = type;
  f.SubType = sub;
  f.Size = size;
  f.PhysicalSize = phys;
  f.Offset = offset;
  return f;
}

// The table images an open reply carries, in order: the data header, the
// field definitions, the index header, the index descriptor area and the
// BLOB header, each as one parameter.
inline void WriteTableImages(TLocalTableFiles& f, TRemoteParamWriter& w) {
  std::vector<uint8_t> image(kDataHeaderSize);
  f.Data().HeaderImage(image.data());
  w.WriteParam(image.data(), image.size());
  std::vector<uint8_t> defs(f.Data().FieldDefinitions().size() * kFieldDefinitionSize);
  for (size_t i = 0; i < f.Data().FieldDefinitions().size(); ++i)
    f.Data().FieldDefinitions()[i].Encode(defs.data() + i * kFieldDefinitionSize);
  w.WriteParam(defs.data(), defs.size());
  image.assign(kIndexHeaderSize, 0);
  f.Index().HeaderImage(image.data());
  w.WriteParam(image.data(), image.size());
  std::array<TIndexDescriptor, kIndexSlotCount> slots;
  for (size_t s = 0; s < kIndexSlotCount; ++s) slots[s] = f.Index().GetIndexDescriptor(s);
  std::vector<uint8_t> area(kIndexDescriptorAreaSize);
  EncodeDescriptorArea(slots, area.data());
  w.WriteParam(area.data(), area.size());
  image.assign(kBlobHeaderSize, 0);
  f.Blob().HeaderImage(image.data());
  w.WriteParam(image.data(), image.size());
}

inline void WriteState(TRemoteParamWriter& w, int32_t recordNo, bool bof, bool eof) {
  w.WriteInt32(recordNo);  // logical and physical record number
  w.WriteInt32(recordNo);
  w.WriteInt32(3);  // records, physical records, last auto-increment value
  w.WriteUInt32(3);
  w.WriteUInt32(0);
  w.WriteInt64(0);  // last update
  w.WriteUInt32(3);
  w.WriteText(std::string(5, recordNo > 0 ? '\x01' : '\0'));  // the bookmark key
  w.WriteBool(bof);
  w.WriteBool(eof);
}

// One input's changes to the conversation. Replies are counted from the
// first one after the cursor's open, or from the handshake on.
struct TDamage {
  bool FromHandshake = false;
  size_t Reply = 0;
  size_t At = 0;
  bool Cut = false;
  // Replaces the sound reply's code (0 keeps it): an error reply whose
  // parameters are the error context.
  uint16_t Code = 0;
  std::vector<uint8_t> Bytes;
  // Callback frames (their parameters) sent ahead of reply CallbacksAt.
  size_t CallbacksAt = 0;
  std::vector<std::vector<uint8_t>> Callbacks;
};

// Runs an operation and takes the errors a hostile reply may cause.
template <class F>
void Try(F&& f) {
  try {
    f();
  } catch (const EBRDBEngineError&) {
  } catch (const ERemoteAbort&) {
  }
}

class TRemoteWorld {
 public:
  using TOperations = std::function<void(TDataSession& session, TDataCursor& cursor)>;

  explicit TRemoteWorld(const char* name) {
    engine_.Activate("brdb.lck");
    BuildImages(name);
    server_ = std::make_unique<TScriptedServer>(engine_, [this](TServerConnection& c, int) { Serve(c); });
  }

  // Opens the session and the cursor, runs operations on them, then closes
  // both.
  void Run(const TDamage& damage, const TOperations& operations,
           const std::function<void(TDataSession&)>& prepare = {}) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      damage_ = damage;
      operations_ = damage.FromHandshake;
      index_ = 0;
    }
    TDataSession* session = engine_.CreateSession<TDataSession>();
    session->SetRemote(true);
    session->SetRemotePort(server_->Port());
    session->SetRemoteTimeout(3);
    session->SetRemoteUser("anna");
    session->SetRemotePassword("pw");
    if (prepare) prepare(*session);
    {
      std::unique_ptr<TDataCursor> cursor;
      Try([&] {
        session->Activate();
        TDataDirectory* db = session->OpenDatabase("Sales", "", false, false, false);
        cursor = std::make_unique<TDataCursor>(*db);
        cursor->SetTableName("people");
        cursor->OpenCursor();
      });
      if (cursor != nullptr && cursor->IsCursorOpen()) {
        fuzzreach::Reached();
        operations(*session, *cursor);
        Try([&] { cursor->CloseCursor(false); });
      }
    }
    engine_.FreeSession(session);
  }

  // A record buffer as the server holds record 1.
  const std::vector<uint8_t>& Record() const { return record_; }

 private:
  void BuildImages(const char* name) {
    const std::string dir = fuzzdir::MakeFuzzDirectory(name);
    TDataSession* local = engine_.CreateSession<TDataSession>();
    TDataDirectory* db = local->OpenDatabase("local", dir, false, false, false);
    TFormatTableDefinition def;
    def.Fields = {Field(1, "Id", kTypeInteger, 0, 0, 4, kIdOffset),
                  Field(2, "Name", kTypeString, 0, 10, 11, kNameOffset),
                  Field(3, "Photo", kTypeBlob, kSubTypeGraphic, 0, 8, kPhotoOffset)};
    TIndexDescriptor primary;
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
    db->CloseTable(db->CreateTable("people", "people", false, def), false, false);
    {
      TDataCursor c(*db);
      c.SetTableName("people");
      c.OpenCursor();
      TLocalTableFiles& f = c.Files();
      TRemoteParamWriter w;
      w.WriteBool(false);
      w.WriteBool(false);
      header_.assign(kDataHeaderSize, 0);
      f.Data().HeaderImage(header_.data());
      WriteTableImages(f, w);
      WriteState(w, 0, true, false);
      w.WriteInt32(0);  // the index
      openReply_ = w.Data();
      record_.assign(c.GetRecordSize(), 0);
      SetRecordLink(record_.data(), 1);
      SetRecordIDOf(record_.data(), 1);
      record_[kIdOffset] = 1;
      record_[kIdOffset + 1] = 1;
      record_[kNameOffset] = 1;
      record_[kNameOffset + 1] = 'B';
      c.CloseCursor(false);
    }  // the cursor goes before its session
    engine_.FreeSession(local);
  }

  // The sound reply to the connect handshake: session, server version and
  // the two settings that follow it.
  static std::vector<uint8_t> HandshakeReply() {
    TRemoteParamWriter w;
    w.WriteUInt32(77);
    w.WriteInt64(42600);
    w.WriteUInt32(5);
    w.WriteUInt32(0);
    return w.Data();
  }

  // The sound parameters of the reply to a request.
  std::vector<uint8_t> Sound(uint16_t request) {
    TRemoteParamWriter w;
    switch (request) {
      case REQUEST_LOGIN:
      case REQUEST_SESSIONPARAMS:
      case REQUEST_CLOSEDATADIR:
      case REQUEST_CLOSECURSOR:
      case REQUEST_FREECURSOR:
      case REQUEST_FREEBLOB:
      case REQUEST_FREEALLBLOBS:
      case REQUEST_FLUSHBUFFERS:
      case REQUEST_FLUSHOSBUFFERS:
      case REQUEST_UNLOCKRECORD:
      case REQUEST_LOCKTABLE:
      case REQUEST_UNLOCKTABLE:
      case REQUEST_CREATETABLE:
      case REQUEST_OPTIMIZETABLE:
      case REQUEST_UPGRADETABLE:
      case REQUEST_RENAMETABLE:
      case REQUEST_DELETETABLE:
      case REQUEST_STARTTRANS:
      case REQUEST_COMMITTRANS:
      case REQUEST_ROLLBACKTRANS:
      case REQUEST_ADDPASSWORD:
      case REQUEST_DELPASSWORD:
      case REQUEST_DELALLPASSWORDS:
        return {};
      case REQUEST_TABLEEXISTS:
      case REQUEST_BACKUP:
      case REQUEST_RESTORE:
        w.WriteBool(true);
        return w.Data();
      case REQUEST_BACKUPINFO:
        w.WriteBool(true);
        w.WriteText("nightly");
        w.WriteInt64(0x40E5F3A000000000);  // a date of 2021
        w.WriteUInt32(2);
        w.WriteText("people");
        w.WriteText("orders");
        return w.Data();
      case REQUEST_GETTABLENAMES:
        w.WriteUInt32(1);
        w.WriteText("people");
        return w.Data();
      case REQUEST_GETNEXTRECORD:
      case REQUEST_GETPRIORRECORD:
        // One entry of the read-ahead block: a read code, the state, the
        // record.
        w.WriteUInt32(1);
        w.WriteUInt16(0);
        WriteState(w, 1, false, false);
        w.WriteParam(record_.data(), record_.size());
        return w.Data();
      case REQUEST_SETTOBOOKMARK:
      case REQUEST_SETTORECNO:
        w.WriteBool(true);
        break;
      case REQUEST_OPENDATADIR:
        w.WriteUInt32(0x0D0C0B0A);
        w.WriteBool(false);
        return w.Data();
      case REQUEST_CREATECURSOR:
        w.WriteUInt32(501);
        return w.Data();
      case REQUEST_OPENCURSOR:
        return openReply_;
      case REQUEST_LOCKSEMAPHORE:
      case REQUEST_UNLOCKSEMAPHORE:
      case REQUEST_REPAIRTABLE:
        w.WriteBool(true);
        return w.Data();
      case REQUEST_TABLESIZE:
        w.WriteInt64(123456);
        return w.Data();
      case REQUEST_OPENBLOB: {
        std::vector<uint8_t> image = record_;
        const int32_t reference = -kServerBlobHandle;
        std::memcpy(image.data() + kPhotoOffset + 1, &reference, 4);
        image[kPhotoOffset] = 1;
        w.WriteParam(image.data(), image.size());
        w.WriteInt32(4);
        w.WriteText("\x89PNG");
        return w.Data();
      }
      case REQUEST_ADDCALLBACKFILTER:
        w.WriteInt32(3);
        return w.Data();
      case REQUEST_ADDEXPRFILTER:
        w.WriteInt32(4);
        w.WriteUInt8(1);
        return w.Data();
      case REQUEST_GETFILTEROPTIMIZELEVEL:
        w.WriteUInt8(1);
        return w.Data();
      case REQUEST_ALTERTABLE:
        w.WriteUInt8(1);
        return w.Data();
      case REQUEST_IMPORTTABLE:
      case REQUEST_EXPORTTABLE:
      case REQUEST_LOADFROMSTREAM:
        w.WriteUInt32(2);
        break;
      case REQUEST_SAVETOSTREAM:
        w.WriteUInt32(6);
        w.WriteText("stream");
        return w.Data();
      case REQUEST_GETDATAHEADER:
        w.WriteParam(header_.data(), header_.size());
        w.WriteText("secret");
        return w.Data();
      case REQUEST_TEXTINDEXPARAMS: {
        w.WriteUInt32(2);
        w.WriteText("and");
        w.WriteText("the");
        std::array<uint8_t, 32> set{};
        set[4] = 1;
        w.WriteParam(set.data(), set.size());
        set[4] = 0;
        set[8] = 0xFF;
        w.WriteParam(set.data(), set.size());
        return w.Data();
      }
      case REQUEST_FIND:
      case REQUEST_LOCATE:
        w.WriteBool(true);
        break;
      case REQUEST_GETCURRECORD:
      case REQUEST_CLONECURRECORD:
        w.WriteUInt16(0);
        break;
      default:
        break;
    }
    WriteState(w, 1, false, false);
    // The filter activation's time, the record of a reading request.
    if (request == REQUEST_ACTIVATEFILTER) w.WriteInt64(0);
    if (request == REQUEST_GETCURRECORD || request == REQUEST_CLONECURRECORD || request == REQUEST_FIND ||
        request == REQUEST_LOCATE)
      w.WriteParam(record_.data(), record_.size());
    return w.Data();
  }

  void Send(TServerConnection& c, uint16_t code, const std::vector<uint8_t>& params) {
    std::vector<uint8_t> frame;
    EncodeRemoteFrame(engine_, code, params, 0, 0, nullptr, frame);
    c.SendRaw(frame);
  }

  void Answer(TServerConnection& c, std::vector<uint8_t> params, bool operation, size_t index) {
    TDamage d;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      d = damage_;
    }
    uint16_t code = 0;
    if (operation && index == d.CallbacksAt) {
      // Sent in one go: a client that refuses a callback answers none of
      // the rest, and must not take them for the replies of later requests.
      for (const auto& callback : d.Callbacks) Send(c, BRDB_REMOTECALLBACK, callback);
    }
    if (operation && index == d.Reply) {
      if (!params.empty()) {
        const size_t at = d.At % params.size();
        const size_t n = std::min(d.Bytes.size(), params.size() - at);
        std::copy(d.Bytes.begin(), d.Bytes.begin() + static_cast<std::ptrdiff_t>(n),
                  params.begin() + static_cast<std::ptrdiff_t>(at));
        if (d.Cut) params.resize(at + n);
      } else if (!d.Cut) {
        params = d.Bytes;
      }
      if (d.Code != 0) code = d.Code;
    }
    Send(c, code, params);
  }

  // Replies are counted across the connections of one run, so that a
  // reconnect's handshake and what follows it can be damaged too.
  bool NextIndex(size_t& index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!operations_) return false;
    index = index_++;
    return true;
  }

  void Serve(TServerConnection& c) {
    TRemoteFrame f;
    size_t index = 0;
    if (!c.Read(f, false)) return;
    const bool operations = NextIndex(index);
    Answer(c, HandshakeReply(), operations, index);
    while (c.Read(f, false)) {
      // No reply is awaited for these.
      if (f.Code == REQUEST_LOGOUT || f.Code == REQUEST_CALLBACKRESPONSE || f.Code == REQUEST_PING) continue;
      const bool counted = NextIndex(index);
      Answer(c, Sound(f.Code), counted, index);
      if (f.Code == REQUEST_OPENCURSOR) {
        std::lock_guard<std::mutex> lock(mutex_);
        operations_ = true;
      }
    }
  }

  TDataEngine engine_;
  std::unique_ptr<TScriptedServer> server_;
  std::mutex mutex_;
  TDamage damage_;
  bool operations_ = false;
  size_t index_ = 0;
  std::vector<uint8_t> openReply_;
  std::vector<uint8_t> header_;
  std::vector<uint8_t> record_;
};

// Reads the common head of an input: byte 0 the reply to damage, bytes 1-2
// where in its parameters the damage goes, byte 3 bit 0 cut the reply
// after it, bit 1 make it an error reply (code from bytes 4-5). Returns the
// bytes used.
inline size_t ReadDamageHead(const uint8_t* data, size_t size, TDamage& d) {
  if (size < 4) return size;
  d.Reply = data[0];
  d.At = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
  d.Cut = (data[3] & 1) != 0;
  size_t used = 4;
  if ((data[3] & 2) != 0 && size >= 6) {
    d.Code = static_cast<uint16_t>(data[4] | data[5] << 8);
    used = 6;
  }
  return used;
}

}  // namespace fuzzremote
