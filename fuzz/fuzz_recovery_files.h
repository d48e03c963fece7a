// The folder of the recovery-file targets (fuzz_work_list and
// fuzz_swap_journal): two real tables, t and u (a memo each, an index,
// rows), and the files of a finished work table of t ("40961" with the
// three table extensions, a copy of t) and a restore's image ("12345.rst"),
// all in memory. Each input becomes t's work list or swap journal; a
// cursor then opens t, which recovers from it. Whatever the file says,
// only t's own work files may go or move: u and every other file stay
// byte for byte, no file appears but t's backups, and each name that was
// refused is reported in the database's log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/foundation/engine_error.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "fuzz/fuzz_dir.h"
#include "fuzz/fuzz_reach.h"

namespace fuzzrecovery {

using namespace brdb;

class TRecoveryWorld {
 public:
  explicit TRecoveryWorld(const char* name) {
    dir_ = fuzzdir::MakeFuzzDirectory(name);
    engine_ = std::make_unique<TDataEngine>();
    engine_->Activate("brdb.lck");
    SetDataEngine(engine_.get());
    TDataSession* session = engine_->CreateSession<TDataSession>();
    session->SetPrivateDir(dir_);
    db_ = session->OpenDatabase("db", dir_, false, false, false);
    db_->SetOnLog(&log_, [](void* u, TDataDirectory*, const std::string& text) {
      static_cast<std::vector<std::string>*>(u)->push_back(text);
    });
    for (const char* table : {"t", "u"}) {
      Run(std::string("CREATE TABLE ") + table + " (id INTEGER, name VARCHAR(10), note MEMO, PRIMARY KEY (id))");
      Run(std::string("CREATE INDEX byname ON ") + table + " (name)");
      for (int i = 1; i <= 3; ++i)
        Run(std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(i) + ", '" + table +
            std::to_string(i) + "', 'a note of " + table + "')");
    }
    // Statements keep the tables they used open for the next one; each
    // run rewrites their files, so let go of them first.
    db_->ReleaseKeptTables();
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      pristine_[std::string("t") + ext] = fuzzdir::ReadAll(dir_ + "/t" + ext);
      pristine_[std::string("u") + ext] = fuzzdir::ReadAll(dir_ + "/u" + ext);
      pristine_[std::string("40961") + ext] = pristine_[std::string("t") + ext];
    }
    pristine_["12345.rst"] = pristine_["t.dat"];
    pristine_["notes.txt"] = std::vector<uint8_t>{'k', 'e', 'e', 'p'};
  }

  // Puts the folder back, writes the input as file, opens t, and checks
  // what changed.
  void RunOnce(const std::string& file, const uint8_t* data, size_t size) {
    for (const std::string& name : fuzzdir::List(dir_))
      if (name != "brdb.lck") fuzzdir::Remove(dir_ + "/" + name);
    for (const auto& [name, bytes] : pristine_) fuzzdir::WriteAll(dir_ + "/" + name, bytes);
    fuzzdir::WriteAll(dir_ + "/" + file, data, size);
    log_.clear();
    try {
      TDataCursor c(*db_);
      c.SetTableName("t");
      c.OpenCursor();
      c.CloseCursor(false);
    } catch (const EBRDBEngineError&) {
    }
    std::map<std::string, std::vector<uint8_t>> now;
    for (const std::string& name : fuzzdir::List(dir_))
      if (name != "brdb.lck") now[name] = fuzzdir::ReadAll(dir_ + "/" + name);
    bool changed = !log_.empty();
    for (const auto& [name, bytes] : pristine_) {
      const auto it = now.find(name);
      const bool same = it != now.end() && it->second == bytes;
      if (same) continue;
      changed = true;
      // What may change: t's work files, and t's own files when a journal
      // swaps the work files in.
      const bool work = name.rfind("40961.", 0) == 0 || name == "12345.rst";
      const bool own = file.size() > 4 && file.compare(file.size() - 4, 4, ".swp") == 0 && name.rfind("t.", 0) == 0;
      if (!work && !own) Fault("recovery from " + file + " changed " + name);
    }
    for (const auto& [name, bytes] : now) {
      if (pristine_.count(name) || name == file) continue;
      if (name != "t.dbk" && name != "t.ibk" && name != "t.bbk") Fault("recovery from " + file + " made " + name);
    }
    if (changed) fuzzreach::Reached();
  }

 private:
  void Run(const std::string& sql) {
    TQueryStatement s(db_);
    s.Prepare(sql);
    s.Execute();
  }

  [[noreturn]] void Fault(const std::string& what) const {
    std::fprintf(stderr, "%s\n", what.c_str());
    for (const std::string& line : log_) std::fprintf(stderr, "log: %s\n", line.c_str());
    std::abort();
  }

  std::string dir_;
  std::unique_ptr<TDataEngine> engine_;
  TDataDirectory* db_ = nullptr;
  std::vector<std::string> log_;
  std::map<std::string, std::vector<uint8_t>> pristine_;
};

}  // namespace fuzzrecovery
