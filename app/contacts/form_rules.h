// Small rules the contact-management forms share: the mode a tag gives,
// the look-ups that find a row with exactly a given name, and the
// postcode rule.
#pragma once

#include <string>
#include <vector>

#include "platform/dataset/variant.h"

namespace brask::data {
class TDataSet;
}
namespace brask::components {
class TBRDBTable;
}

namespace brask::contacts {

// A data-entry form's tag: 1 adds, 2 changes, 3 displays. Any other tag
// displays (nothing is written by mistake).
enum class TFormMode { Add = 1, Change = 2, Display = 3 };
TFormMode ModeFromTag(int tag);
// "Adding", "Changing", "Displaying".
std::string ModeWord(TFormMode mode);

bool Editing(const data::TDataSet& table);
// Cancels an unposted row or change of table (nothing when it browses or
// is closed).
void CancelEdits(data::TDataSet& table);
// Whether the text is empty or only blanks.
bool IsBlank(const std::string& text);

// The record of the row a browsing table stands on; 0 when the table is
// closed, empty or inserting, or the record is null.
int CurrentRecord(data::TDataSet& table);

// A leading key field of an index and the value it must have.
struct TKeyPart {
  std::string Field;
  data::TVariant Value;
};

// Whether table holds a row whose leading key fields equal leading, whose
// textField is exactly text (case and blanks count) and whose "record" is
// not ownRecord. The rows are found through indexName (whose fields are
// the leading ones followed by textField); the table is refreshed first,
// so rows another copy of the program added count, and it is left on its
// own index and row.
bool OtherRowWithText(components::TBRDBTable& table, const std::string& indexName,
                      const std::vector<TKeyPart>& leading, const std::string& textField, const std::string& text,
                      int ownRecord);

// The record of the first row of table (through indexName) whose
// textField is exactly text; 0 when none. The table is refreshed first
// and left on its own index and row.
int RecordWithText(components::TBRDBTable& table, const std::string& indexName, const std::string& textField,
                   const std::string& text);

// The postcode rule: "" when good (empty, or five digits), else the
// message.
std::string PostcodeProblem(const std::string& text);

// text cut to at most size bytes without splitting a character.
std::string FitText(const std::string& text, int size);

}  // namespace brask::contacts
