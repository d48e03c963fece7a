// Navigation, record reading, key searches and ranges of a cursor on a
// remote session: each operation sends its request with the cursor's
// position and its own arguments in order, takes the server's cursor
// state over, serves next/prior steps from the read-ahead block, and
// refuses replies that do not fit its buffers.
#include <cstring>

#include "engine/storage/format_io.h"

#include "tests/engine/cursor/remote_cursor_fixture.h"

namespace brdb {
namespace {

using namespace brdb::testing;

const std::vector<uint8_t> kBo = Person(2, "Bo", 2);
const std::string kZeroKey(5, '\0');

class RemoteNavigationTest : public RemoteCursorFixture {
 protected:
  // Answers every positioning request with the state on Bo (2 of 3): a
  // leading flag for the requests that answer one, a read code and the
  // record for those that return a record.
  void AnswerOnBo() {
    // A reply is assembled in wire order: flag or read code if the request has one, then the
    // state, then the record for the four requests that return one. boState_ is read when a
    // request arrives, so a test may fill it after installing the handler, once it has an open
    // cursor to build a key from.
    Respond = [this](TServerConnection&, const TSeenRequest& r, uint16_t&, TRemoteParamWriter& reply) {
      switch (r.Code) {
        case REQUEST_SETTORECNO:
        case REQUEST_SETTOBOOKMARK:
        case REQUEST_FIND:
        case REQUEST_LOCATE:
          reply.WriteBool(true);
          break;
        case REQUEST_GETCURRECORD:
        case REQUEST_CLONECURRECORD:
          reply.WriteUInt16(0);
          break;
        case REQUEST_CLOSECURSOR:
        case REQUEST_FREECURSOR:
          return true;
      }
      WriteCursorState(reply, boState_);
      if (r.Code == REQUEST_GETCURRECORD || r.Code == REQUEST_CLONECURRECORD || r.Code == REQUEST_FIND ||
          r.Code == REQUEST_LOCATE) {
        reply.WriteParam(kBo.data(), kBo.size());
      }
      return true;
    };
  }
  TCursorStateReply boState_;
};

TEST_F(RemoteNavigationTest, EachOperationSendsItsRequestAndTakesTheStateOver) {
  AnswerOnBo();
  Connect();
  TDataCursor& other = OpenPeople();  // cursor 501, the SetToCursor partner
  std::vector<uint8_t> out;
  struct TCase {
    const char* Name;
    uint16_t Code;
    std::function<void(TDataCursor&)> Run;
    std::vector<std::string> Extra;  // after handle, bookmark, Bof, Eof
    // Begin, end and set-to-cursor do not depend on where the cursor stands, so no position
    // precedes Extra.
    bool HandleOnly = false;         // Extra follows the handle
  };
  const std::vector<uint8_t> bookmark(5, 7);
  std::vector<uint8_t> values = Person(0, "Bo");
  const std::vector<TCase> cases = {
      {"begin", REQUEST_SETTOBEGIN, [](TDataCursor& c) { c.SetToBegin(); }, {}, true},
      {"end", REQUEST_SETTOEND, [](TDataCursor& c) { c.SetToEnd(); }, {}, true},
      {"recno", REQUEST_SETTORECNO, [](TDataCursor& c) { EXPECT_TRUE(c.SetToRecordNo(2)); }, {I32(2)}},
      {"refresh", REQUEST_REFRESH, [](TDataCursor& c) { c.Refresh(); }, {}},
      {"bookmark",
       REQUEST_SETTOBOOKMARK,
       [&](TDataCursor& c) {
         EXPECT_TRUE(c.SetToBookmark(bookmark.data(), {.KeepBofEof = true, .NoChangeCheck = true}));
       },
       {Bytes(bookmark), Byte(1), Byte(1)}},
      // The other cursor's handle and position, which its server cursor
      // may not hold.
      {"cursor",
       REQUEST_SETTOCURSOR,
       [&](TDataCursor& c) { c.SetToCursor(other); },
       {U32(kFirstCursorId), kZeroKey, Byte(1), Byte(0)},
       true},
      {"current",
       REQUEST_GETCURRECORD,
       [&](TDataCursor& c) {
         // The buffer travels with this request, so it is filled with 0xEE to be recognised in the
         // parameters; comparing it with kBo afterwards shows that the reply overwrote it
         // completely.
         out.assign(c.GetRecordSize(), 0xEE);
         EXPECT_EQ(0, c.GetCurrentRecord(out.data(), false));
         EXPECT_EQ(kBo, out);
       },
       {std::string(kPeopleRecordSize, '\xEE'), Byte(0)}},
      {"clone",
       REQUEST_CLONECURRECORD,
       [&](TDataCursor& c) {
         out.assign(c.GetRecordSize(), 0);
         EXPECT_EQ(0, c.CloneCurrentRecord(out.data()));
         EXPECT_EQ(kBo, out);
       },
       {}},
      {"find",
       REQUEST_FIND,
       [&](TDataCursor& c) {
         TFindKeyArgs a;
         a.Record = kBo.data();
         a.FieldCount = 1;
         a.Nearest = true;
         a.PartialLength = 3;
         // Whether OutRecord is set is itself a parameter, the last 1 expected below: it asks for
         // the record in the same reply. The search record is sent as the index key built from it,
         // not as a whole.
         a.OutRecord = &out;
         EXPECT_TRUE(c.FindKey(a));
         EXPECT_EQ(kBo, out);
       },
       {KeyOf(other, kBo), I32(1), Byte(1), U16(3), Byte(1)}},
      {"locate",
       REQUEST_LOCATE,
       [&](TDataCursor& c) {
         // The field numbers travel as a block of fixed size: the one number 2 and 255 zero bytes,
         // 256 in all, with the count of 1 ahead of it to tell how many are in use.
         TLocateArgs a;
         a.FieldCount = 1;
         a.FieldNumbers = {2};
         a.Values = values.data();
         a.CaseInsensitive = true;
         a.OutRecord = &out;
         EXPECT_TRUE(c.Locate(a));
         EXPECT_EQ(kBo, out);
       },
       {U16(1), Byte(2) + std::string(255, '\0'), Bytes(values), Byte(1), U16(0), Byte(1)}},
      {"range",
       REQUEST_SETRANGE,
       [&](TDataCursor& c) {
         // An end left without Present still takes its place in the request, as a zero key with a
         // field count of 0.
         TRangeBound s, e;
         s.Present = true;
         s.Record = kBo.data();
         s.FieldCount = 1;
         c.SetRange(s, e);
         EXPECT_TRUE(c.IsRangeActive());
       },
       {KeyOf(other, kBo), I32(1), kZeroKey, I32(0)}},
      {"reset range",
       REQUEST_RESETRANGE,
       [&](TDataCursor& c) {
         c.ResetRange();
         EXPECT_FALSE(c.IsRangeActive());
       },
       {}},
  };
  // Has to be set before the loop: the handler answers each case from it. The key inside is built
  // with the index of the first cursor, which the later ones share as they open the same table.
  boState_ = StateOn(other, kBo, 2, 3);
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    // A new cursor per case starts at the beginning of the table with no position, which is why
    // the expected parameters are a zero key, Bof 1 and Eof 0 whatever ran before.
    TDataCursor& c = OpenPeople();
    t.Run(c);
    std::vector<std::string> expected{U32(c.RemotePart()->CursorId())};
    if (!t.HandleOnly) expected.insert(expected.end(), {kZeroKey, Byte(1), Byte(0)});
    expected.insert(expected.end(), t.Extra.begin(), t.Extra.end());
    EXPECT_EQ(expected, Last(t.Code));
    EXPECT_EQ(2, c.GetRecordNo());
    EXPECT_EQ(2, c.GetPhysicalRecordNo());
    EXPECT_EQ(3u, c.GetRecordCount());
    EXPECT_EQ(Bytes(c.GetBookmark()), KeyOf(c, kBo));
    EXPECT_FALSE(c.IsBof());
    EXPECT_FALSE(c.IsEof());
  }
}

TEST_F(RemoteNavigationTest, NextAndPriorAreServedFromTheReadAheadBlock) {
  // A forward request answers up to the read-ahead count of records in
  // order, then end of file; a backward one answers one record.
  Respond = [this](TServerConnection&, const TSeenRequest& r, uint16_t&, TRemoteParamWriter& reply) {
    if (r.Code != REQUEST_GETNEXTRECORD && r.Code != REQUEST_GETPRIORRECORD) {
      if (r.Code == REQUEST_SETTOBEGIN) WriteCursorState(reply, TCursorStateReply{0, 0, 3, 3, 0, 0, 3, kZeroKey, true});
      return true;
    }
    const TDataCursor& c = *cursors_.front();
    const int32_t ahead = static_cast<int32_t>(fmt::GetU32(reinterpret_cast<const uint8_t*>(r.Params[4].data())));
    const bool atStart = r.Params[2] == Byte(1);
    std::vector<std::vector<uint8_t>> people = {Person(1, "Al", 1), kBo, Person(3, "Cy", 3)};
    if (r.Code == REQUEST_GETPRIORRECORD) {
      reply.WriteUInt32(1);
      reply.WriteUInt16(0);
      WriteCursorState(reply, StateOn(c, people[0], 1, 3));
      reply.WriteParam(people[0].data(), people[0].size());
      return true;
    }
    int first = 0;
    if (!atStart) {
      // Starts past the end and moves back to the record behind the matching key: Al gives 1, Bo
      // 2, Cy 3. A key that matches none is treated as the end.
      first = 3;
      for (int i = 0; i < 3; ++i)
        if (r.Params[1] == KeyOf(c, people[i])) first = i + 1;
    }
    const int n = std::min(ahead, 3 - first);
    // End of file takes a place of its own in the block and is added only if there is room. From
    // the start with 3 asked, n is 3 and the block is full, so 3 is sent; after Cy, n is 0 and the
    // count is 1, the end alone. The condition has to match the one behind the loop, or the count
    // would not fit the entries.
    reply.WriteUInt32(static_cast<uint32_t>(n + (first + n == 3 && n < ahead ? 1 : 0)));
    for (int i = first; i < first + n; ++i) {
      reply.WriteUInt16(0);
      WriteCursorState(reply, StateOn(c, people[i], i + 1, 3));
      reply.WriteParam(people[i].data(), people[i].size());
    }
    if (first + n == 3 && n < ahead) {
      reply.WriteUInt16(TDataCursor::kReadEof);
      TCursorStateReply eof = StateOn(c, people[2], 3, 3);
      eof.Eof = true;
      WriteCursorState(reply, eof);
      reply.WriteParam("", 0);
    }
    return true;
  };
  TDataCursor& c = OpenPeople();
  c.SetRemoteReadAhead(3);
  std::vector<uint8_t> buffer(c.GetRecordSize());
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(0, c.GetNextRecord(buffer.data())) << i;
    EXPECT_EQ(i, static_cast<int>(GetRecordIDOf(buffer.data())));
    // The number follows the record handed out, not the last one in the block: after the first
    // step it is 1 although records 2 and 3 have already arrived.
    EXPECT_EQ(i, c.GetRecordNo());
  }
  EXPECT_EQ(1, Count(REQUEST_GETNEXTRECORD));
  EXPECT_EQ((std::vector<std::string>{U32(c.RemotePart()->CursorId()), kZeroKey, Byte(1), Byte(0), I32(3)}),
            Last(REQUEST_GETNEXTRECORD));

  // Used up: the next request starts from the last record handed out.
  EXPECT_EQ(TDataCursor::kReadEof, c.GetNextRecord(buffer.data()));
  EXPECT_EQ(std::vector<uint8_t>(c.GetRecordSize(), 0), buffer);
  EXPECT_TRUE(c.IsEof());
  EXPECT_EQ(2, Count(REQUEST_GETNEXTRECORD));
  EXPECT_EQ(KeyOf(c, Person(3, "Cy")), Last(REQUEST_GETNEXTRECORD)[1]);

  // The other direction, and any other request, discards a block.
  c.SetToBegin();
  ASSERT_EQ(0, c.GetNextRecord(buffer.data()));
  EXPECT_EQ(3, Count(REQUEST_GETNEXTRECORD));
  // A null buffer is accepted: the step moves the cursor without returning the record. Records 2
  // and 3 of the last block are still unread here; had they survived the prior, the next call
  // would have been served from them and the count would have stayed 3.
  ASSERT_EQ(0, c.GetPriorRecord(nullptr));
  EXPECT_EQ(1, Count(REQUEST_GETPRIORRECORD));
  ASSERT_EQ(0, c.GetNextRecord(buffer.data()));
  EXPECT_EQ(4, Count(REQUEST_GETNEXTRECORD));
}

TEST_F(RemoteNavigationTest, ReadingForEditNotesThePessimisticLockAndServerRefusalsRaise) {
  Respond = [this](TServerConnection&, const TSeenRequest& r, uint16_t& code, TRemoteParamWriter& reply) {
    if (r.Code != REQUEST_GETCURRECORD) return true;
    // Parameter 4 is the caller's buffer; byte 0 of a field is its null flag, so the Id starts one
    // byte behind its offset. The value 9 marks the stale copy built below.
    if (r.Params[4][kIdOffset + 1] == 9) {  // the caller's copy is stale
      code = BRDB_KEYORRECDELETED;
      reply.WriteText("anna");
      reply.WriteText("Sales");
      reply.WriteText("people");
      return true;
    }
    reply.WriteUInt16(0);
    WriteCursorState(reply, StateOn(*cursors_.front(), kBo, 2, 3));
    reply.WriteParam(kBo.data(), kBo.size());
    return true;
  };
  TDataCursor& c = OpenPeople();
  std::vector<uint8_t> mine = kBo;
  ASSERT_EQ(0, c.GetCurrentRecord(mine.data(), true));
  EXPECT_EQ(Byte(1), Last(REQUEST_GETCURRECORD)[5]);
  EXPECT_TRUE(c.GetTable()->IsRecordLocked(2));
  // The record as the server sent it is kept as the original of the edit.
  EXPECT_EQ(kBo, c.GetEditOriginal());

  std::vector<uint8_t> stale = Person(9, "Bo", 2);
  std::string message;
  try {
    c.GetCurrentRecord(stale.data(), true);
  } catch (const EBRDBEngineError& e) {
    EXPECT_EQ(BRDB_KEYORRECDELETED, e.ErrorCode());
    message = e.what();
  }
  EXPECT_NE(std::string::npos, message.find("people")) << message;
}

TEST_F(RemoteNavigationTest, RepliesThatDoNotFitTheCursorAreRefused) {
  // Each case scripts the reply of SETTORECNO (a flag and the state,
  // changed) or of GETNEXTRECORD.
  struct TCase {
    const char* Name;
    uint16_t Code;
    std::function<void(TRemoteParamWriter&, const TDataCursor&)> Write;
  };
  const std::vector<TCase> cases = {
      {"key longer than the index's", REQUEST_SETTORECNO,
       [](TRemoteParamWriter& w, const TDataCursor&) {
         w.WriteBool(true);
         TCursorStateReply s;
         // One byte more than the key length of 5, so it would not fit the place the cursor has
         // for a key.
         s.Key = std::string(6, '\1');
         WriteCursorState(w, s);
       }},
      {"state cut short", REQUEST_SETTORECNO,
       [](TRemoteParamWriter& w, const TDataCursor&) {
         w.WriteBool(true);
         // Two numbers and then the end of the reply: reading the rest of the state has to fail
         // instead of filling in defaults.
         w.WriteInt32(1);
         w.WriteInt32(1);
       }},
      {"record longer than the buffer", REQUEST_GETNEXTRECORD,
       [](TRemoteParamWriter& w, const TDataCursor& c) {
         w.WriteUInt32(1);
         w.WriteUInt16(0);
         WriteCursorState(w, StateOn(c, kBo, 2, 3));
         std::vector<uint8_t> big(kPeopleRecordSize + 1, 1);
         w.WriteParam(big.data(), big.size());
       }},
      {"block larger than asked", REQUEST_GETNEXTRECORD,
       [](TRemoteParamWriter& w, const TDataCursor&) { w.WriteUInt32(2); }},
      {"empty block", REQUEST_GETNEXTRECORD, [](TRemoteParamWriter& w, const TDataCursor&) { w.WriteUInt32(0); }},
  };
  const TCase* current = nullptr;
  Respond = [&](TServerConnection&, const TSeenRequest& r, uint16_t&, TRemoteParamWriter& reply) {
    if (current != nullptr && r.Code == current->Code) current->Write(reply, *cursors_.back());
    return true;
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TDataCursor& c = OpenPeople();
    current = &t;
    std::vector<uint8_t> buffer(c.GetRecordSize(), 0);
    const uint16_t code = ErrorCodeOf([&] {
      if (t.Code == REQUEST_SETTORECNO) c.SetToRecordNo(2);
      else c.GetNextRecord(buffer.data());
    });
    current = nullptr;
    EXPECT_EQ(BRDB_UNCOMPRESS, code);
  }
  cursors_.clear();  // their close requests reach Respond while the cases live
}

TEST_F(RemoteNavigationTest, ADroppedConnectionMidRequestRaisesWithoutSendingItTwice) {
  Respond = [](TServerConnection&, const TSeenRequest& r, uint16_t&, TRemoteParamWriter&) {
    return r.Code != REQUEST_SETTORECNO;  // close without a reply
  };
  TDataCursor& c = OpenPeople();
  EXPECT_EQ(BRDB_REMOTECOMMLOST, ErrorCodeOf([&] { c.SetToRecordNo(3); }));
  EXPECT_EQ(1, Count(REQUEST_SETTORECNO));
}

TEST_F(RemoteNavigationTest, ServerCallbacksReachTheCursorsRoutines) {
  struct TCalls {
    std::vector<int32_t> Progress;
    std::vector<std::string> Log;
    std::vector<std::string> Lost;
  } calls;
  std::vector<std::string> answers;
  Respond = [&](TServerConnection& s, const TSeenRequest& r, uint16_t&, TRemoteParamWriter& reply) {
    if (r.Code != REQUEST_REFRESH) return true;
    // Plays the server's side of a callback in the middle of a request: sends the sub-code and its
    // parameters under BRDB_REMOTECALLBACK, then waits for the client's answer and notes it as its
    // code, a colon and the joined parameters. If the read fails nothing is noted, and the
    // comparison at the end comes out short.
    auto callback = [&](uint16_t sub, const std::function<void(TRemoteParamWriter&)>& params) {
      TRemoteParamWriter w;
      w.WriteUInt16(sub);
      params(w);
      s.Reply(BRDB_REMOTECALLBACK, w);
      TRemoteFrame f;
      if (!s.Read(f, false)) return;
      std::string a;
      TRemoteParamReader rr = f.Reader();
      while (!rr.AtEnd()) a += rr.ReadParam();
      answers.push_back(std::to_string(f.Code) + ":" + a);
    };
    callback(2, [](TRemoteParamWriter& w) { w.WriteInt32(40); });
    callback(5, [](TRemoteParamWriter& w) { w.WriteText("checked 3 records"); });
    callback(6, [](TRemoteParamWriter& w) {
      w.WriteInt32(1);
      w.WriteText("ByName");
    });
    callback(8, [](TRemoteParamWriter& w) { w.WriteInt32(0); });
    // The final reply comes after the callbacks; the client has to go on waiting for it and still
    // take its state, seen in record number 2 at the end.
    WriteCursorState(reply, StateOn(*cursors_.front(), kBo, 2, 3));
    return true;
  };
  TDataCursor& c = OpenPeople();
  // The routines are plain functions without captures and reach calls through the pointer
  // registered with them, so calls has to outlive the refresh.
  c.SetProgressCallback(&calls, [](void* u, int32_t p) { static_cast<TCalls*>(u)->Progress.push_back(p); });
  c.SetLogCallback(&calls, [](void* u, const std::string& l) { static_cast<TCalls*>(u)->Log.push_back(l); });
  c.SetDataLostCallback(&calls, [](void* u, int32_t cause, const std::string& context, bool& go, bool& stop) {
    static_cast<TCalls*>(u)->Lost.push_back(std::to_string(cause) + " " + context);
    // Opposite values show that the two answers are sent back separately and in this order, as the
    // bytes 0 and 1.
    go = false;
    stop = true;
  });
  c.Refresh();
  EXPECT_EQ(std::vector<int32_t>{40}, calls.Progress);
  EXPECT_EQ(std::vector<std::string>{"checked 3 records"}, calls.Log);
  EXPECT_EQ(std::vector<std::string>{"1 ByName"}, calls.Lost);
  // Progress and log are answered with 1; the callback with sub-code 8, which reaches none of the
  // three routines, gets 0.
  const std::string response = std::to_string(REQUEST_CALLBACKRESPONSE) + ":";
  EXPECT_EQ((std::vector<std::string>{response + Byte(1), response + Byte(1), response + Byte(0) + Byte(1),
                                      response + Byte(0)}),
            answers);
  EXPECT_EQ(2, c.GetRecordNo());
}

}  // namespace
}  // namespace brdb
