/*
 * Holds the fixed list of master tables and finds a row by browse tag or by selector. The list is
 * a static local, built on first use and never changed, so references and pointers to its rows
 * stay valid while the program runs.
 */
#include "app/contacts/master_tables.h"

namespace brask::contacts {

// The values are positional and follow the member order of TMasterTable. The first row doubles as
// the fallback of both look-ups, so it has to stay business types.
const std::vector<TMasterTable>& MasterTables() {
  static const std::vector<TMasterTable> tables = {
      {"business", 400100, "Manage Business Type Data", "business", 400101, 400102, 400103, "business type",
       "Business Type", "New Business Type", true, 1020, 10201, false},
      {"festival", 500100, "Manage Special Occasion Data", "festival", 500101, 500102, 500103, "special occasion",
       "Special Occasion", "New Special Occasion", true, 1025, 10251, false},
      {"area", 500200, "Manage Area Data", "area", 500201, 500202, 500203, "area", "Area", "NEW AREA", true, 1040, 1045,
       true},
      {"town", 500300, "Manage Town Data", "town", 500301, 500302, 500303, "town", "Town", "New Town", true, 1060, 1065,
       true},
      {"source", 500400, "Manage Source Data", "source", 500405, 500410, 500415, "source", "Source", "New Source", false,
       1070, 1075, false},
      {"salute", 500500, "Manage Salutation Data", "salute", 500505, 500510, 500515, "salutation", "Salutation", "New",
       false, 1080, 1085, false},
      {"group", 500600, "Manage Group Data", "group", 500605, 500610, 500615, "group", "Group", "New Group", false, 1090,
       1095, false},
      {"sgroup", 0, "", "sgroup", 0, 0, 0, "", "Search Group", "Search Group", true, 0, 1050, false},
  };
  return tables;
}

// Tag 0 is excluded because sgroup carries it to say it has no browse form; without that test, tag
// 0 would return sgroup instead of the first row.
const TMasterTable& MasterByTag(int tag) {
  for (const TMasterTable& t : MasterTables())
    if (t.BrowseTag != 0 && t.BrowseTag == tag) return t;
  return MasterTables().front();
}

// The match is exact, case included: "town" finds towns, "Town" falls back to business types.
const TMasterTable& MasterBySelector(const std::string& selector) {
  for (const TMasterTable& t : MasterTables())
    if (t.Selector == selector) return t;
  return MasterTables().front();
}

}  // namespace brask::contacts
