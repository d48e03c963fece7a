// Record editing, locks, flushing and BLOBs of a cursor on a remote
// session: each operation sends its request with its parameters in order,
// takes the cursor state or its answer from the reply and raises the
// server's error; BLOB handles never cross between client and server.
#include "tests/engine/cursor/remote_cursor_fixture.h"

#include "engine/storage/format_io.h"

namespace brdb {
namespace {

using namespace brdb::testing;

using RemoteEditTest = RemoteCursorFixture;

// A record's BLOB reference is positive for a stored chain's block and negative for an open
// handle, so this handle appears in records as -900.
constexpr int32_t kServerBlobHandle = 900;
constexpr uint16_t kPhotoField = 3;

int32_t PhotoReference(const std::vector<uint8_t>& r) { return static_cast<int32_t>(fmt::GetU32(&r[kPhotoOffset + 1])); }
// The field is a null flag, then the 32-bit reference at byte 1 and the stamp at byte 5; a
// reference of 0 means null.
void SetPhoto(std::vector<uint8_t>& r, int32_t reference, uint32_t stamp) {
  r[kPhotoOffset] = reference != 0 ? 1 : 0;
  fmt::PutU32(&r[kPhotoOffset + 1], static_cast<uint32_t>(reference));
  fmt::PutU32(&r[kPhotoOffset + 5], stamp);
}

// A person whose photo is stored at block 17 with stamp 5.
std::vector<uint8_t> PersonWithPhoto() {
  std::vector<uint8_t> r = Person(2, "", 2);
  SetPhoto(r, 17, 5);
  return r;
}

// Answers REQUEST_OPENBLOB as a server does: the record with the server's
// handle in the opened field, then the value.
void ReplyOpenBlob(const TSeenRequest& r, TRemoteParamWriter& reply, const std::string& value) {
  std::vector<uint8_t> record(r.Params[2].begin(), r.Params[2].end());
  // Params[2] is the record as the client sent it. One that was cut short is returned without a
  // handle, as the write could otherwise run past its end.
  if (record.size() >= kPeopleRecordSize) fmt::PutU32(&record[kPhotoOffset + 1], static_cast<uint32_t>(-kServerBlobHandle));
  reply.WriteParam(record.data(), record.size());
  reply.WriteInt32(static_cast<int32_t>(value.size()));
  // An empty value is announced by its size of 0 alone; no data parameter follows.
  if (!value.empty()) reply.WriteText(value);
}

TEST_F(RemoteEditTest, EachOperationSendsItsRequestAndReadsItsAnswer) {
  const std::vector<uint8_t> bo = Person(2, "Bo", 2);
  Respond = [this](TServerConnection&, const TSeenRequest& r, uint16_t&, TRemoteParamWriter& reply) {
    // The record's own number 3 and its position 2 of 2 differ, so mixing up the two positions
    // would show below.
    if (r.Code == REQUEST_DELETERECORD) WriteCursorState(reply, StateOn(*cursors_.front(), Person(3, "Cy", 3), 2, 2));
    if (r.Code == REQUEST_LOCKSEMAPHORE) reply.WriteBool(true);
    if (r.Code == REQUEST_UNLOCKSEMAPHORE) reply.WriteBool(false);
    // 5 << 32 is 21474836480, beyond 32 bits, so a size cut to 32 bits on the way would arrive as
    // 0.
    if (r.Code == REQUEST_TABLESIZE) reply.WriteInt64(int64_t{5} << 32);
    return true;
  };
  TDataCursor& c = OpenPeople();
  const std::string id = U32(kFirstCursorId);
  struct TCase {
    const char* Name;
    std::function<void()> Run;
    uint16_t Code;
    std::vector<std::string> Params;
  };
  bool locked = false, unlocked = true;
  uint64_t size = 0;
  // The lambdas run later in the loop and refer to the cursor and to the result variables, which
  // therefore have to be declared first. The flush case sets two options, yet five flags follow
  // the handle: the others travel with their defaults.
  const std::vector<TCase> cases{
      {"delete", [&] { c.DeleteRecord(bo.data(), true); }, REQUEST_DELETERECORD, {id, Bytes(bo), Byte(1)}},
      {"cancel", [&] { c.CancelRecord(); }, REQUEST_CANCELRECORD, {id}},
      {"flush", [&] { c.FlushBuffers(TFlushOptions{.Force = true, .Index = false}); }, REQUEST_FLUSHBUFFERS,
       {id, Byte(1), Byte(0), Byte(1), Byte(0), Byte(1)}},
      {"flush os", [&] { c.FlushOSBuffers(); }, REQUEST_FLUSHOSBUFFERS, {id}},
      {"lock table", [&] { c.LockTable(); }, REQUEST_LOCKTABLE, {id}},
      {"unlock table", [&] { c.UnlockTable(); }, REQUEST_UNLOCKTABLE, {id}},
      {"unlock record", [&] { c.UnlockRecord(7); }, REQUEST_UNLOCKRECORD, {id, I32(7)}},
      {"lock semaphore", [&] { locked = c.LockSemaphore(3); }, REQUEST_LOCKSEMAPHORE, {id, I32(3)}},
      {"unlock semaphore", [&] { unlocked = c.UnlockSemaphore(4); }, REQUEST_UNLOCKSEMAPHORE, {id, I32(4)}},
      {"table size", [&] { size = c.GetTableSize(); }, REQUEST_TABLESIZE, {id}},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    // An empty log before each run makes the request of this case the first and single entry. The
    // ASSERT on the codes guards Seen()[0], which would be out of range had nothing been sent.
    ClearLog();
    t.Run();
    ASSERT_EQ(std::vector<uint16_t>{t.Code}, Codes());
    EXPECT_EQ(t.Params, Seen()[0].Params);
  }
  // The delete took the position the server moved to.
  EXPECT_EQ(2, c.GetIndexPosition());
  EXPECT_EQ(3, c.GetPhysicalPosition());
  EXPECT_TRUE(locked);
  EXPECT_FALSE(unlocked);
  EXPECT_EQ(uint64_t{5} << 32, size);
  // The write lock lives on the server: nothing travels for it.
  ClearLog();
  c.LockWrite();
  c.UnlockWrite();
  EXPECT_TRUE(Codes().empty());
}

TEST_F(RemoteEditTest, ServerErrorsAreRaisedWithTheirCodeAndReadOnlyCursorsSendNothing) {
  Respond = [](TServerConnection&, const TSeenRequest& r, uint16_t& code, TRemoteParamWriter& reply) {
    if (r.Code == REQUEST_OPENBLOB) ReplyOpenBlob(r, reply, "abc");
    else code = r.Code == REQUEST_APPENDRECORD ? BRDB_KEYVIOL : BRDB_RECLOCKFAILED;
    return true;
  };
  // The second cursor opens read-only.
  std::atomic<int> opens{0};
  RespondOpen = [&](TServerConnection&, const TSeenRequest&, uint16_t&, TRemoteParamWriter& reply) {
    // opens++ yields 0 for the first open and 1 for the second, so 0 > 0 gives a writable cursor
    // and 1 > 0 a read-only one.
    WriteOpenReply(reply, opens++ > 0);
    return true;
  };
  TDataCursor& c = OpenPeople();
  std::vector<uint8_t> ann = Person(1, "Ann");
  c.OpenBlob(kPhotoField, ann.data(), {.Mode = kBlobReadWrite});
  c.TruncateBlob(kPhotoField, ann.data(), 1, false);
  EXPECT_EQ(BRDB_KEYVIOL, ErrorCodeOf([&] { c.AppendRecord(ann.data()); }));
  // Nothing was stored: the value is still to be written.
  ASSERT_EQ(1u, c.GetOpenBlobCount());
  EXPECT_TRUE(c.GetOpenBlob(0).Modified);
  EXPECT_EQ("a", Last(REQUEST_APPENDRECORD).back());
  EXPECT_EQ(BRDB_RECLOCKFAILED, ErrorCodeOf([&] { c.ModifyRecord(ann.data()); }));
  EXPECT_EQ(BRDB_RECLOCKFAILED, ErrorCodeOf([&] { c.LockTable(); }));

  TDataCursor& ro = OpenPeople();
  ClearLog();
  for (auto write : std::vector<std::function<void()>>{[&] { ro.AppendRecord(ann.data()); },
                                                       [&] { ro.ModifyRecord(ann.data()); },
                                                       [&] { ro.DeleteRecord(ann.data()); }}) {
    EXPECT_EQ(BRDB_OSEACCES, ErrorCodeOf(write));
  }
  EXPECT_TRUE(Codes().empty());
}

TEST_F(RemoteEditTest, RecordLocksAreNotedLocallyAndDroppedWhenTheServerReleasesThem) {
  Respond = [this](TServerConnection&, const TSeenRequest& r, uint16_t&, TRemoteParamWriter& reply) {
    const std::vector<uint8_t> bo = Person(2, "Bo", 2);
    if (r.Code == REQUEST_GETCURRECORD) reply.WriteUInt16(0);
    if (r.Code == REQUEST_GETCURRECORD || r.Code == REQUEST_MODIFYRECORD)
      WriteCursorState(reply, StateOn(*cursors_.front(), bo, 2, 3));
    if (r.Code == REQUEST_GETCURRECORD) reply.WriteParam(bo.data(), bo.size());
    return true;
  };
  TDataCursor& c = OpenPeople();
  ASSERT_EQ(TLockProtocol::lpPessimistic, session_->LockProtocol());
  std::vector<uint8_t> buffer = Person(2, "Bo", 2);
  std::vector<uint8_t> bea = Person(2, "Bea", 2);
  // Reads the current record with the lock flag; the server's state names record 2, and the note
  // is kept under that number. An ASSERT in a lambda leaves just the lambda, so the test goes on
  // after a failure here.
  auto startEdit = [&] {
    ASSERT_EQ(0, c.GetCurrentRecord(buffer.data(), true));
    ASSERT_TRUE(c.GetTable()->IsRecordLocked(2));
  };

  // Modify keeping the lock: the note stays.
  startEdit();
  c.ModifyRecord(bea.data(), TModifyOptions{.ReleaseLock = false});
  EXPECT_EQ((std::vector<std::string>{U32(kFirstCursorId), Bytes(bea), Byte(0), Byte(1), U16(0)}),
            Last(REQUEST_MODIFYRECORD));
  EXPECT_TRUE(c.GetTable()->IsRecordLocked(2));
  // An explicit unlock asks the server, then drops the note.
  c.UnlockRecord(0);  // the current record
  EXPECT_EQ((std::vector<std::string>{U32(kFirstCursorId), I32(0)}), Last(REQUEST_UNLOCKRECORD));
  EXPECT_FALSE(c.GetTable()->IsRecordLocked(2));

  // Modify releasing it and cancel: the server released it itself.
  startEdit();
  // ReleaseLock is left at its default, which is true: the third parameter goes as 1 and the note
  // is dropped without a further request.
  c.ModifyRecord(bea.data(), TModifyOptions{.Resync = false});
  EXPECT_EQ(Byte(1), Last(REQUEST_MODIFYRECORD)[2]);
  EXPECT_FALSE(c.GetTable()->IsRecordLocked(2));
  startEdit();
  c.CancelRecord();
  EXPECT_FALSE(c.GetTable()->IsRecordLocked(2));
  // The log has not been cleared since the start: the single unlock is the explicit one, so
  // neither the releasing modify nor the cancel sent its own.
  EXPECT_EQ(1, Count(REQUEST_UNLOCKRECORD));

  // Locking only notes: the server took the lock already.
  ClearLog();
  c.LockRecord(5);
  EXPECT_TRUE(c.GetTable()->IsRecordLocked(5));
  EXPECT_TRUE(Codes().empty());
}

TEST_F(RemoteEditTest, BlobOpensWithTheServersValueAndTravelsWithTheRecordOnPost) {
  Respond = [this](TServerConnection&, const TSeenRequest& r, uint16_t&, TRemoteParamWriter& reply) {
    if (r.Code == REQUEST_OPENBLOB) ReplyOpenBlob(r, reply, "abc");
    if (r.Code == REQUEST_APPENDRECORD) WriteCursorState(reply, StateOn(*cursors_.front(), Person(4, "Di", 4), 4, 4));
    return true;
  };
  TDataCursor& c = OpenPeople();
  std::vector<uint8_t> r = PersonWithPhoto();
  // Kept before the open, which overwrites the reference in r; the request must carry the record
  // as it was, with block 17.
  const std::vector<uint8_t> sent = r;
  int32_t size = c.OpenBlob(kPhotoField, r.data(), {.Mode = kBlobReadWrite});
  EXPECT_EQ((std::vector<std::string>{U32(kFirstCursorId), U16(kPhotoField), Bytes(sent), Byte(kBlobReadWrite),
                                      Byte(0), Byte(0)}),
            Last(REQUEST_OPENBLOB));
  EXPECT_EQ(3, size);
  // The field holds the cursor's own handle, not the server's.
  const int32_t local = PhotoReference(r);
  ASSERT_LT(local, 0);
  EXPECT_NE(-kServerBlobHandle, local);
  ASSERT_EQ(1u, c.GetOpenBlobCount());
  // Three numbers are in play: the local handle in the field, the server's 900 noted beside the
  // open BLOB for later requests, and block 17, kept so that a free can put it back.
  EXPECT_EQ(kServerBlobHandle, c.GetOpenBlob(0).RemoteHandle);
  EXPECT_EQ(17, c.GetOpenBlob(0).FirstBlock);

  // Reading and writing work on the copy: no requests.
  ClearLog();
  char head[3] = {};
  EXPECT_EQ(3, c.GetBlob(kPhotoField, r.data(), 0, head, 3, false));
  EXPECT_EQ(std::string("abc"), std::string(head, 3));
  // Writing two bytes at offset 5 of a three-byte value leaves a gap: bytes 3 and 4 become zero
  // and the size grows to 5 + 2 = 7.
  c.PutBlob(kPhotoField, r.data(), 5, "XY", 2, false);
  EXPECT_EQ(7, c.GetBlobSize(kPhotoField, r.data(), false));
  EXPECT_TRUE(Codes().empty());

  // A temporary BLOB of another record is dropped after the post.
  std::vector<uint8_t> other = PersonWithPhoto();
  size = c.OpenBlob(kPhotoField, other.data(), {.Mode = kBlobReadOnly, .Temporary = true});
  ASSERT_EQ(2u, c.GetOpenBlobCount());

  ClearLog();
  c.AppendRecord(r.data());
  std::vector<uint8_t> expected = r;
  fmt::PutU32(&expected[kPhotoOffset + 1], static_cast<uint32_t>(-kServerBlobHandle));
  // A count of 1 shows that just the modified BLOB travels, not the temporary one: server handle,
  // flag, size 7 and the bytes. The string is built with its length, as the zeros inside would
  // otherwise end it.
  EXPECT_EQ((std::vector<std::string>{U32(kFirstCursorId), Bytes(expected), Byte(1), U16(1), I32(kServerBlobHandle),
                                      Byte(0), I32(7), std::string("abc\0\0XY", 7)}),
            Last(REQUEST_APPENDRECORD));
  EXPECT_EQ((std::vector<uint16_t>{REQUEST_APPENDRECORD}), Codes());
  // The temporary BLOB is gone though no request beyond the append was sent; the posted one stays
  // open and counts as unmodified.
  ASSERT_EQ(1u, c.GetOpenBlobCount());
  EXPECT_FALSE(c.GetOpenBlob(0).Modified);
  EXPECT_EQ(4, c.GetIndexPosition());
  EXPECT_EQ(4, c.GetPhysicalPosition());
}

TEST_F(RemoteEditTest, FreeingSendsTheServersHandleAndGivesTheFieldItsChainBack) {
  Respond = [](TServerConnection&, const TSeenRequest& r, uint16_t&, TRemoteParamWriter& reply) {
    if (r.Code == REQUEST_OPENBLOB) ReplyOpenBlob(r, reply, "");
    return true;
  };
  TDataCursor& c = OpenPeople();
  std::vector<uint8_t> r = PersonWithPhoto();
  int32_t size = c.OpenBlob(kPhotoField, r.data(), {.Mode = kBlobReadOnly});
  EXPECT_EQ(0, size);
  EXPECT_EQ(0, r[kPhotoOffset]);  // an empty value is null
  // The field already holds an open handle, so this open joins it instead of asking the server
  // again. The first free below therefore leaves the value open and sends nothing.
  size = c.OpenBlob(kPhotoField, r.data(), {.Mode = kBlobReadOnly});  // shared: no request
  EXPECT_EQ(1, Count(REQUEST_OPENBLOB));

  c.FreeBlob(kPhotoField, r.data(), false, false);
  EXPECT_EQ(0, Count(REQUEST_FREEBLOB));
  std::vector<uint8_t> withServerHandle = r;
  // The server knows just its own handle, so the request's record carries -900 where r has the
  // local one.
  fmt::PutU32(&withServerHandle[kPhotoOffset + 1], static_cast<uint32_t>(-kServerBlobHandle));
  c.FreeBlob(kPhotoField, r.data(), false, true);
  EXPECT_EQ((std::vector<std::string>{U32(kFirstCursorId), U16(kPhotoField), Bytes(withServerHandle), Byte(0),
                                      Byte(1)}),
            Last(REQUEST_FREEBLOB));
  // The open had set the null flag to 0 for the empty value; the free restores the whole field,
  // flag 1, block 17 and stamp 5, so that an unedited record is not turned into one without a
  // photo.
  EXPECT_EQ(PersonWithPhoto(), r);
  EXPECT_TRUE(c.GetOpenBlobCount() == 0);

  // Opened without a request (a record the server sent for its own use):
  // empty, and freed without a request as nothing on the server holds it.
  size = c.OpenBlob(kPhotoField, r.data(), {.Mode = kBlobForTrigger, .NoRequest = true});
  EXPECT_EQ(0, size);
  c.FreeBlob(kPhotoField, r.data(), false, false);
  EXPECT_EQ(1, Count(REQUEST_OPENBLOB));
  EXPECT_EQ(1, Count(REQUEST_FREEBLOB));
  EXPECT_EQ(PersonWithPhoto(), r);

  // Free all: one request with All, none with noRequest.
  size = c.OpenBlob(kPhotoField, r.data(), {.Mode = kBlobReadOnly});
  c.FreeAllBlobs(false, true);
  EXPECT_EQ(0, Count(REQUEST_FREEALLBLOBS));
  EXPECT_EQ(1u, c.GetOpenBlobCount());
  c.FreeAllBlobs(true);
  EXPECT_EQ((std::vector<std::string>{U32(kFirstCursorId), Byte(1)}), Last(REQUEST_FREEALLBLOBS));
  EXPECT_TRUE(c.GetOpenBlobCount() == 0);
}

TEST_F(RemoteEditTest, OpenBlobRepliesThatDoNotFitAreRefusedAndOpenNothing) {
  struct TCase {
    const char* Name;
    std::function<void(const TSeenRequest&, TRemoteParamWriter&)> Reply;
  };
  const std::vector<TCase> cases{
      {"short record", [](const TSeenRequest& r, TRemoteParamWriter& w) {
         TSeenRequest cut = r;
         cut.Params[2].resize(kPeopleRecordSize - 1);
         ReplyOpenBlob(cut, w, "abc");
       }},
      {"no server handle", [](const TSeenRequest& r, TRemoteParamWriter& w) {
         // Returns the client's record untouched, so the reference is still 17, a stored block and
         // not a negative handle.
         w.WriteText(r.Params[2]);
         w.WriteInt32(0);
       }},
      {"negative size", [](const TSeenRequest& r, TRemoteParamWriter& w) {
         std::vector<uint8_t> rec(r.Params[2].begin(), r.Params[2].end());
         fmt::PutU32(&rec[kPhotoOffset + 1], static_cast<uint32_t>(-kServerBlobHandle));
         w.WriteParam(rec.data(), rec.size());
         w.WriteInt32(-1);
       }},
      {"size above the bytes", [](const TSeenRequest& r, TRemoteParamWriter& w) {
         std::vector<uint8_t> rec(r.Params[2].begin(), r.Params[2].end());
         fmt::PutU32(&rec[kPhotoOffset + 1], static_cast<uint32_t>(-kServerBlobHandle));
         w.WriteParam(rec.data(), rec.size());
         // Announces 4 bytes where 3 follow; taking the size on its word would read past the data.
         w.WriteInt32(4);
         w.WriteText("abc");
       }},
  };
  std::atomic<size_t> which{0};
  Respond = [&](TServerConnection&, const TSeenRequest& r, uint16_t&, TRemoteParamWriter& reply) {
    if (r.Code == REQUEST_OPENBLOB) cases[which].Reply(r, reply);
    return true;
  };
  TDataCursor& c = OpenPeople();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    which = i;
    std::vector<uint8_t> r = PersonWithPhoto();
    int32_t size = 0;
    EXPECT_EQ(BRDB_UNCOMPRESS, ErrorCodeOf([&] { size = c.OpenBlob(kPhotoField, r.data(), {.Mode = kBlobReadOnly}); }));
    // The caller's record must come back as it went in: were the reply's record copied before the
    // checks, the field would hold a handle that no open BLOB stands behind.
    EXPECT_EQ(PersonWithPhoto(), r);
    EXPECT_TRUE(c.GetOpenBlobCount() == 0);
  }
}

TEST_F(RemoteEditTest, ADroppedConnectionDuringAWriteRaisesLostAndIsNotSentAgain) {
  Respond = [](TServerConnection&, const TSeenRequest& r, uint16_t&, TRemoteParamWriter&) {
    return r.Code != REQUEST_APPENDRECORD;  // close without a reply
  };
  TDataCursor& c = OpenPeople();
  std::vector<uint8_t> ann = Person(1, "Ann");
  EXPECT_EQ(BRDB_REMOTECOMMLOST, ErrorCodeOf([&] { c.AppendRecord(ann.data()); }));
  // The server may have stored the record before the connection broke, so sending the append again
  // could add it twice. The caller gets the error and decides.
  EXPECT_EQ(1, Count(REQUEST_APPENDRECORD));
}

}  // namespace
}  // namespace brdb
