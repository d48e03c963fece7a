// The life cycle of a cursor on a remote session: create, open, close,
// free and refresh travel as requests; the table's definitions, the
// cursor state and the server's callbacks are taken from the replies;
// replies that do not fit the cursor's buffers are refused.
#include "engine/foundation/expression_parser.h"
#include "engine/foundation/expression_verifier.h"
#include "engine/storage/format_io.h"
#include "tests/engine/cursor/remote_cursor_fixture.h"

namespace brdb {
namespace {

using namespace brdb::testing;

using RemoteCursorTest = RemoteCursorFixture;

TEST_F(RemoteCursorTest, LifeCycleTravelsAsRequestsAndOpenTakesTheServersDefinitions) {
  TDataCursor& c = OpenPeople();
  // Create names just the database; the cursor's id comes back in the reply and leads the
  // parameters of the open request below.
  EXPECT_EQ(std::vector<std::string>{U32(kDatabaseHandle)}, Last(REQUEST_CREATECURSOR));
  EXPECT_EQ(kFirstCursorId, c.RemotePart()->CursorId());
  EXPECT_EQ((std::vector<std::string>{U32(kFirstCursorId), "people", Byte(0), Byte(0)}), Last(REQUEST_OPENCURSOR));

  // Definitions through the same accessors as a local table.
  EXPECT_TRUE(c.IsCursorOpen());
  EXPECT_EQ(3, c.GetCursorFieldCount());
  EXPECT_EQ(kPeopleRecordSize, c.GetRecordSize());
  EXPECT_EQ("Name", c.GetFieldDefinition(2).Name);
  // A remote database has no directory: fields name it as their origin.
  const auto& area = c.GetFieldDefinition(2).CursorArea;
  // CursorArea starts at byte 480 of a stored definition, so byte 591 is index 111 here. That byte
  // holds the length of the origin's name and the characters follow from index 112, so the string
  // is built with an explicit length.
  EXPECT_EQ("Sales", std::string(reinterpret_cast<const char*>(&area[591 - 480 + 1]), area[591 - 480]));
  EXPECT_EQ(2, c.IndexCount());
  EXPECT_EQ(0, c.GetCurrentIndex());
  EXPECT_EQ(5, c.GetKeyLength());
  EXPECT_TRUE(c.IndexExists("ByName"));
  EXPECT_EQ(3u, c.GetRecordCount());
  EXPECT_TRUE(c.IsBof());
  EXPECT_FALSE(c.IsReadOnly());

  c.CloseCursor(false);
  EXPECT_FALSE(c.IsCursorOpen());
  EXPECT_EQ(std::vector<std::string>{U32(kFirstCursorId)}, Last(REQUEST_CLOSECURSOR));
  c.CloseCursor(false);  // closed: nothing more
  EXPECT_EQ(1, Count(REQUEST_CLOSECURSOR));

  cursors_.clear();
  EXPECT_EQ(std::vector<std::string>{U32(kFirstCursorId)}, Last(REQUEST_FREECURSOR));
}

TEST_F(RemoteCursorTest, NoServerCursorAndSqlResultSendNoCreateCloseOrFree) {
  Connect();
  {
    // The second argument makes a cursor with no counterpart on the server: its id stays 0, and
    // its destruction has nothing to free.
    TDataCursor plain(*db_, true);
    EXPECT_EQ(0u, plain.RemotePart()->CursorId());
  }
  {
    TDataCursor result(*db_);
    {
      TCursorOpenOptions o = result.GetOpenOptions();
      // SqlResult is set before the close and the destruction because it keeps both from sending
      // requests, although this cursor did send a create.
      o.SqlResult = true;
      result.SetOpenOptions(o);
    }
    result.SetTableName("people");
    result.OpenCursor();
    result.CloseCursor(false);
  }
  // Both cursors have left their scopes here, so their destructors have run and would show in
  // these counts. The one create belongs to the second cursor; the first sent none.
  EXPECT_EQ(1, Count(REQUEST_CREATECURSOR));
  EXPECT_EQ(0, Count(REQUEST_CLOSECURSOR));
  EXPECT_EQ(0, Count(REQUEST_FREECURSOR));
}

TEST_F(RemoteCursorTest, CloseAndFreeIgnoreTheServersRefusal) {
  Respond = [](TServerConnection&, const TSeenRequest& r, uint16_t& code, TRemoteParamWriter&) {
    if (r.Code == REQUEST_CLOSECURSOR || r.Code == REQUEST_FREECURSOR) code = BRDB_TABLEOPEN;
    return true;
  };
  TDataCursor& c = OpenPeople();
  c.CloseCursor(false);
  EXPECT_FALSE(c.IsCursorOpen());
  // The free request goes out from the destructor, where an escaping exception would end the
  // process, so a refusal has to be swallowed there.
  cursors_.clear();
  EXPECT_EQ(1, Count(REQUEST_FREECURSOR));
}

TEST_F(RemoteCursorTest, RefusedCreateAndOpenRaiseTheReplyErrorAndLeaveNothingBehind) {
  RespondOpen = [](TServerConnection&, const TSeenRequest&, uint16_t& code, TRemoteParamWriter& reply) {
    code = BRDB_OSENOENT;
    reply.WriteText("anna");
    reply.WriteText("Sales");
    reply.WriteText("people");
    return true;
  };
  Connect();
  const size_t cursorsBefore = db_->CursorCount();
  std::string message;
  // If nothing is thrown, message stays empty and the search for the table name fails, so a
  // missing exception is noticed too.
  try {
    OpenPeople();
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(BRDB_OSENOENT, e.ErrorCode());
    message = e.what();
  }
  EXPECT_NE(std::string::npos, message.find("people")) << message;
  // The cursor object itself survives a failed open, closed and still owned by the fixture; the
  // half-opened table must be gone from the database.
  EXPECT_FALSE(cursors_.back()->IsCursorOpen());
  EXPECT_EQ(0u, db_->TableCount());

  CreateCursorError = BRDB_TABLEOPEN;
  // Here the constructor throws, so no destructor will run for the object: it must not be on the
  // database's list by then, or the list would keep a dangling entry.
  EXPECT_EQ(BRDB_TABLEOPEN, ErrorCodeOf([&] { TDataCursor refused(*db_); }));
  EXPECT_EQ(cursorsBefore + 1, db_->CursorCount());  // only the one of the failed open
}

TEST_F(RemoteCursorTest, OpenRepliesAreCheckedAsTableFilesAreOnOpen) {
  // Each case changes one part of a sound open reply.
  struct TCase {
    const char* Name;
    uint16_t Expected;
    // Alters the parts in place. The signature case inverts a byte with XOR, so it differs
    // whatever the sound value was; the field case puts 200 into the third definition, at byte 172
    // counted from its start.
    std::function<void(std::vector<std::vector<uint8_t>>& parts)> Change;
  };
  // parts: 0 flags, 1 data header, 2 field definitions, 3 index header,
  // 4 descriptors, 5 BLOB header, 6 index to select.
  const std::vector<TCase> cases = {
      {"sound", 0, [](auto&) {}},
      {"definitions one byte short", BRDB_UNCOMPRESS, [](auto& p) { p[2].pop_back(); }},
      {"no BLOB header for a table with BLOB fields", BRDB_UNCOMPRESS, [](auto& p) { p[5].clear(); }},
      {"foreign signature", BRDB_BADSIGNATURE, [](auto& p) { p[1][9] ^= 0xFF; }},
      {"record length below its fields", BRDB_HEADERCORRUPT, [](auto& p) { fmt::PutU16(&p[1][45], 40); }},
      {"field beyond the record", BRDB_HEADERCORRUPT,
       [](auto& p) { fmt::PutU16(&p[2][2 * kFieldDefinitionSize + 172], 200); }},
      {"page size outside its bounds", BRDB_HEADERCORRUPT, [](auto& p) { fmt::PutU32(&p[1][59], 512); }},
      {"index slot holding no index", BRDB_INDEXCORRUPT, [](auto& p) { fmt::PutU32(p[6].data(), 7); }},
  };
  std::atomic<const TCase*> current{nullptr};
  RespondOpen = [this, &current](TServerConnection&, const TSeenRequest&, uint16_t&, TRemoteParamWriter& reply) {
    std::vector<std::vector<uint8_t>> parts = {{0, 0}, dataHeader_, fieldDefs_, indexHeader_, descriptors_,
                                               blobHeader_, {0, 0, 0, 0}};
    current.load()->Change(parts);
    reply.WriteParam(&parts[0][0], 1);
    reply.WriteParam(&parts[0][1], 1);
    for (int i = 1; i <= 5; ++i) reply.WriteParam(parts[i].data(), parts[i].size());
    TCursorStateReply s;
    s.Bof = true;
    WriteCursorState(reply, s);
    reply.WriteParam(parts[6].data(), parts[6].size());
    return true;
  };
  Connect();
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    current = &t;
    EXPECT_EQ(t.Expected, ErrorCodeOf([&] { OpenPeople(); }));
    // Only the sound case stays open. The close after it releases that case's table, so that the
    // count of 0 holds there too.
    EXPECT_EQ(t.Expected == 0, cursors_.back()->IsCursorOpen());
    cursors_.back()->CloseCursor(false);
    EXPECT_EQ(0u, db_->TableCount());
  }
  cursors_.clear();
}

TEST_F(RemoteCursorTest, ReadOnlyMediaForcesReadOnly) {
  RespondOpen = [this](TServerConnection&, const TSeenRequest&, uint16_t&, TRemoteParamWriter& reply) {
    // The reply says the cursor is not read-only but its medium is; the medium has to win.
    WriteOpenReply(reply, false, true);
    return true;
  };
  TDataCursor& c = OpenPeople();
  EXPECT_TRUE(c.IsReadOnlyMedia());
  EXPECT_TRUE(c.IsReadOnly());
}

TEST_F(RemoteCursorTest, ResultCursorIdentityAndFieldDefinitionsComeFromTheReply) {
  // A result reply: the cursor's identity, then two field definitions,
  // the second computed with its expression tree behind it.
  constexpr uint16_t kResultRequest = REQUEST_EXECUTESTMT;
  TExpressionParser parser;
  parser.SetExpressionText("1 + 2");
  parser.NextToken();
  TokenTreePtr expression(parser.ParseExpression(63));
  TExpressionVerifier verifier;
  verifier.Verify(expression.get(), true, true);
  std::vector<uint8_t> tree;
  const int32_t treeLength = SaveTokenTree(expression.get(), tree);
  // SaveTokenTree may leave the buffer larger than the tree; the returned length marks the bytes
  // in use, and just those are sent.
  tree.resize(static_cast<size_t>(treeLength));
  enum class TDamage { None, ShortDefinition, BadTree, TooManyFields };
  std::atomic<TDamage> damage{TDamage::None};
  Respond = [&, this](TServerConnection&, const TSeenRequest& r, uint16_t&, TRemoteParamWriter& reply) {
    if (r.Code == REQUEST_GETCURRECORD) {
      // A record whose computed field the server leaves empty.
      reply.WriteUInt16(0);
      WriteCursorState(reply, TCursorStateReply());
      std::vector<uint8_t> record(kPeopleRecordSize, 0);
      reply.WriteParam(record.data(), record.size());
      return true;
    }
    if (r.Code != kResultRequest) return true;
    reply.WriteUInt32(777);
    reply.WriteText("result");
    for (uint8_t flag : {1, 1, 0, 0, 1}) reply.WriteUInt8(flag);
    if (damage == TDamage::TooManyFields) {
      reply.WriteUInt16(1025);
      return true;
    }
    reply.WriteUInt16(2);
    reply.WriteParam(fieldDefs_.data(), damage == TDamage::ShortDefinition ? kFieldDefinitionSize - 1
                                                                           : kFieldDefinitionSize);
    std::vector<uint8_t> computed(fieldDefs_.begin() + kFieldDefinitionSize,
                                  fieldDefs_.begin() + 2 * kFieldDefinitionSize);
    // A 1 in byte 480 announces that an expression tree follows this definition as its own
    // parameter.
    computed[480] = 1;
    for (int i = 481; i < 485; ++i) computed[i] = 0xAB;  // a peer's pointer bytes
    reply.WriteParam(computed.data(), computed.size());
    // The same XOR before and after the write damages the first byte for this reply only: the tree
    // is shared by the replies, and applying the mask twice restores it.
    if (damage == TDamage::BadTree) tree[0] ^= 0x7F;
    reply.WriteParam(tree.data(), tree.size());
    if (damage == TDamage::BadTree) tree[0] ^= 0x7F;
    return true;
  };
  TDataCursor& c = OpenPeople();
  auto exchange = [&] {
    // The scope covers the exchange and the reading of its reply. The two reads take the
    // parameters in the order they were written, identity before definitions, so they cannot be
    // swapped.
    TRemoteRequestScope scope(c.RemotePart()->Connection());
    c.RemotePart()->BeginRequest(kResultRequest);
    c.RemotePart()->Exchange();
    c.RemotePart()->ReadCursorInfo();
    c.RemotePart()->ReadFieldDefinitions();
  };
  exchange();
  EXPECT_EQ(777u, c.RemotePart()->CursorId());
  EXPECT_EQ("result", c.GetTableName());
  EXPECT_TRUE(c.GetOpenOptions().Exclusive);
  EXPECT_TRUE(c.GetOpenOptions().ReadOnly);
  EXPECT_TRUE(c.GetOpenOptions().SqlResult);
  ASSERT_EQ(2, c.GetCursorFieldCount());
  EXPECT_EQ("Id", c.GetFieldDefinitions()[0].Name);
  EXPECT_EQ("Name", c.GetFieldDefinitions()[1].Name);
  EXPECT_EQ(nullptr, c.GetFieldExpression(1));
  // GetFieldExpression counts fields from 1 and GetFieldDefinitions from 0: expression 2 belongs
  // to definition 1.
  ASSERT_NE(nullptr, c.GetFieldExpression(2));
  EXPECT_TRUE(SameTokenTrees(expression.get(), c.GetFieldExpression(2)));
  // Index 1 and 4 are the first and last of the four bytes sent as 0xAB; the OR is 0 only if both
  // were cleared, so no address from the other side is kept.
  EXPECT_EQ(0, c.GetFieldDefinitions()[1].CursorArea[1] | c.GetFieldDefinitions()[1].CursorArea[4]);
  // The cursor computes the field on the records it reads.
  EXPECT_TRUE(c.HasComputed());
  std::vector<uint8_t> record(c.GetRecordSize(), 0);
  ASSERT_EQ(0, c.GetCurrentRecord(record.data(), false));
  const TFieldDefinition& name = c.GetFieldDefinitions()[1];
  // The server's record was all zero, so the flag 1 and the text "3" (1 + 2) come from the
  // client's own computation. The first byte of a field is its null flag, and the value starts
  // behind it.
  EXPECT_EQ(1, record[name.Offset]);
  EXPECT_STREQ("3", reinterpret_cast<const char*>(&record[name.Offset + 1u]));

  for (TDamage d : {TDamage::ShortDefinition, TDamage::BadTree, TDamage::TooManyFields}) {
    damage = d;
    // The list is replaced only once the whole reply has proved sound, so a failure halfway, such
    // as a bad tree behind the second definition, leaves the earlier two fields in use.
    EXPECT_EQ(BRDB_UNCOMPRESS, ErrorCodeOf(exchange)) << static_cast<int>(d);
    EXPECT_EQ(2, c.GetCursorFieldCount());  // the old definitions stay
  }
  cursors_.clear();
}

}  // namespace
}  // namespace brdb
