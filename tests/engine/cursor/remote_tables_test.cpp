// Index management, filters, table operations, alter, transfers, repair,
// the data header, upgrade and the full-text parameters of a cursor on a
// remote session: each operation sends its parameters in order, takes
// over what the reply says, raises a refusal with its code, refuses
// replies that do not fit and never sends a request twice.
#include "engine/foundation/token_tree.h"
#include "tests/engine/cursor/remote_cursor_fixture.h"

namespace brdb {
namespace {

using namespace brdb::testing;

// Test fixture whose scripted server answers through Answer. A test steers the replies with the
// fields below, or puts its own Respond in front and falls back to Answer for the requests it does
// not care about.
class RemoteTablesTest : public RemoteCursorFixture {
 protected:
  void SetUp() override {
    RemoteCursorFixture::SetUp();
    // The lambda holds this, not copies of the fields, so a change to Refuse or Malformed in the
    // middle of a test already counts for the next request.
    Respond = [this](TServerConnection&, const TSeenRequest& r, uint16_t& code, TRemoteParamWriter& w) {
      return Answer(r, code, w);
    };
  }

  // A cursor on "people" that is created but closed, set up for the
  // exclusive table operations.
  TDataCursor& ClosedPeople() {
    // Connecting waits until the first cursor is asked for. That leaves a test room to set State,
    // MalformedReplies or its own Respond in its first lines.
    if (session_ == nullptr) Connect();
    // The fixture owns the cursors through pointers, so a returned reference stays valid when the
    // vector grows and ends only when cursors_ is cleared.
    cursors_.push_back(std::make_unique<TDataCursor>(*db_));
    TDataCursor& c = *cursors_.back();
    c.SetTableName("people");
    c.SetExclusive(true);
    return c;
  }
  TDataCursor& ExclusivePeople() {
    TDataCursor& c = ClosedPeople();
    c.OpenCursor();
    return c;
  }

  // The scripted server's answers; Refuse makes one request code fail.
  bool Answer(const TSeenRequest& r, uint16_t& code, TRemoteParamWriter& w) {
    // Returning true sends the reply with the code set here, while returning false drops the
    // connection. Refuse and RefuseWith are two separate values, so a test sets both before it
    // makes the next call.
    if (r.Code == Refuse) {
      code = RefuseWith;
      return true;
    }
    // Malformed is read once, so the test for -1, the comparison and the call all work with the
    // same index.
    const int bad = Malformed;
    // The entry must also match the request code. Requests that a cursor makes for other purposes
    // still get their normal answer while a bad reply is selected.
    if (bad >= 0 && r.Code == MalformedReplies[static_cast<size_t>(bad)].first) {
      MalformedReplies[static_cast<size_t>(bad)].second(w);
      return true;
    }
    switch (r.Code) {
      case REQUEST_REPAIRTABLE:
        w.WriteBool(true);
        break;
      case REQUEST_ADDEXPRFILTER:
        // The handle 7 and the level 2 come back in the filter test, as the filter's RemoteHandle
        // and as kFullyOptimized. Callback filters get handle 8, so that the two can be told
        // apart.
        w.WriteInt32(7);
        w.WriteUInt8(2);
        break;
      case REQUEST_ADDCALLBACKFILTER:
        w.WriteInt32(8);
        break;
      case REQUEST_GETFILTEROPTIMIZELEVEL:
      case REQUEST_ALTERTABLE:
        // One byte serves both requests: GetFilterOptimizeLevel hands it back as 1, AlterTable
        // turns it into TAlterPath::IndexRebuild.
        w.WriteUInt8(1);
        break;
      case REQUEST_IMPORTTABLE:
      case REQUEST_EXPORTTABLE:
      case REQUEST_LOADFROMSTREAM:
        // The count goes before the cursor state. The tests expect this 5 as the result of the
        // import, the export and the stream load.
        w.WriteUInt32(5);
        WriteCursorState(w, State);
        break;
      case REQUEST_SAVETOSTREAM:
        // The size is sent ahead of the bytes and has to agree with them: 3 for "abc". A reply
        // with 4 here is one of the malformed ones further down.
        w.WriteUInt32(3);
        w.WriteText("abc");
        break;
      case REQUEST_GETDATAHEADER:
        w.WriteParam(dataHeader_.data(), dataHeader_.size());
        w.WriteText("table-Secret-7");
        break;
      case REQUEST_TEXTINDEXPARAMS: {
        w.WriteUInt32(2);
        w.WriteText("the");
        w.WriteText("and");
        // Each character set is 32 bytes, one bit for each of the 256 character values. Character
        // c sits in byte c >> 3 at bit c & 7: a space (32) is bit 0 of byte 4, and 'a' (97) is bit
        // 1 of byte 12.
        std::string spaces(32, '\0'), words(32, '\0');
        spaces[' ' >> 3] = 1 << (' ' & 7);
        words['a' >> 3] = 1 << ('a' & 7);
        w.WriteText(spaces);
        w.WriteText(words);
        break;
      }
      // These requests answer with no parameters at all. They need their own cases because the
      // default would add a cursor state.
      case REQUEST_CREATETABLE:
      case REQUEST_DELETETABLE:
      case REQUEST_RENAMETABLE:
      case REQUEST_OPTIMIZETABLE:
      case REQUEST_UPGRADETABLE:
        break;
      default:  // everything that answers with the cursor state
        WriteCursorState(w, State);
        // The filter time follows the state as the bit pattern of a double. 0.25 has an exact
        // binary form, so the test can compare it with plain equality.
        if (r.Code == REQUEST_ACTIVATEFILTER) w.WriteInt64(std::bit_cast<int64_t>(0.25));
    }
    return true;
  }

  // These are atomic, unlike State and MalformedReplies, because tests change them between
  // requests while the server is already running. 0 means that nothing is refused.
  std::atomic<uint16_t> Refuse{0};
  std::atomic<uint16_t> RefuseWith{0};
  // Replies that do not fit, chosen by Malformed (set the list before the
  // server starts; -1: none).
  std::vector<std::pair<uint16_t, std::function<void(TRemoteParamWriter&)>>> MalformedReplies;
  // Index into MalformedReplies, not a request code, since one request can have several bad
  // replies.
  std::atomic<int> Malformed{-1};
  // The cursor state of the replies that carry one (set it before the
  // server starts).
  TCursorStateReply State = [] {
    TCursorStateReply s;
    s.RecordCount = 2;
    s.PhysicalRecords = 4;
    s.TableRecordCount = 2;
    s.Bof = true;
    return s;
  }();
};

// A descending index on field 1 with KeySize left alone: the cursor has to work the size out
// before it sends the descriptor.
TIndexDescriptor IdDescending() {
  TIndexDescriptor d;
  d.Name = "IdDown";
  d.KeyFieldCount = 1;
  d.KeyFields[0] = 1;
  d.DescendingFields[0] = 1;
  return d;
}

// Encodes the descriptor into its fixed-size image, so a test can compare it byte for byte with a
// parameter the server received. Definition does the same for a field.
std::string Descriptor(const TIndexDescriptor& d) {
  uint8_t image[kIndexDescriptorSize];
  d.Encode(image);
  return Bytes(image, sizeof image);
}
std::string Definition(const TFieldDefinition& f) {
  uint8_t image[kFieldDefinitionSize];
  f.Encode(image);
  return Bytes(image, sizeof image);
}

TEST_F(RemoteTablesTest, EachOperationSendsItsParametersInOrder) {
  // Only a placeholder in first position. The loop puts in the real cursor id, which differs from
  // case to case.
  const std::string id = U32(kFirstCursorId);
  const std::string start5(5, '\0');  // the bookmark on the primary index before the first record
  struct Case {
    const char* Name;
    // Whether Run gets an open cursor or a closed one. The operations on the table as a whole,
    // such as delete, rename and repair, run here on a closed cursor.
    bool Open;
    std::function<void(TDataCursor&)> Run;
    uint16_t Code;
    std::vector<std::string> Params;
  };
  const std::vector<Case> cases = {
      {"delete", false, [](TDataCursor& c) { c.DeleteTable(); }, REQUEST_DELETETABLE, {id, "people"}},
      {"rename", false, [](TDataCursor& c) { c.RenameTable(" staff "); }, REQUEST_RENAMETABLE, {id, "people", "staff"}},
      {"optimise",
       false,
       [](TDataCursor& c) { c.OptimizeTable("ByName", true); },
       REQUEST_OPTIMIZETABLE,
       {id, "people", "ByName", Byte(1), Byte(0)}},
      {"repair",
       false,
       [](TDataCursor& c) { EXPECT_TRUE(c.RepairTable({.AdoptBlobStamps = true, .ForceIndexRebuild = true})); },
       REQUEST_REPAIRTABLE,
       {id, "people", Byte(0), Byte(1), Byte(0), Byte(0), Byte(1)}},
      {"upgrade",
       false,
       [](TDataCursor& c) {
         c.SetExclusive(true);
         c.UpgradeTable();
       },
       REQUEST_UPGRADETABLE,
       {id, "people", Byte(0), Byte(0)}},
      {"empty", true, [](TDataCursor& c) { c.EmptyTable(); }, REQUEST_EMPTYTABLE, {id}},
      {"copy",
       true,
       [](TDataCursor& c) { c.CopyTable(" /data/archive// ", " copy ", true); },
       REQUEST_COPYTABLE,
       {id, "/data/archive", "copy", Byte(1), Byte(0)}},
      {"select index", true, [](TDataCursor& c) { c.SetIndexName("byname"); }, REQUEST_SETINDEXNAME, {id, "byname"}},
      {"delete index", true, [](TDataCursor& c) { c.DeleteIndex(" ByName "); }, REQUEST_DELETEINDEX, {id, " ByName "}},
      {"delete all indexes", true, [](TDataCursor& c) { c.DeleteAllIndexes(); }, REQUEST_DELETEALLINDEXES, {id}},
      {"add index",
       true,
       [](TDataCursor& c) { c.AddSecondaryIndex(IdDescending(), false); },
       REQUEST_ADDSECONDARYINDEX,
       {id, start5, Byte(1), Byte(0), Descriptor([] {
          // The caller's descriptor came without this size, so the expected image differs from the
          // input: 4 bytes for Id, 1 null byte and 4 for the RecordID suffix make 9.
          TIndexDescriptor d = IdDescending();
          d.KeySize = 9;  // 4 + null byte, RecordID suffix
          return d;
        }()),
        Byte(0), Byte(0)}},
      {"save stream",
       true,
       [](TDataCursor& c) {
         EXPECT_EQ((std::vector<uint8_t>{'a', 'b', 'c'}), c.SaveToStream(1));
       },
       REQUEST_SAVETOSTREAM,
       {id, Byte(1), Byte(0)}},
      {"load stream",
       true,
       [](TDataCursor& c) {
         const uint8_t data[3] = {9, 8, 7};
         // The 5 is the count from the server's reply and has nothing to do with the 3 bytes sent,
         // which appear as U32(3) in front of the data.
         EXPECT_EQ(5u, c.LoadFromStream(data, 3, 2));
       },
       REQUEST_LOADFROMSTREAM,
       {id, U32(3), "\x09\x08\x07", Byte(2), Byte(0), Byte(0)}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TDataCursor& c = k.Open ? ExclusivePeople() : ClosedPeople();
    // Opening the cursor sends requests of its own, so the log is emptied after the setup and
    // before the operation under test.
    ClearLog();
    k.Run(c);
    std::vector<TSeenRequest> seen = Seen();
    // Exactly one request: this also catches a preliminary query or a repeat, and it guards the
    // access to seen[0] below.
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(k.Code, seen[0].Code);
    std::vector<std::string> params = k.Params;
    params[0] = U32(c.RemotePart()->CursorId());
    EXPECT_EQ(params, seen[0].Params);
    // Destroys the cursor, and with it c, before the next case takes the same table exclusively.
    cursors_.clear();
  }
}

TEST_F(RemoteTablesTest, IndexChangesTakeTheServersStateAndUpdateTheTablesDescriptors) {
  // Differs from the default of 2, so the count of 7 checked below can only have come from a
  // reply. It is set before the first cursor starts the connection.
  State.RecordCount = 7;
  TDataCursor& c = ExclusivePeople();
  int percent = -1;
  c.SetProgressCallback(&percent, [](void* u, int32_t p) { *static_cast<int*>(u) = p; });
  c.AddSecondaryIndex(IdDescending(), false);
  // The count includes the primary index: primary, ByName and the new IdDown. That is also why 1
  // remains after DeleteAllIndexes.
  EXPECT_EQ(3, c.IndexCount());
  EXPECT_EQ("IdDown", c.GetIndexDefinition(2).Name);
  EXPECT_EQ(9, c.GetIndexDefinition(2).KeySize);
  EXPECT_EQ(0, c.GetCurrentIndex());  // the index selected before
  EXPECT_EQ(7, c.RemotePart()->RecordCount());
  EXPECT_TRUE(c.IsBof());
  // Parameters count from 0, so 5 is the sixth. It is 1 because a progress callback is set; the
  // same call without one sends 0 in the first test.
  EXPECT_EQ(Byte(1), Last(REQUEST_ADDSECONDARYINDEX)[5]);  // progress wanted

  // Index names are matched without regard to case, here and in DeleteIndex. The key length then
  // follows the selected index, 9 for IdDown.
  c.SetIndexName("IDDOWN");
  EXPECT_EQ(2, c.GetCurrentIndex());
  EXPECT_EQ(9, c.GetKeyLength());
  // Deleting the selected index falls back to the primary index.
  c.DeleteIndex("iddown");
  EXPECT_EQ(2, c.IndexCount());
  EXPECT_EQ(0, c.GetCurrentIndex());
  EXPECT_TRUE(c.IndexExists("ByName"));
  c.DeleteAllIndexes();
  EXPECT_EQ(1, c.IndexCount());
  // The table's own primary index has given way to the default one, whose key is 5 bytes long, as
  // long as the bookmark start5 in the first test.
  EXPECT_TRUE(c.IsDefaultPrimaryIndex());
  EXPECT_EQ(5, c.GetKeyLength());

  // Unknown names are refused before anything is sent.
  ClearLog();
  EXPECT_EQ(BRDB_INVALIDINDEXNAME, ErrorCodeOf([&] { c.SetIndexName("nope"); }));
  EXPECT_EQ(BRDB_INVALIDINDEXNAME, ErrorCodeOf([&] { c.DeleteIndex("nope"); }));
  EXPECT_TRUE(Seen().empty());
}

TEST_F(RemoteTablesTest, AnIndexBuildPassesProgressAndDataLostQuestionsBack) {
  std::vector<std::string> answers;
  // Plays a server that asks back in the middle of a request: it sends two callbacks, waits for
  // the answer to each, and only then lets Answer send the final reply.
  Respond = [&](TServerConnection& s, const TSeenRequest& r, uint16_t& code, TRemoteParamWriter& w) {
    if (r.Code == REQUEST_ADDPRIMARYINDEX) {
      TRemoteParamWriter progress;
      // A callback starts with its kind: 2 is progress, followed by the percentage, and 6 is a
      // data-lost question, followed by the cause and the context.
      progress.WriteUInt16(2);
      progress.WriteInt32(40);
      TRemoteParamWriter lost;
      lost.WriteUInt16(6);
      lost.WriteInt32(1);
      lost.WriteText("Primary");
      for (const TRemoteParamWriter* callback : {&progress, &lost}) {
        s.Reply(BRDB_REMOTECALLBACK, *callback);
        TRemoteFrame f;
        // Anything but a callback response ends the connection, so a cursor that breaks the
        // exchange fails the test instead of leaving it waiting.
        if (!s.Read(f, false) || f.Code != REQUEST_CALLBACKRESPONSE) return false;
        TRemoteParamReader a = f.Reader();
        // The parameters of one answer are joined: progress is answered with one byte, the
        // data-lost question with two, for go and stop.
        std::string all;
        while (!a.AtEnd()) all += std::string(a.ReadParam());
        answers.push_back(all);
      }
    }
    return Answer(r, code, w);
  };
  TDataCursor& c = ExclusivePeople();
  struct TAsked {
    int32_t Percent = 0;
    int32_t Cause = -1;
    std::string Context;
  } asked;
  c.SetProgressCallback(&asked, [](void* u, int32_t p) { static_cast<TAsked*>(u)->Percent = p; });
  c.SetDataLostCallback(&asked, [](void* u, int32_t cause, const std::string& context, bool& go, bool& stop) {
    static_cast<TAsked*>(u)->Cause = cause;
    static_cast<TAsked*>(u)->Context = context;
    // Both flags are set to true, so the answer to this question must be two bytes of 1.
    go = true;
    stop = true;
  });
  // The table's primary index is a user index: the view of the
  // descriptors refuses a second one only after the server agreed, so
  // start from the default.
  c.DeleteAllIndexes();
  TIndexDescriptor byName;
  byName.KeyFieldCount = 1;
  byName.KeyFields[0] = 2;
  byName.Unique = 1;
  c.AddPrimaryIndex(byName, true);
  std::vector<std::string> sent = Last(REQUEST_ADDPRIMARYINDEX);
  ASSERT_EQ(7u, sent.size());
  EXPECT_EQ(Byte(1), sent[5]);  // progress wanted
  EXPECT_EQ(Byte(1), sent[6]);  // data-lost questions wanted (a 4.26 server)
  EXPECT_EQ(40, asked.Percent);
  EXPECT_EQ(1, asked.Cause);
  EXPECT_EQ("Primary", asked.Context);
  EXPECT_EQ((std::vector<std::string>{Byte(1), Byte(1) + Byte(1)}), answers);
  // byName was passed without a key size. The cursor worked it out and entered the new primary
  // index at position 0 of its descriptors.
  EXPECT_EQ(12, c.GetIndexDefinition(0).KeySize);
  EXPECT_FALSE(c.IsDefaultPrimaryIndex());
}

TEST_F(RemoteTablesTest, FiltersLiveOnTheServerAndTheCursorKeepsTheirHandles) {
  TDataCursor& c = ExclusivePeople();
  const std::string id = U32(c.RemotePart()->CursorId());
  TFilterArgs args;
  args.FilterText = "Id > 1";
  TFilter* f = c.AddFilter(args);
  // Handle and level are taken from the server's reply, not worked out on this side.
  EXPECT_EQ(7, f->RemoteHandle);
  EXPECT_EQ(kFullyOptimized, f->OptimizeLevel);
  std::vector<std::string> sent = Last(REQUEST_ADDEXPRFILTER);
  ASSERT_EQ(4u, sent.size());
  // The tree the server receives is the prepared condition.
  TExpToken* tree = nullptr;
  ASSERT_GT(LoadTokenTree(reinterpret_cast<const uint8_t*>(sent[1].data()), sent[1].size(), tree), 0);
  // Takes ownership of the loaded tree, so it is freed at the end of the test whatever the checks
  // below say.
  TokenTreePtr owned(tree);
  EXPECT_TRUE(SameTokenTrees(f->Expression, tree));
  EXPECT_EQ(Byte(1), sent[2]);
  EXPECT_EQ(Byte(0), sent[3]);

  TFilterArgs callback;
  callback.Callback = [](void*, uint16_t, const uint8_t*, int32_t) { return true; };
  // Trailing is what arrives as the Byte(1) after the cursor id. The function itself stays here
  // and is not among the parameters.
  callback.Trailing = true;
  TFilter* g = c.AddFilter(callback);
  EXPECT_EQ(8, g->RemoteHandle);
  EXPECT_EQ((std::vector<std::string>{id, Byte(1)}), Last(REQUEST_ADDCALLBACKFILTER));

  const std::string position = std::string(5, '\0') + "";
  c.ActivateFilter(f);
  EXPECT_EQ((std::vector<std::string>{id, position, Byte(1), Byte(0), I32(7)}), Last(REQUEST_ACTIVATEFILTER));
  EXPECT_TRUE(f->Active);
  EXPECT_TRUE(c.IsFiltered());
  EXPECT_EQ(0.25, c.GetFilterTime());
  EXPECT_EQ(2, c.RemotePart()->RecordCount());
  // Without a filter the request carries handle 0, and f is marked inactive although it was not
  // named.
  c.DeactivateFilter(nullptr);
  EXPECT_EQ(I32(0), Last(REQUEST_DEACTIVATEFILTER).back());
  EXPECT_FALSE(f->Active);
  EXPECT_EQ(1, c.GetFilterOptimizeLevel(f->Expression, true));
  EXPECT_EQ(Byte(1), Last(REQUEST_GETFILTEROPTIMIZELEVEL).back());

  // A refused drop keeps the filter; a drop without a request sends none.
  Refuse = REQUEST_DROPFILTER;
  RefuseWith = BRDB_NOSUCHFILTER;
  EXPECT_EQ(BRDB_NOSUCHFILTER, ErrorCodeOf([&] { c.DropFilter(g); }));
  // The filter is removed from the cursor's list only after the server has agreed, so both are
  // still there and g can be dropped again below.
  EXPECT_EQ(2u, c.GetFilterCount());
  Refuse = 0;
  c.DropFilter(g);
  EXPECT_EQ(I32(8), Last(REQUEST_DROPFILTER).back());
  c.DropFilter(f, true);
  EXPECT_TRUE(c.GetFilterCount() == 0);
  // The refused drop and the repeated one make two. Dropping f with true as second argument
  // removed it on this side only.
  EXPECT_EQ(2, Count(REQUEST_DROPFILTER));
}

TEST_F(RemoteTablesTest, CreateAndAlterSendTheWholeStructure) {
  TDataCursor& c = ClosedPeople();
  const std::string id = U32(c.RemotePart()->CursorId());
  TCreateTableArgs args;
  args.LocaleId = 1033;
  args.UserMajorVersion = 3;
  args.UserMinorVersion = 4;
  args.Encrypted = true;
  args.Password = "s3cret";
  args.Description = "staff list";
  args.IndexPageSize = 8192;
  args.BlobBlockSize = 1024;
  args.LastAutoIncValue = 17;
  args.Overwrite = true;
  TFieldDefinition idField;
  idField.FieldNumber = 1;
  idField.Name = "Id";
  idField.DataType = kTypeInteger;
  TFieldDefinition name = idField;
  name.FieldNumber = 2;
  name.Name = "Name";
  name.DataType = kTypeString;
  name.Size = 20;
  args.Fields = {idField, name};
  // The first descriptor is the primary index, the rest are secondary ones. The count sent before
  // the descriptors covers the secondary indexes alone, so it is 1 for these two.
  args.Indexes = {TIndexDescriptor(), IdDescending()};
  args.FullText.KeyFieldCount = 1;
  args.FullText.KeyFields[0] = 2;
  args.HasStopWords = true;
  args.StopWords = {"nor", "yet"};
  // Added out of order on purpose of the check below: the set is sent as text in the order of
  // character values, so '#' (35) and ' ' (32) arrive as " #".
  CharSetAdd(args.SpaceChars, '#');
  CharSetAdd(args.SpaceChars, ' ');
  c.CreateTable(args);
  EXPECT_EQ((std::vector<std::string>{id, "people", Byte(0), U32(1033), U16(3), U16(4), Byte(1), "s3cret",
                                      "staff list", U32(8192), U32(1024), U32(17), I32(2), "nor", "yet", " #", "",
                                      Byte(1),
                                      U16(2), Definition(idField), Definition(name), Byte(1),
                                      Descriptor(TIndexDescriptor()), Descriptor(IdDescending()),
                                      Descriptor(args.FullText)}),
            Last(REQUEST_CREATETABLE));
  // CreateTable leaves the cursor closed, so AlterTable can follow on the same cursor.
  EXPECT_FALSE(c.IsCursorOpen());
  // The password does not stay in the connection's request buffer.
  EXPECT_TRUE(c.RemotePart()->Connection().Request().Data().empty());

  TDataCursor::TAlterTableArgs alter;
  alter.Fields = {idField};
  alter.Indexes = {TIndexDescriptor()};
  alter.NoBackup = true;
  EXPECT_EQ(TDataCursor::TAlterPath::IndexRebuild, c.AlterTable(alter));
  std::vector<std::string> sent = Last(REQUEST_ALTERTABLE);
  // The positions below hold for one field and no secondary index: the field count is at 17, its
  // definition at 18, the number of secondary indexes at 19. Another field would shift everything
  // after 18 by one.
  ASSERT_EQ(22u, sent.size());
  EXPECT_EQ("people", sent[1]);
  EXPECT_EQ("", sent[6]);         // no password
  EXPECT_EQ(I32(-1), sent[10]);   // keep the AutoInc counter
  EXPECT_EQ(I32(-1), sent[11]);   // keep the stop words
  EXPECT_EQ(Byte(1), sent[14]);   // NoBackup
  EXPECT_EQ(U16(1), sent[17]);
  EXPECT_EQ(Byte(0), sent[19]);   // no secondary index

  // Preconditions are the cursor's own: nothing is sent.
  ClearLog();
  // Exclusive mode is the one thing changed since the calls above went through, so it alone
  // explains the refusals. Even a repair that only verifies needs it.
  c.SetExclusive(false);
  EXPECT_EQ(BRDB_NEEDEXCLACCESS, ErrorCodeOf([&] { c.CreateTable(args); }));
  EXPECT_EQ(BRDB_NEEDEXCLACCESS, ErrorCodeOf([&] { c.AlterTable(alter); }));
  EXPECT_EQ(BRDB_NEEDEXCLACCESS, ErrorCodeOf([&] { c.RepairTable({.VerifyOnly = true}); }));
  EXPECT_TRUE(Seen().empty());
}

TEST_F(RemoteTablesTest, TextTransfersDataHeaderAndTextParametersTakeTheReply) {
  // A position and an end flag unlike the defaults, so the checks after the import show that the
  // cursor took them from the reply.
  State.RecordNo = 5;
  State.Bof = false;
  State.Eof = true;
  // The import reports progress on the way.
  Respond = [this](TServerConnection& s, const TSeenRequest& r, uint16_t& code, TRemoteParamWriter& w) {
    if (r.Code == REQUEST_IMPORTTABLE) {
      TRemoteParamWriter progress;
      progress.WriteUInt16(2);
      progress.WriteInt32(60);
      s.Reply(BRDB_REMOTECALLBACK, progress);
      TRemoteFrame f;
      if (!s.Read(f, false) || f.Code != REQUEST_CALLBACKRESPONSE) return false;
    }
    return Answer(r, code, w);
  };
  TDataCursor& c = ExclusivePeople();
  const std::string id = U32(c.RemotePart()->CursorId());
  TTextTransferOptions options;
  options.Delimiter = ';';
  options.Headers = true;
  options.DecimalSeparator = ",";
  int percent = 0;
  // Transfers report progress through their options, not through SetProgressCallback. The 60 is
  // checked before the export, which gets no progress from the server.
  options.Progress.Callback = [&](int p) { percent = p; };
  std::vector<TFieldDefinition> fields = {c.GetFieldDefinition(1), c.GetFieldDefinition(2)};
  EXPECT_EQ(5u, c.ImportTable("in.csv", fields, options));
  EXPECT_EQ((std::vector<std::string>{id, "in.csv", ";", U16(2), Definition(fields[0]), Definition(fields[1]),
                                      "yyyy-mm-dd", "hh:mm:ss", ",", Byte(1), Byte(1)}),
            Last(REQUEST_IMPORTTABLE));
  EXPECT_EQ(60, percent);
  EXPECT_EQ(5, c.GetIndexPosition());
  EXPECT_TRUE(c.IsEof());
  EXPECT_EQ(5u, c.ExportTable("out.csv", fields, options));
  EXPECT_EQ("out.csv", Last(REQUEST_EXPORTTABLE)[1]);

  std::array<uint8_t, kDataHeaderSize> header{};
  // Starts with old content to show that the reply replaces it.
  std::string password = "stale";
  c.ReadTableHeader(header, password, 5);
  EXPECT_EQ((std::vector<std::string>{id, "people"}), Last(REQUEST_GETDATAHEADER));
  EXPECT_EQ(Bytes(dataHeader_), Bytes(header.data(), header.size()));
  EXPECT_EQ("table", password);  // cut to the length asked for

  // Loaded once, on first use.
  c.LoadTextIndexParams();
  c.LoadTextIndexParams();
  EXPECT_EQ(1, Count(REQUEST_TEXTINDEXPARAMS));
  ASSERT_EQ(2u, c.GetStopWords().Count());
  size_t at = 0;
  EXPECT_TRUE(c.GetStopWords().Find("THE", at));
  EXPECT_TRUE(CharSetHas(c.GetSpaceChars(), ' '));
  // '!' (33) is the neighbour of the space: the same byte 4, but bit 1 instead of bit 0. The check
  // fails if whole bytes are tested or the bits are shifted.
  EXPECT_FALSE(CharSetHas(c.GetSpaceChars(), '!'));
  EXPECT_TRUE(CharSetHas(c.GetIncludeChars(), 'a'));
}

TEST_F(RemoteTablesTest, RefusalsRaiseTheirCodeAndRepliesThatDoNotFitAreRefused) {
  // Entry i belongs to entry i of runs below, so both lists must be kept in the same order. The
  // list is filled before the first cursor starts the connection.
  MalformedReplies = {
      {REQUEST_SAVETOSTREAM,
       [](TRemoteParamWriter& w) {
         w.WriteUInt32(4);
         w.WriteText("abc");
       }},
      {REQUEST_GETDATAHEADER,
       [](TRemoteParamWriter& w) {
         w.WriteText(std::string(511, 'h'));
         w.WriteText("");
       }},
      {REQUEST_TEXTINDEXPARAMS,
       [](TRemoteParamWriter& w) {
         // The count promises far more words than the single one that follows, so reading must
         // stop at the end of the reply.
         w.WriteUInt32(60000);
         w.WriteText("the");
       }},
      {REQUEST_TEXTINDEXPARAMS,
       [](TRemoteParamWriter& w) {
         // The word count of 0 fits and so does the second set, which leaves the 31-byte set as
         // the only reason for a refusal.
         w.WriteUInt32(0);
         w.WriteText(std::string(31, '\0'));
         w.WriteText(std::string(32, '\0'));
       }},
      {REQUEST_ADDEXPRFILTER,
       [](TRemoteParamWriter& w) {
         // The handle is acceptable, but the levels seen in these tests end at kFullyOptimized,
         // which is 2.
         w.WriteInt32(1);
         w.WriteUInt8(3);
       }},
  };
  TDataCursor& c = ExclusivePeople();
  Refuse = REQUEST_ADDSECONDARYINDEX;
  RefuseWith = BRDB_INDEXEXISTS;
  EXPECT_EQ(BRDB_INDEXEXISTS, ErrorCodeOf([&] { c.AddSecondaryIndex(IdDescending(), false); }));
  // Still the two indexes from before: the cursor adds a descriptor only once the server has
  // accepted it.
  EXPECT_EQ(2, c.IndexCount());
  Refuse = REQUEST_EMPTYTABLE;
  RefuseWith = BRDB_OSEACCES;
  EXPECT_EQ(BRDB_OSEACCES, ErrorCodeOf([&] { c.EmptyTable(); }));
  Refuse = 0;

  std::array<uint8_t, kDataHeaderSize> header{};
  std::string password;
  const std::vector<std::pair<const char*, std::function<void()>>> runs = {
      {"stream size differs", [&] { c.SaveToStream(0); }},
      {"short data header", [&] { c.RemotePart()->ReadTableHeader(header, password, 255); }},
      {"stop words beyond the reply", [&] { c.LoadTextIndexParams(); }},
      {"character set of 31 bytes", [&] { c.LoadTextIndexParams(); }},
      {"filter level 3",
       [&] {
         TFilterArgs a;
         a.FilterText = "Id = 1";
         c.AddFilter(a);
       }},
  };
  // Keeps the index in the loop within MalformedReplies when an entry is added to one list and not
  // to the other.
  ASSERT_EQ(runs.size(), MalformedReplies.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].first);
    Malformed = static_cast<int>(i);
    EXPECT_EQ(BRDB_UNCOMPRESS, ErrorCodeOf(runs[i].second));
  }
  Malformed = -1;
  // A failed load must not count as loaded. Otherwise the second bad reply for the text parameters
  // would never be requested, as a loaded set is not fetched again.
  EXPECT_FALSE(c.AreTextParamsLoaded());
  EXPECT_TRUE(c.GetFilterCount() == 0);
  EXPECT_EQ("", password);
}

TEST_F(RemoteTablesTest, ADroppedConnectionLosesTheRequestWithoutSendingItTwice) {
  Respond = [this](TServerConnection&, const TSeenRequest& r, uint16_t& code, TRemoteParamWriter& w) {
    // The request has been received and logged when the connection drops. The client cannot know
    // whether the table was deleted, so it raises the error and leaves the decision to the caller.
    if (r.Code == REQUEST_DELETETABLE) return false;
    return Answer(r, code, w);
  };
  TDataCursor& c = ClosedPeople();
  EXPECT_EQ(BRDB_REMOTECOMMLOST, ErrorCodeOf([&] { c.DeleteTable(); }));
  EXPECT_EQ(1, Count(REQUEST_DELETETABLE));
}

}  // namespace
}  // namespace brdb
