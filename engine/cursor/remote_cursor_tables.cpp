// The remote branches of index management, filters, table operations,
// alter table, import/export/streams, repair, the data header, upgrade
// forwarding and the full-text parameters: each is one request to the
// server, which does the work; the cursor takes over what the reply says.
//
// Reply layouts the server and this client agree on (where the request
// alone is fixed by the protocol):
//   index add / delete, filter drop / activate / deactivate, empty, copy:
//     the cursor state (ReadState); an activation from a server of
//     version 4.06 or later then carries FilterTime (8 bytes, IEEE double)
//   add expression filter: i32 filter handle, u8 optimisation level
//   add callback filter: i32 filter handle
//   optimisation level of a condition: u8 level
//   alter table: u8 the kind of change made (0 settings, 1 indexes,
//     2 restructure)
//   import, export, stream loading: u32 records, then the cursor state
//   stream saving: u32 size, then the stream's bytes (one parameter)
//   repair: u8 result
//   data header: the 512-byte header, the password text
//   full-text parameters: u32 stop-word count, the words (texts), the
//     separator set and the word-character set (32 bytes each)
// Every count and size is checked before it is used (BRDB_UNCOMPRESS otherwise).
#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/remote_text_params.h"
#include "engine/foundation/engine_error.h"
#include "engine/foundation/engine_error_codes.h"
#include "engine/foundation/exp_token.h"
#include "engine/foundation/path_helpers.h"
#include "engine/foundation/token_tree.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/remote_connection.h"

namespace brdb {

namespace {

// Server versions from which requests carry more.
constexpr int64_t kServer406 = 40600;  // filter activation reports FilterTime
constexpr int64_t kServer417 = 41700;  // stream mode and apply-error flag
constexpr int64_t kServer425 = 42500;  // index build asks about lost data
// Trees for servers up to this version use the old token kinds.
constexpr int64_t kServer405 = 40500;

[[noreturn]] void RaiseBadReply() { RaiseEngineError(BRDB_UNCOMPRESS); }

void WriteFieldDefinition(TRemoteParamWriter& w, const TFieldDefinition& f) {
  uint8_t image[kFieldDefinitionSize];
  f.Encode(image);
  w.WriteParam(image, sizeof image);
}

void WriteIndexDescriptor(TRemoteParamWriter& w, const TIndexDescriptor& d) {
  uint8_t image[kIndexDescriptorSize];
  d.Encode(image);
  w.WriteParam(image, sizeof image);
}

// The full-text parameters of create and alter: no stop-word list (-1)
// and empty character sets leave the defaults (create) or the table's
// current parameters (alter) in force.
// The full-text parameters of a create or alter request: the stop-word
// count (-1: none given) and each word, then each set as the text of its
// members in ascending order (empty: none given).
void WriteTextParams(TRemoteParamWriter& w, bool hasStopWords, const std::vector<std::string>& stopWords,
                     const TTextCharSet& spaceChars, const TTextCharSet& includeChars) {
  w.WriteInt32(hasStopWords ? static_cast<int32_t>(stopWords.size()) : -1);
  if (hasStopWords)
    for (const std::string& word : stopWords) w.WriteText(word);
  for (const TTextCharSet* set : {&spaceChars, &includeChars}) {
    std::string members;
    for (int ch = 0; ch < 256; ++ch)
      if (CharSetHas(*set, static_cast<uint8_t>(ch))) members.push_back(static_cast<char>(ch));
    w.WriteParam(reinterpret_cast<const uint8_t*>(members.data()), members.size());
  }
}

// Field count (u16) and definitions, secondary count (u8), the primary
// and secondary descriptors (an empty primary for none: the default), the
// full-text descriptor.
void WriteStructure(TRemoteParamWriter& w, const std::vector<TFieldDefinition>& fields,
                    const std::vector<TIndexDescriptor>& indexes, const TIndexDescriptor& fullText) {
  w.WriteUInt16(static_cast<uint16_t>(fields.size()));
  for (const TFieldDefinition& f : fields) WriteFieldDefinition(w, f);
  const size_t secondary = indexes.empty() ? 0 : indexes.size() - 1;
  w.WriteUInt8(static_cast<uint8_t>(secondary));
  WriteIndexDescriptor(w, indexes.empty() ? TIndexDescriptor() : indexes[0]);
  for (size_t i = 1; i < indexes.size(); ++i) WriteIndexDescriptor(w, indexes[i]);
  WriteIndexDescriptor(w, fullText);
}

// Zeroes a request that carried a table password once its exchange is
// over (also after a failure), so that the text does not stay in the
// connection's buffers.
class TWipeRequest {
 public:
  explicit TWipeRequest(TRemoteConnection& remote) : remote_(remote) {}
  ~TWipeRequest() {
    std::vector<uint8_t>& data = remote_.Request().Data();
    std::fill(data.begin(), data.end(), uint8_t{0});
    try {
      remote_.FinishRequest();  // the frame is rebuilt from the zeroed data
    } catch (...) {
    }
    data.clear();
  }
  TWipeRequest(const TWipeRequest&) = delete;
  TWipeRequest& operator=(const TWipeRequest&) = delete;

 private:
  TRemoteConnection& remote_;
};

// Counts the server must not exceed before the cursor acts on them.
void CheckStructureLimits(const TDataCursor& c, size_t fields, size_t indexes) {
  if (fields == 0 || fields > kMaxFieldCount) RaiseEngineError(BRDB_FLDLIMIT, c.GetDisplayName());
  if (indexes > 1u + kMaxSecondaryIndexes) RaiseEngineError(BRDB_INDEXLIMIT, c.GetDisplayName());
}

}  // namespace

// --- Index management ----------------------------------------------------------------------

void TRemoteCursor::AdoptIndexChange() {
  TIndexFile& index = c_.IndexFile();
  std::array<TIndexDescriptor, kIndexSlotCount> slots;
  for (size_t s = 0; s < kIndexSlotCount; ++s) slots[s] = index.GetIndexDescriptor(s);
  index.AdoptRemoteHeader(index.Header(), slots);
}

void TRemoteCursor::SelectAfterIndexChange(int32_t indexNo) {
  c_.ClearRange();
  const int32_t count = c_.GetSecondaryIndexCount();
  if (indexNo != kNaturalOrder && indexNo > count && indexNo != static_cast<int32_t>(kFullTextIndexSlot))
    indexNo = 0;
  c_.tree_.SelectNone(kNoIndexChosen);
  c_.SetCurrentIndex(indexNo == kNoIndexChosen ? 0 : indexNo);
  c_.UpdateFilteredFlag();
  ReadState();
}

void TRemoteCursor::SetIndexName(const std::string& name, int32_t slot) {
  TRemoteRequestScope scope(Connection());
  BeginRequest(REQUEST_SETINDEXNAME).WriteText(name);
  Exchange();
  c_.ClearRange();
  c_.tree_.SelectNone(kNoIndexChosen);
  c_.SetCurrentIndex(slot);
  c_.UpdateFilteredFlag();
  ReadState();
}

void TRemoteCursor::AddIndex(const TIndexDescriptor& d, bool primary) {
  const int32_t previous = c_.KeyDesc().Slot;
  {
    TRemoteRequestScope scope(Connection());
    BeginRequest(primary ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX);
    WritePosition();
    TRemoteParamWriter& w = Connection().Request();
    WriteIndexDescriptor(w, d);
    w.WriteBool(c_.progressRoutine_ != nullptr);
    if (c_.Directory.GetServerVersion() >= kServer425) w.WriteBool(c_.dataLostRoutine_ != nullptr);
    Exchange();
    // The same descriptor change in the table object's view of the index
    // header; the server has made it in the file.
    if (primary) c_.IndexFile().AddPrimaryIndex(d);
    else c_.IndexFile().AddSecondaryIndex(d);
    AdoptIndexChange();
    SelectAfterIndexChange(previous);
  }
}

void TRemoteCursor::DeleteIndex(const std::string& name, int32_t slot) {
  TRemoteRequestScope scope(Connection());
  BeginRequest(REQUEST_DELETEINDEX).WriteText(name);
  Exchange();
  c_.IndexFile().DeleteIndex(static_cast<size_t>(slot), true);
  AdoptIndexChange();
  SelectAfterIndexChange(0);
}

void TRemoteCursor::DeleteAllIndexes() {
  TRemoteRequestScope scope(Connection());
  BeginRequest(REQUEST_DELETEALLINDEXES);
  Exchange();
  for (int32_t i = c_.GetSecondaryIndexCount(); i >= 0; --i) c_.IndexFile().DeleteIndex(static_cast<size_t>(i), true);
  AdoptIndexChange();
  SelectAfterIndexChange(0);
}

// --- Filters ------------------------------------------------------------------------------

namespace {
// The serialized tree as the server reads it.
std::vector<uint8_t> TreeBytes(TExpToken* tree, int64_t serverVersion) {
  std::vector<uint8_t> bytes;
  if (serverVersion > kServer405) {
    SaveTokenTree(tree, bytes);
  } else {
    TokenTreePtr old(CopyTokenTree(tree));
    ToOldTokenKinds(old.get());
    SaveTokenTree(old.get(), bytes);
  }
  return bytes;
}

uint8_t ReadOptimizeLevel(TRemoteParamReader& reply) {
  const uint8_t level = reply.ReadUInt8();
  if (level > kFullyOptimized) RaiseBadReply();
  return level;
}
}  // namespace

void TRemoteCursor::AddFilter(TFilter& filter) {
  TRemoteRequestScope scope(Connection());
  if (filter.IsCallback) {
    BeginRequest(REQUEST_ADDCALLBACKFILTER).WriteBool(filter.Trailing);
    filter.RemoteHandle = Exchange().ReadInt32();
    filter.OptimizeLevel = kUnoptimized;
    return;
  }
  std::vector<uint8_t> tree = TreeBytes(filter.Expression, c_.Directory.GetServerVersion());
  TRemoteParamWriter& w = BeginRequest(REQUEST_ADDEXPRFILTER);
  w.WriteParam(tree.data(), tree.size());
  w.WriteBool(filter.OwnsExpression);
  w.WriteBool(filter.Trailing);
  TRemoteParamReader& reply = Exchange();
  const int32_t handle = reply.ReadInt32();
  filter.OptimizeLevel = ReadOptimizeLevel(reply);
  filter.RemoteHandle = handle;
}

void TRemoteCursor::FilterRequest(uint16_t code, TFilter* filter) {
  TRemoteRequestScope scope(Connection());
  BeginRequest(code);
  WritePosition();
  Connection().Request().WriteInt32(filter == nullptr ? 0 : filter->RemoteHandle);
  TRemoteParamReader& reply = Exchange();
  ReadState();
  if (code == REQUEST_ACTIVATEFILTER && c_.Directory.GetServerVersion() >= kServer406) {
    const double seconds = std::bit_cast<double>(reply.ReadInt64());
    c_.FilterTime = seconds >= 0 && seconds < 1e9 ? seconds : 0;
  }
}

uint8_t TRemoteCursor::GetFilterOptimizeLevel(TExpToken* node, bool withCosts) {
  std::vector<uint8_t> tree = TreeBytes(node, c_.Directory.GetServerVersion());
  TRemoteRequestScope scope(Connection());
  TRemoteParamWriter& w = BeginRequest(REQUEST_GETFILTEROPTIMIZELEVEL);
  w.WriteParam(tree.data(), tree.size());
  w.WriteBool(withCosts);
  return ReadOptimizeLevel(Exchange());
}

// --- Table operations ------------------------------------------------------------------------

void TRemoteCursor::CreateTable(const TCreateTableArgs& args) {
  CheckStructureLimits(c_, args.Fields.size(), args.Indexes.size());
  TRemoteRequestScope scope(Connection());
  TWipeRequest wipe(Connection());
  TRemoteParamWriter& w = BeginRequest(REQUEST_CREATETABLE);
  w.WriteText(c_.TableName);
  w.WriteBool(c_.Options.Temporary);
  w.WriteUInt32(args.LocaleId);
  w.WriteUInt16(args.UserMajorVersion);
  w.WriteUInt16(args.UserMinorVersion);
  w.WriteBool(args.Encrypted);
  w.WriteText(args.Password);
  w.WriteText(args.Description);
  w.WriteUInt32(args.IndexPageSize);
  w.WriteUInt32(args.BlobBlockSize);
  w.WriteUInt32(args.LastAutoIncValue);
  WriteTextParams(w, args.HasStopWords, args.StopWords, args.SpaceChars, args.IncludeChars);
  w.WriteBool(args.Overwrite);
  WriteStructure(w, args.Fields, args.Indexes, args.FullText);
  Exchange();
}

void TRemoteCursor::TableRequest(uint16_t code, const std::string* newName) {
  TRemoteRequestScope scope(Connection());
  TRemoteParamWriter& w = BeginRequest(code);
  w.WriteText(c_.TableName);
  if (newName != nullptr) w.WriteText(TrimBlanks(*newName));
  Exchange();
}

void TRemoteCursor::EmptyTable() {
  TRemoteRequestScope scope(Connection());
  BeginRequest(REQUEST_EMPTYTABLE);
  Exchange();
  c_.ClearRange();
  ReadState();
}

void TRemoteCursor::OptimizeTable(const std::string& indexName, bool noBackup) {
  TRemoteRequestScope scope(Connection());
  TRemoteParamWriter& w = BeginRequest(REQUEST_OPTIMIZETABLE);
  w.WriteText(c_.TableName);
  w.WriteText(indexName);
  w.WriteBool(noBackup);
  w.WriteUInt8(0);  // the flag only a server sets for itself
  Exchange();
}

void TRemoteCursor::CopyTable(const std::string& targetDatabase, const std::string& newName,
                                  bool copyIndexes) {
  TRemoteRequestScope scope(Connection());
  TRemoteParamWriter& w = BeginRequest(REQUEST_COPYTABLE);
  w.WriteText(StripTrailingPathDelimiters(TrimBlanks(targetDatabase)));
  w.WriteText(TrimBlanks(newName));
  w.WriteBool(copyIndexes);
  w.WriteUInt8(0);
  Exchange();
  ReadState();
}

TDataCursor::TAlterPath TRemoteCursor::AlterTable(const TDataCursor::TAlterTableArgs& args) {
  CheckStructureLimits(c_, args.Fields.size(), args.Indexes.size());
  TRemoteRequestScope scope(Connection());
  TWipeRequest wipe(Connection());
  TRemoteParamWriter& w = BeginRequest(REQUEST_ALTERTABLE);
  w.WriteText(c_.TableName);
  w.WriteUInt32(args.LocaleId);
  w.WriteUInt16(args.UserMajorVersion);
  w.WriteUInt16(args.UserMinorVersion);
  w.WriteBool(args.Encrypted);
  w.WriteText(args.Password);
  w.WriteText(args.Description);
  w.WriteUInt32(args.IndexPageSize);
  w.WriteUInt32(args.BlobBlockSize);
  // -1 keeps the table's counter; a value beyond 32 bits cannot be one.
  w.WriteInt32(args.LastAutoIncValue < 0 || args.LastAutoIncValue > 0xFFFFFFFFLL
                   ? -1
                   : static_cast<int32_t>(static_cast<uint32_t>(args.LastAutoIncValue)));
  WriteTextParams(w, args.HasStopWords, args.StopWords, args.SpaceChars, args.IncludeChars);
  w.WriteBool(args.NoBackup);
  w.WriteUInt8(0);  // two flags only a server sets for itself
  w.WriteUInt8(0);
  WriteStructure(w, args.Fields, args.Indexes, args.FullText);
  const uint8_t path = Exchange().ReadUInt8();
  if (path > static_cast<uint8_t>(TDataCursor::TAlterPath::Restructure)) RaiseBadReply();
  return static_cast<TDataCursor::TAlterPath>(path);
}

// --- Import, export, streams ---------------------------------------------------------------

uint64_t TRemoteCursor::TextTransfer(bool import, const std::string& fileName,
                                         const std::vector<TFieldDefinition>& fields,
                                         const TTextTransferOptions& options) {
  if (fields.size() > kMaxFieldCount) RaiseEngineError(BRDB_FLDLIMIT, c_.GetDisplayName());
  // Progress the caller asked for through the options arrives as the
  // server's progress callbacks, which go to the progress routine.
  struct TRestoreProgress {
    TDataCursor& c;
    void* data;
    TDataCursor::TProgressRoutine routine;
    ~TRestoreProgress() {
      c.progressUserData_ = data;
      c.progressRoutine_ = routine;
    }
  } restore{c_, c_.progressUserData_, c_.progressRoutine_};
  if (options.Progress.Callback) {
    c_.progressUserData_ = const_cast<std::function<void(int)>*>(&options.Progress.Callback);
    c_.progressRoutine_ = [](void* u, int32_t percent) { (*static_cast<std::function<void(int)>*>(u))(percent); };
  }
  TRemoteRequestScope scope(Connection());
  TRemoteParamWriter& w = BeginRequest(import ? REQUEST_IMPORTTABLE : REQUEST_EXPORTTABLE);
  w.WriteText(fileName);
  w.WriteUInt8(static_cast<uint8_t>(options.Delimiter));
  w.WriteUInt16(static_cast<uint16_t>(fields.size()));
  for (const TFieldDefinition& f : fields) WriteFieldDefinition(w, f);
  w.WriteText(options.DateFormat);
  w.WriteText(options.TimeFormat);
  w.WriteUInt8(options.DecimalSeparator.empty() ? '.' : static_cast<uint8_t>(options.DecimalSeparator[0]));
  w.WriteBool(options.Headers);
  w.WriteBool(c_.progressRoutine_ != nullptr);
  const uint32_t count = Exchange().ReadUInt32();
  ReadState();
  return count;
}

std::vector<uint8_t> TRemoteCursor::SaveToStream(int mode) {
  TRemoteRequestScope scope(Connection());
  TRemoteParamWriter& w = BeginRequest(REQUEST_SAVETOSTREAM);
  if (c_.Directory.GetServerVersion() >= kServer417) w.WriteUInt8(static_cast<uint8_t>(mode));
  w.WriteBool(c_.progressRoutine_ != nullptr);
  TRemoteParamReader& reply = Exchange();
  const uint32_t size = reply.ReadUInt32();
  const std::string_view bytes = reply.ReadParam();
  if (bytes.size() != size) RaiseBadReply();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

uint64_t TRemoteCursor::LoadFromStream(const uint8_t* data, size_t size, int mode) {
  if (size == 0) {
    if (c_.progressRoutine_ != nullptr) c_.progressRoutine_(c_.progressUserData_, 100);
    return 0;
  }
  if (size > 0xFFFFFFFFu) RaiseEngineError(BRDB_COMPRESS);
  TRemoteRequestScope scope(Connection());
  TRemoteParamWriter& w = BeginRequest(REQUEST_LOADFROMSTREAM);
  w.WriteUInt32(static_cast<uint32_t>(size));
  w.WriteParam(data, size);
  const bool newer = c_.Directory.GetServerVersion() >= kServer417;
  if (newer) w.WriteUInt8(static_cast<uint8_t>(mode));
  w.WriteBool(c_.progressRoutine_ != nullptr);
  if (newer) w.WriteBool(mode == kStreamModeChangeSet && static_cast<bool>(c_.ApplyErrorHook));
  const uint32_t count = Exchange().ReadUInt32();
  ReadState();
  return count;
}

// --- Repair, data header, upgrade ----------------------------------------------------------

bool TRemoteCursor::RepairTable(bool verifyOnly, bool adoptBlobStamps, bool forceIndexRebuild) {
  TRemoteRequestScope scope(Connection());
  TRemoteParamWriter& w = BeginRequest(REQUEST_REPAIRTABLE);
  w.WriteText(c_.TableName);
  w.WriteBool(verifyOnly);
  w.WriteBool(adoptBlobStamps);
  w.WriteUInt8(0);  // two option bytes
  w.WriteUInt8(0);
  w.WriteBool(forceIndexRebuild);
  return Exchange().ReadBool();
}

void TRemoteCursor::ReadTableHeader(std::array<uint8_t, kDataHeaderSize>& header, std::string& password,
                                        size_t maxLength) {
  password.clear();
  TRemoteRequestScope scope(Connection());
  BeginRequest(REQUEST_GETDATAHEADER).WriteText(c_.TableName);
  TRemoteParamReader& reply = Exchange();
  const std::string_view image = reply.ReadParam();
  if (image.size() != header.size()) RaiseBadReply();
  std::string text = reply.ReadText(std::min<size_t>(maxLength, kShortTextMax));
  std::memcpy(header.data(), image.data(), header.size());
  password = std::move(text);
}

void TRemoteCursor::UpgradeTable() {
  TRemoteRequestScope scope(Connection());
  TRemoteParamWriter& w = BeginRequest(REQUEST_UPGRADETABLE);
  w.WriteText(c_.TableName);
  w.WriteUInt8(0);  // two option bytes
  w.WriteUInt8(0);
  Exchange();
}

// --- Full-text parameters --------------------------------------------------------

void ReadRemoteTextIndexParams(TRemoteParamReader& reply, TLocaleStringList& stopWords, TTextCharSet& spaceChars,
                               TTextCharSet& includeChars) {
  const uint32_t count = reply.ReadUInt32();
  if (count > kMaxTextWordCount || count > reply.Remaining() / 4) RaiseBadReply();
  TLocaleStringList words;
  words.SetLocale(stopWords.GetLocale());
  for (uint32_t i = 0; i < count; ++i) words.Add(reply.ReadText(kMaxTextWordBytes));
  TTextCharSet sets[2];
  for (TTextCharSet& set : sets) {
    const std::string_view bytes = reply.ReadParam();
    if (bytes.size() != set.size()) RaiseBadReply();
    std::memcpy(set.data(), bytes.data(), set.size());
  }
  stopWords = std::move(words);
  spaceChars = sets[0];
  includeChars = sets[1];
}

void TRemoteCursor::LoadTextIndexParams() {
  TRemoteRequestScope scope(Connection());
  BeginRequest(REQUEST_TEXTINDEXPARAMS);
  c_.StopWords.SetLocale(c_.LocaleId);
  ReadRemoteTextIndexParams(Exchange(), c_.StopWords, c_.SpaceChars, c_.IncludeChars);
  c_.TextParamsLoaded = true;
}

}  // namespace brdb
