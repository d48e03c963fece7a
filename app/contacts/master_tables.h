// The master tables that hold a record number and a name, as the
// master-data forms serve them: which table a browse form's tag or the
// program's TableSelector names, the captions and words of its messages,
// the module codes of adding, changing and deleting, the name of a new
// row, where its record number comes from, its help topics, and whether
// names are typed in capitals. Saved search groups ("sgroup") only have a
// detail form.
#pragma once

#include <string>
#include <vector>

namespace brask::contacts {

struct TMasterTable {
  std::string Table;          // "business", ... (also the table's component name)
  int BrowseTag = 0;          // the main window's module code; 0: no browse form
  std::string BrowseCaption;  // "Manage Business Type Data"
  std::string Selector;       // TableSelector while the detail form is open
  int AddCode = 0, ChangeCode = 0, DeleteCode = 0;
  std::string MessageWord;  // "business type": "Cannot delete business type data ..."
  std::string DetailWord;   // "Business Type": "Adding Business Type Data"
  std::string NewRowName;   // the name of a row the detail form appends
  bool NumberFromNextnum = true;  // else the engine's auto-increment
  int BrowseHelp = 0, DetailHelp = 0;
  bool UpperCase = false;
};

// The eight rows, browse forms first in the main window's order.
const std::vector<TMasterTable>& MasterTables();
// The table of a browse form's tag; business types for any other tag.
const TMasterTable& MasterByTag(int tag);
// The table TableSelector names; business types for any other text.
const TMasterTable& MasterBySelector(const std::string& selector);

}  // namespace brask::contacts
