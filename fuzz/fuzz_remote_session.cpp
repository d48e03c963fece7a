// Hostile replies past the frame in a whole remote conversation: a server
// on 127.0.0.1 answers the connect handshake, the login, the session
// settings, the database open, the cursor creation and open (definitions
// and cursor state), then navigation, record, find and locate requests
// (cursor states and record images), as a sound server would; each input
// damages one of those replies. The client must take every reply or
// refuse it with an engine error (or abort the request), never crash,
// overrun its buffers or allocate without bound.
//
// Input: byte 0 the reply to damage (in the order sent, the handshake
// first), bytes 1-2 where in its parameters the rest of the input is
// written, byte 3 bit 0: cut the reply after the written bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/field_types.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/local_table_files.h"
#include "engine/storage/remote_request_codes.h"
#include "fuzz/fuzz_dir.h"
#include "tests/engine/storage/remote_test_server.h"

namespace {

using namespace brdb;
using brdb::testing::TScriptedServer;
using brdb::testing::TServerConnection;

constexpr uint16_t kIdOffset = 25, kNameOffset = 30, kPhotoOffset = 42;

TFieldDefinition Field(uint16_t n, const char* name, uint8_t type, uint8_t sub, uint16_t size, uint16_t phys,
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
}

void WriteState(TRemoteParamWriter& w, int32_t recordNo, bool bof, bool eof) {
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

struct Damage {
  size_t reply = 0;
  size_t at = 0;
  bool cut = false;
  std::vector<uint8_t> bytes;
};

class World {
 public:
  World() {
    engine_.Activate("brdb.lck");
    BuildImages();
    server_ = std::make_unique<TScriptedServer>(engine_, [this](TServerConnection& c, int) { Serve(c); });
  }

  void Run(const Damage& damage) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      damage_ = damage;
    }
    TDataSession* session = engine_.CreateSession<TDataSession>();
    session->SetRemote(true);
    session->SetRemotePort(server_->Port());
    session->SetRemoteTimeout(3);
    session->SetRemoteUser("anna");
    session->SetRemotePassword("pw");
    {
      TDataCursor* cursor = nullptr;
      std::unique_ptr<TDataCursor> owned;
      Try([&] {
        session->Activate();
        TDataDirectory* db = session->OpenDatabase("Sales", "", false, false, false);
        owned = std::make_unique<TDataCursor>(*db);
        cursor = owned.get();
        cursor->SetTableName("people");
        cursor->OpenCursor();
      });
      if (cursor != nullptr && cursor->IsCursorOpen()) {
        TDataCursor& c = *cursor;
        std::vector<uint8_t> out(c.GetRecordSize(), 0);
        std::vector<uint8_t> record(c.GetRecordSize(), 0);
        Try([&] { c.SetToBegin(); });
        Try([&] { c.SetToEnd(); });
        Try([&] { c.SetToRecordNo(2); });
        Try([&] { c.Refresh(); });
        Try([&] { c.GetCurrentRecord(out.data(), false); });
        Try([&] {
          TFindKeyArgs a;
          a.Record = record.data();
          a.FieldCount = 1;
          a.OutRecord = &out;
          c.FindKey(a);
        });
        Try([&] { c.CloseCursor(false); });
      }
    }
    engine_.FreeSession(session);
  }

 private:
  template <class F>
  static void Try(F&& f) {
    try {
      f();
    } catch (const EBRDBEngineError&) {
    } catch (const ERemoteAbort&) {
    }
  }

  void BuildImages() {
    const std::string dir = fuzzdir::MakeFuzzDirectory("fuzz_remote_session");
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

  // The sound parameters of a reply to the request.
  std::vector<uint8_t> Sound(uint16_t request, bool handshake) {
    TRemoteParamWriter w;
    if (handshake) {
      w.WriteUInt32(77);    // session
      w.WriteInt64(42600);  // server version
      w.WriteUInt32(5);
      w.WriteUInt32(0);
      return w.Data();
    }
    switch (request) {
      case REQUEST_LOGIN:
      case REQUEST_SESSIONPARAMS:
      case REQUEST_CLOSEDATADIR:
      case REQUEST_CLOSECURSOR:
      case REQUEST_FREECURSOR:
        return {};
      case REQUEST_OPENDATADIR:
        w.WriteUInt32(0x0D0C0B0A);
        w.WriteBool(false);
        return w.Data();
      case REQUEST_CREATECURSOR:
        w.WriteUInt32(501);
        return w.Data();
      case REQUEST_OPENCURSOR:
        return openReply_;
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
    if (request == REQUEST_GETCURRECORD || request == REQUEST_CLONECURRECORD || request == REQUEST_FIND ||
        request == REQUEST_LOCATE)
      w.WriteParam(record_.data(), record_.size());
    return w.Data();
  }

  void Send(TServerConnection& c, size_t index, std::vector<uint8_t> params) {
    Damage d;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      d = damage_;
    }
    if (index == d.reply && !params.empty()) {
      const size_t at = d.at % params.size();
      const size_t n = std::min(d.bytes.size(), params.size() - at);
      std::copy(d.bytes.begin(), d.bytes.begin() + static_cast<std::ptrdiff_t>(n),
                params.begin() + static_cast<std::ptrdiff_t>(at));
      if (d.cut) params.resize(at + n);
    }
    std::vector<uint8_t> frame;
    EncodeRemoteFrame(engine_, 0, params, 0, 0, nullptr, frame);
    c.SendRaw(frame);
  }

  void Serve(TServerConnection& c) {
    TRemoteFrame f;
    size_t index = 0;
    if (!c.Read(f, false)) return;
    Send(c, index++, Sound(f.Code, true));
    while (c.Read(f, false)) {
      if (f.Code == REQUEST_LOGOUT) continue;  // no reply is awaited
      Send(c, index++, Sound(f.Code, false));
    }
  }

  TDataEngine engine_;
  std::unique_ptr<TScriptedServer> server_;
  std::mutex mutex_;
  Damage damage_;
  std::vector<uint8_t> openReply_;
  std::vector<uint8_t> record_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Never destroyed: the engine and the server thread stay for the
  // process's life.
  static World& world = *new World;
  if (size < 4) return 0;
  Damage d;
  d.reply = data[0];
  d.at = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
  d.cut = (data[3] & 1) != 0;
  d.bytes.assign(data + 4, data + size);
  world.Run(d);
  return 0;
}
