// The remote half of the cursor: request building, the exchange with its
// server callbacks, the reply readers and the life cycle (create, free,
// open, close, refresh) of a cursor on a remote session.
#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_table.h"
#include "engine/storage/remote_request_codes.h"

namespace brdb {

namespace {
// Versions up to this one number their expression token kinds the old way.
constexpr int64_t kServerOldTokenKinds = 40500;
constexpr size_t kMaxRemoteTableName = 60;
constexpr uint16_t kMaxRemoteFields = 1024;
}  // namespace

TRemoteConnection& TDataCursor::Remote() const { return GetSession().Remote(); }

TRemoteParamWriter& TDataCursor::BeginCursorRequest(uint16_t code) {
  TRemoteConnection& r = Remote();
  // Records read ahead describe positions the server has left behind;
  // only the next/prior steps themselves may go on using them.
  if (code != REQUEST_GETNEXTRECORD && code != REQUEST_GETPRIORRECORD) DiscardRemoteBlock();
  r.CheckConnected();
  r.BeginRequest(code);
  r.Request().WriteUInt32(RemoteCursorId);
  return r.Request();
}

void TDataCursor::WriteCursorPosition() {
  TRemoteParamWriter& w = Remote().Request();
  w.WriteParam(CurrentKey.data(), std::min(GetBookmarkSize(), CurrentKey.size()));
  w.WriteBool(Bof);
  w.WriteBool(Eof);
}

TRemoteParamReader& TDataCursor::RemoteExchange() {
  TRemoteConnection& r = Remote();
  const uint16_t code =
      r.SendAndReceive([this](uint16_t subCode, TRemoteParamReader& params) {
        return AnswerRemoteCallback(subCode, params);
      });
  LastReplyCode = code;
  r.CheckReplyError(code);
  return r.Reply();
}

bool TDataCursor::AnswerRemoteCallback(uint16_t subCode, TRemoteParamReader& params) {
  switch (subCode) {
    case 1: {  // callback filter: a record and its physical number
      std::vector<uint8_t> record(RecordSize, 0);
      ReadRemoteRecord(params, record.data());
      const int32_t recordNo = params.ReadInt32();
      for (const auto& f : Filters) {
        if (f->IsCallback && f->Callback) {
          return f->Callback(f->CallbackData, RecordSize, record.data(), recordNo);
        }
      }
      return false;
    }
    case 2: {  // progress
      const int32_t percent = params.ReadInt32();
      if (progressRoutine_ != nullptr) progressRoutine_(progressUserData_, percent);
      return true;
    }
    case 4: {  // stepped progress
      const std::string step = params.ReadText();
      const int32_t percent = params.ReadInt32();
      if (stepRoutine_ != nullptr) stepRoutine_(stepUserData_, step, percent);
      return true;
    }
    case 5: {  // log line
      const std::string line = params.ReadText();
      if (logRoutine_ != nullptr) logRoutine_(logUserData_, line);
      return true;
    }
    case 6: {  // data lost: continue, then stop asking
      const int32_t cause = params.ReadInt32();
      const std::string context = params.ReadText();
      bool continueWork = true;
      bool stopAsking = false;
      if (dataLostRoutine_ != nullptr) dataLostRoutine_(dataLostUserData_, cause, context, continueWork, stopAsking);
      Remote().AddCallbackAnswer(stopAsking);
      return continueWork;
    }
    default:
      // 8 (trigger) concerns a server's own hook, which a client never
      // installs; unknown sub-codes are declined the same way.
      return false;
  }
}

void TDataCursor::ReadRemoteRecord(TRemoteParamReader& reader, uint8_t* buffer) {
  std::string_view p = reader.ReadParam();
  if (p.size() > RecordSize) RaiseEngineError(BRDB_UNCOMPRESS);
  if (buffer == nullptr) return;
  std::memset(buffer, 0, RecordSize);
  if (!p.empty()) std::memcpy(buffer, p.data(), p.size());
}

void TDataCursor::ReadRemoteState(TRemoteParamReader& r, TRemoteCursorState& s) const {
  s.RecordNo = r.ReadInt32();
  s.PhysicalRecordNo = r.ReadInt32();
  s.RecordCount = r.ReadInt32();
  s.PhysicalRecords = r.ReadUInt32();
  s.LastAutoIncValue = r.ReadUInt32();
  s.LastUpdate = std::bit_cast<double>(r.ReadInt64());
  s.TableRecordCount = r.ReadUInt32();
  std::string_view key = r.ReadParam();
  if (key.size() > GetBookmarkSize() || key.size() > s.Key.size()) RaiseEngineError(BRDB_UNCOMPRESS);
  s.Key.fill(0);
  if (!key.empty()) std::memcpy(s.Key.data(), key.data(), key.size());
  s.Bof = r.ReadBool();
  s.Eof = r.ReadBool();
}

void TDataCursor::ApplyRemoteState(const TRemoteCursorState& s) {
  RecordNo = s.RecordNo;
  PhysicalRecordNo = s.PhysicalRecordNo;
  RemoteRecordCount = s.RecordCount;
  if (Table != nullptr && Table->HasFiles()) {
    DataFile().SetRemoteHeaderValues(s.PhysicalRecords, s.LastAutoIncValue, s.LastUpdate, s.TableRecordCount);
  }
  CurrentKey = s.Key;
  Bof = s.Bof;
  Eof = s.Eof;
}

void TDataCursor::ReadCursorState() {
  TRemoteCursorState s;
  ReadRemoteState(Remote().Reply(), s);
  ApplyRemoteState(s);
}

void TDataCursor::ReadRemoteFieldDefinitions() {
  TRemoteParamReader& r = Remote().Reply();
  const uint16_t count = r.ReadUInt16();
  if (count > kMaxRemoteFields) RaiseEngineError(BRDB_UNCOMPRESS);
  const bool oldKinds = Directory.GetServerVersion() <= kServerOldTokenKinds;
  std::vector<TFieldDefinition> defs;
  std::vector<TokenTreePtr> expressions;
  defs.reserve(count);
  expressions.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    std::string_view p = r.ReadParam();
    if (p.size() != kFieldDefinitionSize) RaiseEngineError(BRDB_UNCOMPRESS);
    TFieldDefinition f = TFieldDefinition::Decode(reinterpret_cast<const uint8_t*>(p.data()));
    TokenTreePtr tree;
    if (f.CursorArea[0] != 0) {
      std::string_view stream = r.ReadParam();
      TExpToken* root = nullptr;
      if (LoadTokenTree(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), root) < 0 ||
          root == nullptr) {
        RaiseEngineError(BRDB_UNCOMPRESS);
      }
      tree.reset(root);
      if (oldKinds) FromOldTokenKinds(root);
    }
    // The in-memory reference slot of the expression is ours, never the
    // peer's bytes.
    std::fill(f.CursorArea.begin() + 1, f.CursorArea.begin() + 5, uint8_t{0});
    defs.push_back(std::move(f));
    expressions.push_back(std::move(tree));
  }
  FieldDefs = std::move(defs);
  FieldExpressions = std::move(expressions);
  FieldCount = count;
  HasComputedFields = std::any_of(FieldExpressions.begin(), FieldExpressions.end(),
                                  [](const TokenTreePtr& e) { return e != nullptr; });
}

void TDataCursor::ReadRemoteCursorInfo() {
  TRemoteParamReader& r = Remote().Reply();
  RemoteCursorId = r.ReadUInt32();
  TableName = r.ReadText(kMaxRemoteTableName);
  Options.Exclusive = r.ReadBool();
  Options.ReadOnly = r.ReadBool();
  Options.Temporary = r.ReadBool();
  Options.SqlSource = r.ReadBool();
  Options.SqlResult = r.ReadBool();
}

// --- Life cycle ----------------------------------------------------------------------------

void TDataCursor::RemoteCreateCursor() {
  if (NoServerCursor) {
    RemoteCursorId = 0;
    return;
  }
  TRemoteConnection& r = Remote();
  TRemoteRequestScope scope(r);
  r.CheckConnected();
  r.BeginRequest(REQUEST_CREATECURSOR);
  r.Request().WriteUInt32(Directory.RemoteHandle());
  RemoteCursorId = RemoteExchange().ReadUInt32();
}

void TDataCursor::RemoteFreeCursor() noexcept {
  // A session that logged out (or is being freed) has no server cursors.
  if (Options.SqlResult || NoServerCursor || RemoteCursorId == 0 || !Remote().LoggedIn()) return;
  try {
    TRemoteRequestScope scope(Remote());
    BeginCursorRequest(REQUEST_FREECURSOR);
    RemoteExchange();
  } catch (...) {
    // The server frees its cursors with the session anyway.
  }
}

void TDataCursor::RemoteOpenCursor(bool noRequest) {
  FieldDefs.clear();
  FieldExpressions.clear();
  CurrentIndex = kNoIndexChosen;
  TOpenTableOptions o;
  o.ValidateHeaders = false;
  o.SqlSource = Options.SqlSource;
  o.SqlResult = Options.SqlResult;
  o.Temporary = Options.Temporary;
  o.Exclusive = Options.Exclusive;
  Table = Directory.OpenTable(TableName, DisplayName.empty() ? TableName : DisplayName, o);
  IsOpen = true;
  try {
    int32_t indexNo = 0;
    if (!noRequest) {
      TRemoteRequestScope scope(Remote());
      TRemoteParamWriter& w = BeginCursorRequest(REQUEST_OPENCURSOR);
      w.WriteText(TableName);
      w.WriteBool(Options.Exclusive);
      w.WriteBool(Options.ReadOnly);
      TRemoteParamReader& r = RemoteExchange();
      Table->ReadRemoteDefinitions(r);
      TakeTableLayout();
      // The cursor state, then the index to select; the index decides the
      // bookmark size the state's key is checked against, so the state is
      // read twice: once to skip it, once to take it.
      const TRemoteParamReader stateStart = r;
      for (int i = 0; i < 10; ++i) r.ReadParam();
      indexNo = r.ReadInt32();
      SetCurrentIndex(indexNo);
      TRemoteParamReader state = stateStart;
      TRemoteCursorState s;
      ReadRemoteState(state, s);
      ApplyRemoteState(s);
    } else {
      TakeTableLayout();
      SetCurrentIndex(Options.SqlSource ? kNaturalOrder : 0);
    }
    ReadOnly = Options.ReadOnly || Table->ReadOnly();
    ReadOnlyMedia = Table->ReadOnlyMedia();
    if (ReadOnlyMedia) ReadOnly = true;
    CurrentRecord.assign(RecordSize, 0);
    OldRecord.assign(RecordSize, 0);
    NewRecord.assign(RecordSize, 0);
    HashRecord.assign(RecordSize, 0);
    RangeActive = false;
    RangeStartKey.fill(0);
    RangeEndKey.fill(0);
    Filtered = false;
    FilteredCount = 0;
  } catch (...) {
    try {
      CloseCursor(true);
    } catch (...) {
    }
    throw;
  }
}

void TDataCursor::RemoteCloseCursor() {
  if (!Options.SqlResult && RemoteCursorId != 0 && Remote().LoggedIn()) {
    try {
      TRemoteRequestScope scope(Remote());
      BeginCursorRequest(REQUEST_CLOSECURSOR);
      RemoteExchange();
    } catch (...) {
      // Closing never fails because of the server.
    }
  }
}

void TDataCursor::RemoteRefresh() {
  if (!IsOpen) return;
  TRemoteRequestScope scope(Remote());
  BeginCursorRequest(REQUEST_REFRESH);
  WriteCursorPosition();
  RemoteExchange();
  ReadCursorState();
}

}  // namespace brdb
