/*
 * Gives the contact forms their common checks: what a tag allows, whether a name is already taken,
 * and whether a text is acceptable or fits its field. The two name look-ups share OnIndex, which
 * switches the table to another index, runs the search and restores the table. Both searches jump
 * to the nearest key and then walk forward, comparing the text exactly in code instead of relying
 * on the index alone. The remaining functions keep no state and work only on what they are given.
 */
#include "app/contacts/form_rules.h"

#include "app/shell/common_routines.h"
#include "components/brdb_table.h"
#include "platform/dataset/data_set.h"
#include "platform/dataset/field.h"

namespace brask::contacts {

namespace {

// Removes blanks and tabs at the end only; leading ones stay and count in the comparison.
std::string RightTrimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

// Runs find on table set to indexName and answers what it answers; the
// table's index and row come back afterwards, also when find throws.
template <class Find>
auto OnIndex(components::TBRDBTable& table, const std::string& indexName, Find find) -> decltype(find()) {
  // Refreshed before the bookmark is taken, so the search and the saved row both start from
  // current data.
  table.Refresh();
  table.DisableControls();
  const std::string oldIndex = table.IndexName();
  const data::TBookmark oldRow = table.GetBookmark();
  // The index goes back before the row, so that the table ends on its old row in its old order.
  // The bookmark is tested first, as there may have been no row to remember or it may have gone.
  auto restore = [&] {
    if (table.IndexName() != oldIndex) table.SetIndexName(oldIndex);
    if (!oldRow.empty() && table.BookmarkValid(oldRow)) table.GotoBookmark(oldRow);
    table.EnableControls();
  };
  try {
    if (table.IndexName() != indexName) table.SetIndexName(indexName);
    auto result = find();
    restore();
    return result;
  } catch (...) {
    // A second failure while restoring is swallowed, so that the caller receives the error that
    // came first.
    try {
      restore();
    } catch (...) {
    }
    throw;
  }
}

// Null matches only null, never an empty text. Other values are compared as text, so a number and
// its written form count as equal.
bool SameKey(data::TField* field, const data::TVariant& value) {
  if (field->IsNull() || value.IsClear()) return field->IsNull() && value.IsClear();
  return field->AsString() == value.AsString();
}

}  // namespace

TFormMode ModeFromTag(int tag) {
  if (tag == 1) return TFormMode::Add;
  if (tag == 2) return TFormMode::Change;
  return TFormMode::Display;
}

std::string ModeWord(TFormMode mode) {
  switch (mode) {
    case TFormMode::Add:
      return "Adding";
    case TFormMode::Change:
      return "Changing";
    case TFormMode::Display:
      break;
  }
  return "Displaying";
}

bool Editing(const data::TDataSet& table) {
  return table.State() == data::dsEdit || table.State() == data::dsInsert;
}

void CancelEdits(data::TDataSet& table) {
  if (table.Active() && Editing(table)) table.Cancel();
}

bool IsBlank(const std::string& text) { return shell::Trim(text).empty(); }

int CurrentRecord(data::TDataSet& table) {
  if (!table.Active() || table.IsEmpty() || table.State() == data::dsInsert) return 0;
  data::TField* record = table.FieldByName("record");
  return record->IsNull() ? 0 : record->AsInteger();
}

bool OtherRowWithText(components::TBRDBTable& table, const std::string& indexName,
                      const std::vector<TKeyPart>& leading, const std::string& textField, const std::string& text,
                      int ownRecord) {
  if (!table.Active()) return false;
  return OnIndex(table, indexName, [&] {
    std::vector<data::TVariant> key;
    for (const TKeyPart& part : leading) key.push_back(part.Value);
    key.emplace_back(text);
    // Lands on the first row at or after the key, which need not be a match; the loop checks it.
    table.FindNearest(key);
    data::TField* name = table.FieldByName(textField);
    data::TField* record = table.FieldByName("record");
    const std::string wanted = RightTrimmed(text);
    // An index may keep names without their trailing blanks: every row
    // whose name equals the text but for them is looked at.
    for (; !table.Eof(); table.Next()) {
      bool sameLeading = true;
      for (const TKeyPart& part : leading) sameLeading = sameLeading && SameKey(table.FieldByName(part.Field), part.Value);
      const std::string value = name->AsString();
      // Rows with the same key stand together in index order, so the first one that differs ends
      // the search.
      if (!sameLeading || RightTrimmed(value) != wanted) break;
      // Looking for "Sales", a row "Sales " is passed over and the walk goes on to a row "Sales".
      // That one counts unless it is the caller's own; a row with a null record counts as another
      // row.
      if (value == text && (record->IsNull() || record->AsInteger() != ownRecord)) return true;
    }
    return false;
  });
}

int RecordWithText(components::TBRDBTable& table, const std::string& indexName, const std::string& textField,
                   const std::string& text) {
  // An empty text is answered with 0 at once, without refreshing or moving the table.
  if (!table.Active() || text.empty()) return 0;
  return OnIndex(table, indexName, [&] {
    table.FindNearest({data::TVariant(text)});
    data::TField* name = table.FieldByName(textField);
    const std::string wanted = RightTrimmed(text);
    for (; !table.Eof(); table.Next()) {
      const std::string value = name->AsString();
      if (RightTrimmed(value) != wanted) break;
      if (value == text) return table.FieldByName("record")->AsInteger();
    }
    return 0;
  });
}

// The digit test comes before the length test, so "12a" is told about digits and "1234" about the
// length.
std::string PostcodeProblem(const std::string& text) {
  if (text.empty()) return "";
  if (!shell::IsDigits(text)) return "Postcode can only contain digits";
  if (text.size() != 5) return "There must be 5 digits for the postcode";
  return "";
}

std::string FitText(const std::string& text, int size) {
  // A negative size means no limit.
  if (size < 0 || text.size() <= static_cast<size_t>(size)) return text;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to where that
  // character begins. "José" takes 5 bytes; cut to 4 it would split the last letter, so cut drops
  // to 3 and "Jos" is returned.
  size_t cut = static_cast<size_t>(size);
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace brask::contacts
