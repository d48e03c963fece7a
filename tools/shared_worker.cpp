// A writer process for the shared-writer tests: it opens the table
// "shared" (see shared_rows.h) SHARED, as one of several processes at
// once, and appends its own rows, modifies rows of any writer (a new
// generation: name and memo rewritten), deletes its own rows, reads rows of
// any writer with their memos, and flushes after some posts.
//
//   shared_worker <dir> <writer> <writers> <seed> <ops> [optimistic] [--kill-after K]
//
// <ops> operations (a modify or read of a row that is not there counts as
// one too). Pessimistic locking unless "optimistic" is given. With
// --kill-after the process kills itself (SIGKILL) at the K-th write of a
// file after it reported "ready", so that a kill falls inside a post or a
// flush. Output on stdout, each line written with one write(2) once the
// operation returned:
//
//   ready                 the table is open
//   appending <seq>       before an append: from here on the row may exist
//   app <seq>             the row (writer, seq) was appended at generation 0
//   modifying <writer> <seq> <gen>  before a modify to generation <gen>
//   mod <writer> <seq> <gen>  a modify raised that row to generation <gen>
//   deleting <seq>        before a delete: from here on the row may be gone
//   del <seq>             the delete returned
//   done                  all operations made
//   err <text> at <us>    a failure; exit status 1. <us> is the moment
//                         (CLOCK_MONOTONIC, microseconds), so that the test
//                         can tell whether another writer had been killed
//                         before it.
//
// A row's generation counts its modifies, whoever made them, so the sum of
// the "mod" lines of a row is its generation unless a modify was lost.
// Changed or locked rows (BRDB_KEYORRECDELETED, lock errors) are skipped. A writer never
// deletes its highest row, so that a restarted writer goes on above every
// row it reported. Every lookup is made under the table read lock (as a
// reader that must see whole rows does) and must give the row looked up:
// another row is an error.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/public/cursor.h"
#include "engine/public/engine.h"
#include "engine/public/errors.h"
#include "support/killing_env.h"
#include "tools/shared_rows.h"

namespace {

using namespace brdb;
namespace rows = brdb::shared_rows;

void Emit(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(1, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void EmitError(const std::string& text) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long us = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  Emit("err " + text + " at " + std::to_string(us) + "\n");
}

int32_t IntOf(const TDataCursor& c, const std::vector<uint8_t>& rec, uint16_t field) {
  int32_t v = 0;
  bool isNull = false;
  c.GetFieldData(field, rec.data(), &v, isNull);
  return isNull ? -1 : v;
}

std::string NameIn(const TDataCursor& c, const std::vector<uint8_t>& rec) {
  const TFieldDefinition* f = c.FieldByNumber(rows::kNameField);
  if (rec[f->Offset] == 0) return {};
  const char* text = reinterpret_cast<const char*>(rec.data() + f->Offset + 1);
  return std::string(text, strnlen(text, f->PhysicalSize));
}

// The memo of rec, read through a BLOB opened on a copy.
std::string NotesIn(TDataCursor& c, const std::vector<uint8_t>& rec) {
  std::vector<uint8_t> work = rec;
  int32_t size = c.OpenBlob(rows::kNotesField, work.data(), {.Mode = kBlobReadOnly});
  std::string s(static_cast<size_t>(std::max(size, 0)), '\0');
  if (size > 0) c.GetBlob(rows::kNotesField, work.data(), 0, s.data(), size, false);
  c.FreeBlob(rows::kNotesField, work.data(), false);
  return s;
}

// Rewrites name, generation and memo of rec for (writer, seq, gen); the
// memo through a BLOB opened on rec (freed by the caller).
void Fill(TDataCursor& c, std::vector<uint8_t>& rec, int32_t writer, int32_t seq, int32_t gen) {
  c.SetFieldData(rows::kNameField, rec.data(), rows::NameOf(writer, seq, gen).c_str());
  c.SetFieldData(rows::kGenField, rec.data(), &gen);
  const std::string notes = rows::NotesOf(writer, seq, gen);
  c.OpenBlob(rows::kNotesField, rec.data(), {.Mode = kBlobReadWrite});
  c.TruncateBlob(rows::kNotesField, rec.data(), 0, false);
  if (!notes.empty())
    c.PutBlob(rows::kNotesField, rec.data(), 0, notes.data(), static_cast<int32_t>(notes.size()), false);
}

// Looks the row up by its primary key under the table read lock; false
// when it is not there. A lookup that reaches another row (or a deleted
// record) throws: it would make the caller act on the wrong row.
struct TWrongRow {
  std::string text;
};

bool Seek(TDataCursor& c, int32_t writer, int32_t seq) {
  std::vector<uint8_t> probe(c.GetRecordSize(), 0);
  c.SetFieldData(rows::kWriterField, probe.data(), &writer);
  c.SetFieldData(rows::kSeqField, probe.data(), &seq);
  struct ReadLock {
    TDataCursor& c;
    bool held;
    ~ReadLock() {
      if (held) c.UnlockTableRead();
    }
  } readLock{c, false};
  readLock.held = c.LockTableRead();
  TKey k{};
  c.BuildKey(probe.data(), k.data());
  TFindKeyArgs find;
  find.FromRawKey = true;
  find.Key = k.data();
  const bool found = c.FindKey(find);
  if (found) {
    const std::vector<uint8_t>& rec = c.GetCurrentRecordBuffer();
    if (GetRecordStatus(rec.data()) == kRecordDeleted || IntOf(c, rec, rows::kWriterField) != writer ||
        IntOf(c, rec, rows::kSeqField) != seq)
      throw TWrongRow{"lookup of row " + std::to_string(writer) + "/" + std::to_string(seq) + " gave row " +
                      std::to_string(IntOf(c, rec, rows::kWriterField)) + "/" +
                      std::to_string(IntOf(c, rec, rows::kSeqField))};
  }
  return found;
}

bool Skippable(uint16_t code) {
  return code == BRDB_KEYORRECDELETED || code == BRDB_RECLOCKFAILED || code == BRDB_WRITELOCK ||
         code == BRDB_READLOCK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  const std::string dir = argv[1];
  const int32_t me = std::atoi(argv[2]);
  const int32_t writers = std::atoi(argv[3]);
  const uint32_t seed = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  const long maxOps = std::strtol(argv[5], nullptr, 10);
  const bool optimistic = argc > 6 && std::strcmp(argv[6], "optimistic") == 0;
  long killAt = 0;
  for (int i = 6; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--kill-after") == 0) killAt = std::strtol(argv[i + 1], nullptr, 10);
  std::unique_ptr<brask::testing::TKillingEnv> env;
  struct Restore {
    ~Restore() { brask::os::Env::SetDefault(nullptr); }
  } restore;
  if (killAt > 0) {
    env = std::make_unique<brask::testing::TKillingEnv>(brask::os::Env::Default(),
                                                        brask::testing::TKillingEnv::TCounted::DataWrites);
    brask::os::Env::SetDefault(env.get());
  }
  try {
    TDataEngine engine;
    engine.Settings.TableWriteLockWaitTime = 1;
    engine.Settings.TableReadLockWaitTime = 1;
    // Small caches, so that reads and writes miss and evict often.
    engine.Settings.MaxTableDataBufferSize = 4096;
    engine.Settings.MaxTableBlobBufferSize = 8192;
    engine.Activate("brdb.lck");
    TDataSession* session = engine.CreateSession<TDataSession>();
    session->SetLockProtocol(optimistic ? TLockProtocol::lpOptimistic : TLockProtocol::lpPessimistic);
    session->SetLockRetryCount(20);
    session->SetLockWaitTime(2);
    TDataDirectory* db = session->OpenDatabase("db", dir, false, false, false);
    auto c = std::make_unique<TDataCursor>(*db);
    c->SetTableName(rows::kTable);
    c->OpenCursor();

    // Own rows still there, and the next sequence number; a restarted
    // writer goes on above the rows it left. The live rows in natural
    // order.
    std::vector<int32_t> mine;
    int32_t nextSeq = 1;
    c->SetIndexNo(kNaturalOrder);
    c->SetToBegin();
    while (c->GetNextRecord(nullptr) == TDataCursor::kReadOk) {
      if (IntOf(*c, c->GetCurrentRecordBuffer(), rows::kWriterField) != me) continue;
      const int32_t seq = IntOf(*c, c->GetCurrentRecordBuffer(), rows::kSeqField);
      mine.push_back(seq);
      nextSeq = std::max(nextSeq, seq + 1);
    }
    c->SetIndexNo(rows::kPrimary);
    Emit("ready\n");
    if (env) env->KillAfter(killAt);

    std::mt19937 rng(seed);
    std::vector<uint8_t> rec;
    for (long op = 0; op < maxOps; ++op) {
      const uint32_t kind = rng() % 20;
      const char* what = kind < 6 ? "append" : kind < 12 ? "modify" : kind < 16 ? "read" : kind < 19 ? "delete" : "flush";
      try {
        if (mine.size() < 3 || kind < 6) {
          const int32_t seq = nextSeq++;
          rec.assign(c->GetRecordSize(), 0);
          c->InitRecord(rec.data());
          const int32_t code = rows::CodeOf(me, seq);
          c->SetFieldData(rows::kWriterField, rec.data(), &me);
          c->SetFieldData(rows::kSeqField, rec.data(), &seq);
          c->SetFieldData(rows::kCodeField, rec.data(), &code);
          Fill(*c, rec, me, seq, 0);
          Emit("appending " + std::to_string(seq) + "\n");
          try {
            c->AppendRecord(rec.data(), TAppendOptions{.Resync = false});
          } catch (...) {
            c->FreeBlob(rows::kNotesField, rec.data(), false);
            throw;
          }
          c->FreeBlob(rows::kNotesField, rec.data(), false);
          mine.push_back(seq);
          Emit("app " + std::to_string(seq) + "\n");
        } else if (kind < 16) {
          // Half of the modifies and reads go to another writer's rows.
          int32_t writer = me, seq = 0;
          const bool anyRow = rng() % 2 == 0 && writers > 1;
          if (anyRow) {
            writer = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(writers));
            seq = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(nextSeq + 2));
          } else {
            seq = mine[rng() % mine.size()];
          }
          // A read holds the table read lock for the whole row, so that no
          // write can be in progress while it runs (without it, a writer
          // whose cache writes units before its flush can be seen mid-write).
          const bool reading = kind >= 12;
          struct ReadLock {
            TDataCursor& c;
            bool held;
            ~ReadLock() {
              if (held) c.UnlockTableRead();
            }
          } readLock{*c, false};
          if (reading) readLock.held = c->LockTableRead();
          if (!Seek(*c, writer, seq)) {
            if (!anyRow) {
              EmitError("own row " + std::to_string(seq) + " not found");
              return 1;
            }
            continue;
          }
          if (kind < 12) {
            rec = c->GetCurrentRecordBuffer();
            c->BeginRecordEdit(rec.data());
            rec = c->GetEditOriginal();
            const int32_t gen = IntOf(*c, rec, rows::kGenField) + 1;
            Emit("modifying " + std::to_string(writer) + " " + std::to_string(seq) + " " + std::to_string(gen) + "\n");
            try {
              Fill(*c, rec, writer, seq, gen);
              c->ModifyRecord(rec.data(), TModifyOptions{.Resync = false});
            } catch (...) {
              c->CancelRecord();
              try {
                c->FreeBlob(rows::kNotesField, rec.data(), false);
              } catch (const EBRDBEngineError&) {
              }
              throw;
            }
            c->FreeBlob(rows::kNotesField, rec.data(), false);
            Emit("mod " + std::to_string(writer) + " " + std::to_string(seq) + " " + std::to_string(gen) + "\n");
          } else {
            // The row read must be whole: its memo is the one of its generation.
            const std::vector<uint8_t> row = c->GetCurrentRecordBuffer();
            const int32_t gen = IntOf(*c, row, rows::kGenField);
            if (NameIn(*c, row) != rows::NameOf(writer, seq, gen) ||
                NotesIn(*c, row) != rows::NotesOf(writer, seq, gen)) {
              EmitError("row " + std::to_string(writer) + "/" + std::to_string(seq) + " generation " +
                   std::to_string(gen) + " read with other values");
              return 1;
            }
          }
        } else if (kind < 19) {
          const size_t at = rng() % mine.size();
          const int32_t seq = mine[at];
          // The highest row stays, so that a restarted writer goes on above
          // every row it ever reported.
          if (seq == *std::max_element(mine.begin(), mine.end())) continue;
          if (!Seek(*c, me, seq)) {
            EmitError("own row " + std::to_string(seq) + " not found");
            return 1;
          }
          rec = c->GetCurrentRecordBuffer();
          Emit("deleting " + std::to_string(seq) + "\n");
          c->DeleteRecord(rec.data(), false);
          mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(at));
          Emit("del " + std::to_string(seq) + "\n");
        } else {
          // A flush made between two posts, outside any write.
          c->FlushBuffers(TFlushOptions{.Force = true, .Data = rng() % 2 == 0, .Index = rng() % 2 == 0, .Blob = rng() % 2 == 0});
          if (rng() % 4 == 0) c->FlushOSBuffers();
        }
      } catch (const EBRDBEngineError& e) {
        if (!Skippable(e.ErrorCode())) {
          EmitError(std::to_string(e.ErrorCode()) + " " + e.what() + " (" + what + ")");
          return 1;
        }
      } catch (const TWrongRow& w) {
        EmitError(w.text + " (" + what + ")");
        return 1;
      }
    }
    c->CloseCursor(false);
    Emit("done\n");
  } catch (const EBRDBEngineError& e) {
    EmitError(std::to_string(e.ErrorCode()) + " " + e.what());
    return 1;
  } catch (const std::exception& e) {
    EmitError(e.what());
    return 1;
  }
  return 0;
}
