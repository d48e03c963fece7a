// A writer process for the record-editing tests: for a bounded time it
// appends, modifies and deletes its own rows of the table "load" and
// increments a shared counter row, retrying operations that meet another
// writer (changed record, busy lock). At the end it prints what it expects
// the table to hold:
//
//   edit_worker <dir> <worker id> <milliseconds> <optimistic 0|1>
//
//   row <seq> <counter>     one line per live row of this worker
//   increments <n>          how often it incremented the shared row
//   done
//
// Table "load": 1 Worker INTEGER, 2 Seq INTEGER, 3 Counter INTEGER;
// index 1 unique on (Worker, Seq), index 2 non-unique on Counter. The
// shared row is Worker 0, Seq 0.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/public/cursor.h"
#include "engine/public/engine.h"
#include "engine/public/errors.h"

namespace {

using namespace brdb;

constexpr uint16_t kWorkerOffset = 25, kSeqOffset = 30, kCounterOffset = 35;

int32_t Get(const std::vector<uint8_t>& r, uint16_t offset) {
  int32_t v;
  std::memcpy(&v, r.data() + offset + 1, 4);
  return v;
}
void Put(std::vector<uint8_t>& r, uint16_t offset, int32_t v) {
  r[offset] = 1;
  std::memcpy(r.data() + offset + 1, &v, 4);
}

bool Retryable(uint16_t code) {
  return code == BRDB_KEYORRECDELETED || code == BRDB_RECLOCKFAILED || code == BRDB_WRITELOCK ||
         code == BRDB_READLOCK;
}

// Positions on (worker, seq) through the unique index and loads the row.
bool Find(TDataCursor& c, int32_t worker, int32_t seq) {
  std::vector<uint8_t> probe(c.GetRecordSize(), 0);
  Put(probe, kWorkerOffset, worker);
  Put(probe, kSeqOffset, seq);
  TKey key{};
  c.BuildKey(probe.data(), key.data());
  TFindKeyArgs find;
  find.FromRawKey = true;
  find.Key = key.data();
  const bool found = c.FindKey(find);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string dir = argv[1];
  const int32_t id = std::atoi(argv[2]);
  const int ms = std::atoi(argv[3]);
  const bool optimistic = std::atoi(argv[4]) != 0;
  try {
    TDataEngine engine;
    engine.Settings.TableWriteLockWaitTime = 1;
    engine.Settings.TableWriteLockRetryCount = 5000;
    engine.Activate("brdb.lck");
    TDataSession* session = engine.CreateSession<TDataSession>();
    session->SetLockProtocol(optimistic ? TLockProtocol::lpOptimistic : TLockProtocol::lpPessimistic);
    session->SetLockRetryCount(50);
    session->SetLockWaitTime(2);
    TDataDirectory* db = session->OpenDatabase("db", dir, false, false, false);
    auto c = std::make_unique<TDataCursor>(*db);
    c->SetTableName("load");
    c->OpenCursor();
    c->SetCurrentIndex(1);

    std::map<int32_t, int32_t> live;  // seq -> counter
    int32_t nextSeq = 1;
    int64_t increments = 0;
    std::mt19937 rng(static_cast<uint32_t>(id) * 7919u);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<uint8_t> rec;
    while (std::chrono::steady_clock::now() < end) {
      const int op = static_cast<int>(rng() % 10);
      try {
        if (op < 4 || live.empty()) {
          rec.assign(c->GetRecordSize(), 0);
          c->InitRecord(rec.data());
          Put(rec, kWorkerOffset, id);
          Put(rec, kSeqOffset, nextSeq);
          Put(rec, kCounterOffset, 0);
          c->AppendRecord(rec.data());
          live[nextSeq++] = 0;
        } else if (op < 6) {
          auto it = live.begin();
          std::advance(it, static_cast<long>(rng() % live.size()));
          if (!Find(*c, id, it->first)) {
            std::printf("missing %d\n", it->first);
            return 1;
          }
          rec = c->GetCurrentRecordBuffer();
          c->BeginRecordEdit(rec.data());
          rec = c->GetEditOriginal();
          Put(rec, kCounterOffset, Get(rec, kCounterOffset) + 1);
          try {
            c->ModifyRecord(rec.data());
          } catch (...) {
            c->CancelRecord();
            throw;
          }
          it->second += 1;
        } else if (op < 7) {
          auto it = live.begin();
          std::advance(it, static_cast<long>(rng() % live.size()));
          if (!Find(*c, id, it->first)) {
            std::printf("missing %d\n", it->first);
            return 1;
          }
          rec = c->GetCurrentRecordBuffer();
          c->DeleteRecord(rec.data());
          live.erase(it);
        } else {
          // The shared row: read, edit, write; a change in between is
          // refused (BRDB_KEYORRECDELETED) and the increment is tried again.
          if (!Find(*c, 0, 0)) {
            std::printf("missing shared row\n");
            return 1;
          }
          rec = c->GetCurrentRecordBuffer();
          c->BeginRecordEdit(rec.data());
          rec = c->GetEditOriginal();
          Put(rec, kCounterOffset, Get(rec, kCounterOffset) + 1);
          try {
            c->ModifyRecord(rec.data());
          } catch (...) {
            c->CancelRecord();
            throw;
          }
          ++increments;
        }
      } catch (const EBRDBEngineError& e) {
        if (!Retryable(e.ErrorCode())) {
          std::printf("err %u %s\n", e.ErrorCode(), e.what());
          return 1;
        }
      }
    }
    for (const auto& [seq, counter] : live) std::printf("row %d %d\n", seq, counter);
    std::printf("increments %lld\ndone\n", static_cast<long long>(increments));
    c.reset();
  } catch (const std::exception& e) {
    std::printf("err %s\n", e.what());
    return 1;
  }
  return 0;
}
