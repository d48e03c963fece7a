// Helpers shared by the dataset tests: a contact table in memory and an
// event recorder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mem_data_set.h"
#include "platform/dataset/database_error.h"

namespace brask::data {

// Returns the table closed, with three rows. When an owner is given, that owner frees the table as
// well, so the caller must release the pointer instead of letting it delete the table.
inline std::unique_ptr<TMemDataSet> MakeContacts(TComponent* owner = nullptr) {
  auto ds = std::make_unique<TMemDataSet>(owner, std::vector<TMemDataSet::Column>{
                                                     {"id", ftInteger},
                                                     {"corecno", ftInteger},
                                                     {"name", ftString, 10, true},
                                                     {"amount", ftCurrency},
                                                     {"notes", ftMemo},
                                                 });
  ds->SetName("tblContact");
  // Currency values are held as ten-thousandths, so 15000 is 1.5. Cid's missing amount serves
  // tests that need a null.
  ds->AddRow({1, 10, "Ann", TVariant(TCurrency{15000}), TVariant::Null()});
  ds->AddRow({2, 10, "Bob", TVariant(TCurrency{25000}), "likes tea"});
  ds->AddRow({3, 20, "Cid", TVariant::Null(), TVariant::Null()});
  return ds;
}

// Appends "name" to log for each dataset event.
inline void RecordEvents(TDataSet& ds, std::vector<std::string>& log) {
  // Builds one handler per event. Assigning another handler to an event later replaces the
  // recorder, so the new one must log the name itself if it should still appear.
  auto rec = [&log](const char* name) { return [&log, name](TDataSet*) { log.push_back(name); }; };
  ds.BeforeOpen = rec("BeforeOpen");
  ds.AfterOpen = rec("AfterOpen");
  ds.BeforeClose = rec("BeforeClose");
  ds.AfterClose = rec("AfterClose");
  ds.BeforeInsert = rec("BeforeInsert");
  ds.AfterInsert = rec("AfterInsert");
  ds.BeforeEdit = rec("BeforeEdit");
  ds.AfterEdit = rec("AfterEdit");
  ds.BeforePost = rec("BeforePost");
  ds.AfterPost = rec("AfterPost");
  ds.BeforeCancel = rec("BeforeCancel");
  ds.AfterCancel = rec("AfterCancel");
  ds.BeforeDelete = rec("BeforeDelete");
  ds.AfterDelete = rec("AfterDelete");
  ds.BeforeScroll = rec("BeforeScroll");
  ds.AfterScroll = rec("AfterScroll");
  ds.BeforeRefresh = rec("BeforeRefresh");
  ds.AfterRefresh = rec("AfterRefresh");
  ds.OnNewRecord = rec("OnNewRecord");
}

inline std::string Joined(const std::vector<std::string>& log) {
  std::string s;
  // Puts "; " between entries only, so an empty log gives an empty string.
  for (const std::string& line : log) s += (s.empty() ? "" : "; ") + line;
  return s;
}

// Runs op and describes how it ended: "" on success, "abort", or
// "error: <message>".
template <typename Op>
std::string Outcome(Op&& op) {
  // EAbort has its own handler ahead of the general one, so that a silent abort can be told from
  // an error with a message. Exceptions not derived from std::exception pass through to the
  // caller.
  try {
    op();
    return "";
  } catch (const EAbort&) {
    return "abort";
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

}  // namespace brask::data
