// A writer process for the crash test: it opens the table "crash" (see
// crash_rows.h) exclusively and appends, modifies and deletes rows until it
// is killed, flushing the table after every batch of operations (mostly
// one to four; now and then a larger one that overflows its small caches,
// so that the caches write changes before the flush).
//
//   crash_worker <dir> <seed> [--kill-after K] [--max-ops N]
//
// With --kill-after the process kills itself (SIGKILL) at the K-th file
// write (or size change) after it reported "ready": the same as a kill from
// outside that falls between two writes, but hitting the writes of a flush
// every time (a kill from outside mostly falls between flushes, where the
// worker spends most of its time). --max-ops ends the run after N
// operations (default: run until killed, at most a million).
//
// Output on stdout, each line written with one write(2) so that a line the
// reader sees is whole even when the process is killed right after:
//
//   ready <rows>          the table is open and holds <rows> rows
//   flushed <key> <gen>   ... after a flush returned: the row <key> reached
//                         generation <gen> and is on disk (one line per
//                         operation of the batch)
//   deleting <key>        before a delete: from here on the row may be gone
//   deleted <key>         ... after a flush returned: the row is gone
//   done                  max operations reached (only when not killed)
//   err <text>            a failure; exit status 1
//
// A row's generation starts at 0 on append; every modify raises it by one
// and rewrites Name and Notes from it. Keys are never used twice: the
// highest key is not deleted, so a restarted worker goes on above it.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/public/cursor.h"
#include "engine/public/engine.h"
#include "engine/public/errors.h"
#include "platform/os/env.h"
#include "platform/os/fault_env.h"
#include "support/killing_env.h"
#include "tools/crash_rows.h"

namespace {

using namespace brdb;
namespace rows = brdb::crash_rows;

void Emit(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(1, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

int32_t IntOf(const TDataCursor& c, const std::vector<uint8_t>& rec, uint16_t field) {
  int32_t v = 0;
  bool isNull = false;
  c.GetFieldData(field, rec.data(), &v, isNull);
  return isNull ? -1 : v;
}

// Stores the values of (key, gen) into rec, the memo through a BLOB opened
// on rec (freed by the caller after the write).
void FillRow(TDataCursor& c, std::vector<uint8_t>& rec, int32_t key, int32_t gen) {
  c.SetFieldData(rows::kKeyField, rec.data(), &key);
  c.SetFieldData(rows::kNameField, rec.data(), rows::NameOf(key, gen).c_str());
  c.SetFieldData(rows::kGenField, rec.data(), &gen);
  const std::string notes = rows::NotesOf(key, gen);
  c.OpenBlob(rows::kNotesField, rec.data(), {.Mode = kBlobReadWrite});
  c.TruncateBlob(rows::kNotesField, rec.data(), 0, false);
  c.PutBlob(rows::kNotesField, rec.data(), 0, notes.data(), static_cast<int32_t>(notes.size()), false);
}

bool SeekKey(TDataCursor& c, int32_t key) {
  std::vector<uint8_t> probe(c.GetRecordSize(), 0);
  c.SetFieldData(rows::kKeyField, probe.data(), &key);
  TKey k{};
  c.BuildKey(probe.data(), k.data());
  TFindKeyArgs find;
  find.FromRawKey = true;
  find.Key = k.data();
  const bool found = c.FindKey(find);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string dir = argv[1];
  const uint32_t seed = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  long killAt = 0, maxOps = 1000000;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--kill-after") killAt = std::strtol(argv[i + 1], nullptr, 10);
    else if (option == "--max-ops") maxOps = std::strtol(argv[i + 1], nullptr, 10);
    else return 2;
  }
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
    // Small caches, so that the larger batches fill them with changes.
    engine.Settings.MaxTableDataBufferSize = 2048;
    engine.Settings.MaxTableIndexBufferSize = 16384;
    engine.Settings.MaxTableBlobBufferSize = 4096;
    engine.Activate("brdb.lck");
    TDataSession* session = engine.CreateSession<TDataSession>();
    TDataDirectory* db = session->OpenDatabase("db", dir, false, false, false);
    auto c = std::make_unique<TDataCursor>(*db);
    c->SetExclusive(true);
    c->SetTableName(rows::kTable);
    c->OpenCursor();
    c->SetCurrentIndex(0);

    std::map<int32_t, int32_t> gens;  // key -> generation, as the table holds them
    std::vector<int32_t> keys;
    c->SetToBegin();
    while (c->GetNextRecord(nullptr) == TDataCursor::kReadOk) {
      const int32_t key = IntOf(*c, c->GetCurrentRecordBuffer(), rows::kKeyField);
      gens[key] = IntOf(*c, c->GetCurrentRecordBuffer(), rows::kGenField);
      keys.push_back(key);
    }
    int32_t nextKey = gens.empty() ? 1 : gens.rbegin()->first + 1;
    Emit("ready " + std::to_string(gens.size()) + "\n");
    if (env) env->KillAfter(killAt);

    std::mt19937 rng(seed);
    std::vector<uint8_t> rec;
    long ops = 0;
    while (ops < maxOps) {
      std::string batch;
      const int size = rng() % 6 == 0 ? 16 + static_cast<int>(rng() % 24) : 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < size && ops < maxOps; ++i, ++ops) {
        const uint32_t op = rng() % 20;
        if (keys.size() < 4 || op < 10) {
          const int32_t key = nextKey++;
          rec.assign(c->GetRecordSize(), 0);
          c->InitRecord(rec.data());
          FillRow(*c, rec, key, 0);
          c->AppendRecord(rec.data(), TAppendOptions{.Resync = false});
          c->FreeBlob(rows::kNotesField, rec.data(), false);
          gens[key] = 0;
          keys.push_back(key);
          batch += "flushed " + std::to_string(key) + " 0\n";
        } else if (op < 17) {
          const int32_t key = keys[rng() % keys.size()];
          if (!SeekKey(*c, key)) {
            Emit("err row " + std::to_string(key) + " not found\n");
            return 1;
          }
          rec = c->GetCurrentRecordBuffer();
          c->BeginRecordEdit(rec.data());
          rec = c->GetEditOriginal();
          const int32_t gen = gens[key] + 1;
          FillRow(*c, rec, key, gen);
          c->ModifyRecord(rec.data(), TModifyOptions{.Resync = false});
          c->FreeBlob(rows::kNotesField, rec.data(), false);
          gens[key] = gen;
          batch += "flushed " + std::to_string(key) + " " + std::to_string(gen) + "\n";
        } else {
          const size_t at = rng() % (keys.size() - 1);  // never the last (highest) key
          const int32_t key = keys[at];
          if (!SeekKey(*c, key)) {
            Emit("err row " + std::to_string(key) + " not found\n");
            return 1;
          }
          rec = c->GetCurrentRecordBuffer();
          Emit("deleting " + std::to_string(key) + "\n");
          c->DeleteRecord(rec.data(), false);
          keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(at));
          gens.erase(key);
          batch += "deleted " + std::to_string(key) + "\n";
        }
      }
      c->FlushBuffers(TFlushOptions{.Force = true});
      Emit(batch);
    }
    c->CloseCursor(false);
    Emit("done\n");
  } catch (const EBRDBEngineError& e) {
    Emit("err " + std::to_string(e.ErrorCode()) + " " + e.what() + "\n");
    return 1;
  } catch (const std::exception& e) {
    Emit(std::string("err ") + e.what() + "\n");
    return 1;
  }
  return 0;
}
