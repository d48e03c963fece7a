// The remote half of the cursor: request building, the exchange with its
// server callbacks, the reply readers and the life cycle (create, free,
// open, close, refresh) of a cursor on a remote session.
#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/cursor/remote_cursor.h"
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
// ReadFieldDefinitions tests the announced count against this before it reserves its vectors: a
// u16 could announce up to 65535 fields, but 1025 already raises BRDB_UNCOMPRESS.
constexpr uint16_t kMaxRemoteFields = 1024;
}  // namespace

TRemoteConnection& TRemoteCursor::Connection() const { return c_.GetSession().Remote(); }

// The writer returned is the connection's own request, already holding the cursor handle, so a
// caller appends its further parameters in order. The read-ahead block is dropped before the
// connection check, and therefore stays dropped when that check or the later exchange raises.
TRemoteParamWriter& TRemoteCursor::BeginRequest(uint16_t code) {
  TRemoteConnection& r = Connection();
  // Records read ahead describe positions the server has left behind;
  // only the next/prior steps themselves may go on using them.
  if (code != REQUEST_GETNEXTRECORD && code != REQUEST_GETPRIORRECORD) DiscardBlock();
  r.CheckConnected();
  r.BeginRequest(code);
  r.Request().WriteUInt32(cursorId_);
  return r.Request();
}

// Appends to the request already begun on the connection, so BeginRequest must come first and the
// three values land behind whatever was written before.
void TRemoteCursor::WritePosition() {
  TRemoteParamWriter& w = Connection().Request();
  // The smaller of the two sizes keeps the read inside the key buffer, even if the bookmark size
  // were larger.
  w.WriteParam(c_.tree_.CurrentKey().data(), std::min(c_.GetBookmarkSize(), c_.tree_.CurrentKey().size()));
  w.WriteBool(c_.Bof);
  w.WriteBool(c_.Eof);
}

// The error check stands between receiving and returning, so a server error leaves by exception
// before a caller reads any result or changes the cursor. The reader returned belongs to the
// connection; ReadState and the other readers go on from wherever it was left.
TRemoteParamReader& TRemoteCursor::Exchange() {
  TRemoteConnection& r = Connection();
  const uint16_t code =
      r.SendAndReceive([this](uint16_t subCode, TRemoteParamReader& params) {
        return AnswerCallback(subCode, params);
      });
  r.CheckReplyError(code);
  return r.Reply();
}

bool TRemoteCursor::AnswerCallback(uint16_t subCode, TRemoteParamReader& params) {
  switch (subCode) {
    case 1: {  // callback filter: a record and its physical number
      // A buffer of its own: the callback arrives in the middle of a request, and the cursor's
      // CurrentRecord must not be overwritten by a record that is only being tested.
      std::vector<uint8_t> record(c_.RecordSize, 0);
      ReadRecord(params, record.data());
      const int32_t recordNo = params.ReadInt32();
      // The first filter that is a callback filter and has a function decides alone; later ones
      // are not asked. Without such a filter the answer is false.
      for (const auto& f : c_.Filters) {
        if (f->IsCallback && f->Callback) {
          return f->Callback(f->CallbackData, c_.RecordSize, record.data(), recordNo);
        }
      }
      return false;
    }
    case 2: {  // progress
      const int32_t percent = params.ReadInt32();
      if (c_.progressRoutine_ != nullptr) c_.progressRoutine_(c_.progressUserData_, percent);
      return true;
    }
    case 4: {  // stepped progress
      const std::string step = params.ReadText();
      const int32_t percent = params.ReadInt32();
      if (c_.stepRoutine_ != nullptr) c_.stepRoutine_(c_.stepUserData_, step, percent);
      return true;
    }
    case 5: {  // log line
      const std::string line = params.ReadText();
      if (c_.logRoutine_ != nullptr) c_.logRoutine_(c_.logUserData_, line);
      return true;
    }
    case 6: {  // data lost: continue, then stop asking
      const int32_t cause = params.ReadInt32();
      const std::string context = params.ReadText();
      // These values stand when no routine is installed: work continues and the server may ask
      // again. The routine changes them by reference; stopAsking travels as an additional answer,
      // continueWork as the return value.
      bool continueWork = true;
      bool stopAsking = false;
      if (c_.dataLostRoutine_ != nullptr) {
        c_.dataLostRoutine_(c_.dataLostUserData_, cause, context, continueWork, stopAsking);
      }
      Connection().AddCallbackAnswer(stopAsking);
      return continueWork;
    }
    default:
      // 8 (trigger) concerns a server's own hook, which a client never
      // installs; unknown sub-codes are declined the same way.
      return false;
  }
}

void TRemoteCursor::ReadRecord(TRemoteParamReader& reader, uint8_t* buffer) {
  std::string_view p = reader.ReadParam();
  // Checked before the null test, so an oversized record is refused even when the caller only
  // wants to skip it.
  if (p.size() > c_.RecordSize) RaiseEngineError(BRDB_UNCOMPRESS);
  if (buffer == nullptr) return;
  // Clearing first gives a short parameter its zero tail: with RecordSize 100 and 60 bytes
  // received, bytes 60 to 99 are 0.
  std::memset(buffer, 0, c_.RecordSize);
  if (!p.empty()) std::memcpy(buffer, p.data(), p.size());
}

// Fills only s, so a reply that fails halfway leaves the cursor untouched until ApplyState. The
// reads follow the order of the reply and take ten parameters, a number OpenCursor relies on when
// it skips a state.
void TRemoteCursor::ReadStateFrom(TRemoteParamReader& r, TState& s) const {
  s.RecordNo = r.ReadInt32();
  s.PhysicalRecordNo = r.ReadInt32();
  s.RecordCount = r.ReadInt32();
  s.PhysicalRecords = r.ReadUInt32();
  s.LastAutoIncValue = r.ReadUInt32();
  // The double travels as its 64-bit pattern in an integer, so the bits are reinterpreted, not
  // converted.
  s.LastUpdate = std::bit_cast<double>(r.ReadInt64());
  s.TableRecordCount = r.ReadUInt32();
  std::string_view key = r.ReadParam();
  // Two limits apply: the bookmark size, which depends on the selected index, and the fixed key
  // array that the copy below writes into.
  if (key.size() > c_.GetBookmarkSize() || key.size() > s.Key.size()) RaiseEngineError(BRDB_UNCOMPRESS);
  s.Key.fill(0);
  if (!key.empty()) std::memcpy(s.Key.data(), key.data(), key.size());
  s.Bof = r.ReadBool();
  s.Eof = r.ReadBool();
}

void TRemoteCursor::ApplyState(const TState& s) {
  c_.RecordNo = s.RecordNo;
  c_.PhysicalRecordNo = s.PhysicalRecordNo;
  recordCount_ = s.RecordCount;
  // Without a table that has files there is no data file object to hold the header values, and
  // they are dropped; position and record count are still taken.
  if (c_.Table != nullptr && c_.Table->HasFiles()) {
    c_.DataFile().SetRemoteHeaderValues(s.PhysicalRecords, s.LastAutoIncValue, s.LastUpdate, s.TableRecordCount);
  }
  c_.tree_.SetCurrentKey(s.Key.data(), s.Key.size());
  c_.Bof = s.Bof;
  c_.Eof = s.Eof;
}

void TRemoteCursor::ReadState() {
  TState s;
  ReadStateFrom(Connection().Reply(), s);
  ApplyState(s);
}

void TRemoteCursor::ReadFieldDefinitions() {
  TRemoteParamReader& r = Connection().Reply();
  const uint16_t count = r.ReadUInt16();
  if (count > kMaxRemoteFields) RaiseEngineError(BRDB_UNCOMPRESS);
  const bool oldKinds = c_.Directory.GetServerVersion() <= kServerOldTokenKinds;
  std::vector<TFieldDefinition> defs;
  std::vector<TokenTreePtr> expressions;
  defs.reserve(count);
  expressions.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    std::string_view p = r.ReadParam();
    if (p.size() != kFieldDefinitionSize) RaiseEngineError(BRDB_UNCOMPRESS);
    TFieldDefinition f = TFieldDefinition::Decode(reinterpret_cast<const uint8_t*>(p.data()));
    TokenTreePtr tree;
    // The first byte of CursorArea says whether an expression follows as a parameter of its own.
    // Reading it exactly then keeps the reader aligned with the next field's definition.
    if (f.CursorArea[0] != 0) {
      std::string_view stream = r.ReadParam();
      TExpToken* root = nullptr;
      if (LoadTokenTree(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), root) < 0 ||
          root == nullptr) {
        RaiseEngineError(BRDB_UNCOMPRESS);
      }
      // From here the smart pointer owns the tree, so it is freed if a later field raises.
      tree.reset(root);
      if (oldKinds) FromOldTokenKinds(root);
    }
    // The in-memory reference slot of the expression is ours, never the
    // peer's bytes.
    std::fill(f.CursorArea.begin() + 1, f.CursorArea.begin() + 5, uint8_t{0});
    defs.push_back(std::move(f));
    expressions.push_back(std::move(tree));
  }
  // The cursor's lists are replaced only after every field was read, so a malformed reply leaves
  // the old ones in place. Both lists have one entry per field, with a null expression for a field
  // that is not computed.
  c_.FieldDefs = std::move(defs);
  c_.FieldExpressions = std::move(expressions);
  c_.FieldCount = count;
  c_.HasComputedFields = std::any_of(c_.FieldExpressions.begin(), c_.FieldExpressions.end(),
                                     [](const TokenTreePtr& e) { return e != nullptr; });
}

void TRemoteCursor::ReadCursorInfo() {
  TRemoteParamReader& r = Connection().Reply();
  cursorId_ = r.ReadUInt32();
  c_.TableName = r.ReadText(kMaxRemoteTableName);
  c_.Options.Exclusive = r.ReadBool();
  c_.Options.ReadOnly = r.ReadBool();
  c_.Options.Temporary = r.ReadBool();
  c_.Options.SqlSource = r.ReadBool();
  c_.Options.SqlResult = r.ReadBool();
}

// --- Life cycle ----------------------------------------------------------------------------

void TRemoteCursor::CreateCursor() {
  if (noServerCursor_) {
    cursorId_ = 0;
    return;
  }
  TRemoteConnection& r = Connection();
  TRemoteRequestScope scope(r);
  r.CheckConnected();
  // Begun directly and not through BeginRequest, because no cursor handle exists yet; the first
  // parameter is the database's handle instead.
  r.BeginRequest(REQUEST_CREATECURSOR);
  r.Request().WriteUInt32(c_.Directory.RemoteHandle());
  cursorId_ = Exchange().ReadUInt32();
}

void TRemoteCursor::FreeCursor() noexcept {
  // A session that logged out (or is being freed) has no server cursors.
  if (c_.Options.SqlResult || noServerCursor_ || cursorId_ == 0 || !Connection().LoggedIn()) return;
  try {
    TRemoteRequestScope scope(Connection());
    BeginRequest(REQUEST_FREECURSOR);
    Exchange();
  } catch (...) {
    // The server frees its cursors with the session anyway.
  }
}

void TRemoteCursor::OpenCursor(bool noRequest) {
  c_.FieldDefs.clear();
  c_.FieldExpressions.clear();
  c_.tree_.SelectNone(kNoIndexChosen);
  TOpenTableOptions o;
  o.ValidateHeaders = false;
  o.SqlSource = c_.Options.SqlSource;
  o.SqlResult = c_.Options.SqlResult;
  o.Temporary = c_.Options.Temporary;
  o.Exclusive = c_.Options.Exclusive;
  c_.Table = c_.Directory.OpenTable(c_.TableName, c_.DisplayName.empty() ? c_.TableName : c_.DisplayName, o);
  // Set before the try block, so that the handler's CloseCursor(true) finds the cursor marked
  // open.
  c_.IsOpen = true;
  try {
    int32_t indexNo = 0;
    if (!noRequest) {
      TRemoteRequestScope scope(Connection());
      TRemoteParamWriter& w = BeginRequest(REQUEST_OPENCURSOR);
      w.WriteText(c_.TableName);
      w.WriteBool(c_.Options.Exclusive);
      w.WriteBool(c_.Options.ReadOnly);
      TRemoteParamReader& r = Exchange();
      // The order matters: the table takes its definitions from the reply, the cursor takes its
      // layout from the table, and the reader then stands at the cursor state.
      c_.Table->ReadRemoteDefinitions(r);
      c_.TakeTableLayout();
      // The cursor state, then the index to select; the index decides the
      // bookmark size the state's key is checked against, so the state is
      // read twice: once to skip it, once to take it.
      const TRemoteParamReader stateStart = r;
      // Ten is the number of parameters ReadStateFrom takes; a change to the state's layout must
      // change both, or the index number is read from the wrong place.
      for (int i = 0; i < 10; ++i) r.ReadParam();
      indexNo = r.ReadInt32();
      c_.SetCurrentIndex(indexNo);
      // A copy of the reader saved before the skip, so the second pass starts at the state again.
      TRemoteParamReader state = stateStart;
      TState s;
      ReadStateFrom(state, s);
      ApplyState(s);
    } else {
      c_.TakeTableLayout();
      c_.SetCurrentIndex(c_.Options.SqlSource ? kNaturalOrder : 0);
    }
    c_.ReadOnly = c_.Options.ReadOnly || c_.Table->ReadOnly();
    c_.ReadOnlyMedia = c_.Table->ReadOnlyMedia();
    if (c_.ReadOnlyMedia) c_.ReadOnly = true;
    // The buffers are sized only now because RecordSize has to match the layout taken above.
    c_.CurrentRecord.assign(c_.RecordSize, 0);
    c_.OldRecord.assign(c_.RecordSize, 0);
    c_.NewRecord.assign(c_.RecordSize, 0);
    c_.HashRecord.assign(c_.RecordSize, 0);
    c_.RangeActive = false;
    c_.tree_.ClearRangeKeys();
    c_.Filtered = false;
    c_.FilteredCount = 0;
  } catch (...) {
    // A failure while closing is swallowed so that the caller receives the error that stopped the
    // opening.
    try {
      c_.CloseCursor(true);
    } catch (...) {
    }
    throw;
  }
}

void TRemoteCursor::CloseCursor() {
  // A handle of 0, as CreateCursor leaves it without a server cursor, sends nothing.
  if (!c_.Options.SqlResult && cursorId_ != 0 && Connection().LoggedIn()) {
    try {
      TRemoteRequestScope scope(Connection());
      BeginRequest(REQUEST_CLOSECURSOR);
      Exchange();
    } catch (...) {
      // Closing never fails because of the server.
    }
  }
}

void TRemoteCursor::Refresh() {
  if (!c_.IsOpen) return;
  // Held until the state is read, since the reply lives in the connection that other requests of
  // the session share.
  TRemoteRequestScope scope(Connection());
  BeginRequest(REQUEST_REFRESH);
  WritePosition();
  Exchange();
  ReadState();
}

}  // namespace brdb
