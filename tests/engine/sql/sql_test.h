// The fixture of the SQL execution tests: an active engine, installed as
// the process's engine while the test runs, with one session and one
// database "db" in a fresh folder that also takes the session's canned
// results.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/sql/query_statement.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_engine.h"
#include "engine/storage/data_session.h"
#include "support/test_dir.h"

namespace brdb::testing {

class TSqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDataEngine(&engine_);
    PrepareEngine(engine_);
    engine_.Activate("brdb.lck");
    session_ = engine_.CreateSession<TDataSession>();
    session_->SetPrivateDir(dir_.path());
    database_ = session_->OpenDatabase("db", dir_.path(), false, false, false);
  }
  void TearDown() override { SetDataEngine(nullptr); }

  // What a test sets on the engine before it is activated.
  virtual void PrepareEngine(TDataEngine&) {}

  // Prepares and runs one statement; its rows affected.
  int32_t Run(const std::string& text) {
    TQueryStatement s(database_);
    s.Prepare(text);
    s.Execute();
    return s.RowsAffected;
  }

  brask::os::testing::TestDir dir_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* database_ = nullptr;
};

}  // namespace brdb::testing
