/*
 * Runs the adding or changing of one master-table row behind an abstract view. Show picks the
 * table, opens an append or an edit and sets the mode, caption and remembered name that later
 * calls rely on, so it has to come first. The name events feed marks_, whose bad-field count
 * switches Save on and off. SavePressed judges the name once more, fills the row, posts it and
 * then either closes the form or starts the next row. Closing drops what is still pending.
 */
#include "app/contacts/master_detail_logic.h"

#include <cctype>
#include <stdexcept>

#include "app/contacts/form_rules.h"
#include "app/contacts/master_browse_logic.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/message_boxes.h"
#include "app/shell/open_tables.h"
#include "app/shell/program_state.h"
#include "components/brdb_params.h"
#include "components/brdb_query.h"
#include "components/brdb_table.h"
#include "platform/dataset/field.h"
#include "platform/dataset/value_types.h"
#include "platform/os/locale_ids.h"
#include "platform/os/locale_text.h"

namespace brask::contacts {

namespace {

constexpr char kNoNumber[] = "Unable to obtain next record number";

// Clearing the busy state in the destructor covers the exception path too: a failing update in
// RenameInContacts cannot leave the form busy.
struct TBusy {
  explicit TBusy(TMasterDetailView& view) : view_(view) { view_.SetBusy(true); }
  ~TBusy() { view_.SetBusy(false); }
  TMasterDetailView& view_;
};

std::string Upper(const std::string& text) { return os::UpperCaseUtf8(os::UserDefaultLocale(), text); }

// The month has to be 1 to 12, as it indexes the array; ParseCriteriaDate tests it first. 2000
// counts as a leap year, 1900 does not.
int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// A whole number and nothing else (blanks around it allowed).
int StrictInt(const std::string& text) {
  const std::string t = shell::Trim(text);
  // A sign is skipped only when something follows it, so a lone "-" stays in the digit loop and is
  // refused there. Empty text fails the next test.
  size_t i = (t.size() > 1 && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  if (i >= t.size()) throw std::invalid_argument("'" + text + "' is not a valid integer value");
  for (size_t k = i; k < t.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(t[k]))) throw std::invalid_argument("'" + text + "' is not a valid integer value");
  // Nine digits at most keep std::stoi within a 32-bit int: 999999999 fits, while some ten-digit
  // numbers do not. Leading zeros count as digits too.
  if (t.size() - i > 9) throw std::invalid_argument("'" + text + "' is not a valid integer value");
  return std::stoi(t);
}

}  // namespace

// The position in this list is the contract: WriteCriteria stores SearchCriteria[i] in the field
// at i, so moving a name sends texts to the wrong column.
const std::array<const char*, 26>& SearchCriteriaFields() {
  static const std::array<const char*, 26> fields = {
      "company",    "contact",  "telephone",    "fax",        "hphone",   "sex",       "condate1",
      "condate2",   "bdate1",   "bdate2",       "remarks",    "businesstype", "soccasion", "startco",
      "endco",      "area",     "useor",        "inccontact", "extractdata",  "clearprev", "srchmethod",
      "age1",       "age2",     "postcode",     "source",     "reverse"};
  return fields;
}

// Collects up to three numbers in one pass and counts the digits of each. "5/11/2024" gives parts
// 5, 11, 2024 with digit counts 1, 2, 4 and n = 2, which is encoded as year 2024, month 11, day 5.
double ParseCriteriaDate(const std::string& text) {
  const std::string t = shell::Trim(text);
  int part[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  int n = 0;
  for (char c : t) {
    if (c == '/') {
      // A third slash must stop the loop here, before n could index past the three-element arrays;
      // n = 3 then fails the shape test.
      if (++n > 2) break;
    } else if (c >= '0' && c <= '9' && digits[n] < 4) {
      part[n] = part[n] * 10 + (c - '0');
      ++digits[n];
    } else {
      // Marks the text as bad: a stray character or a fifth digit in one part leaves n at 3, never
      // the 2 that a valid date needs.
      n = 3;
      break;
    }
  }
  const bool shape = n == 2 && digits[0] >= 1 && digits[0] <= 2 && digits[1] >= 1 && digits[1] <= 2 && digits[2] == 4;
  // The month's range is tested before DaysInMonth is called, because || stops at the first true
  // term; month 13 would otherwise read outside the day array.
  if (!shape || part[1] < 1 || part[1] > 12 || part[0] < 1 || part[0] > DaysInMonth(part[2], part[1]))
    throw std::invalid_argument("'" + text + "' is not a valid date");
  return data::EncodeDate(part[2], part[1], part[0]);
}

void TMasterDetailLogic::Show(int tag) {
  master_ = &MasterBySelector(state_.TableSelector);
  adding_ = tag == 1;
  view_.SetHelpContext(master_->DetailHelp);
  view_.SetUpperCase(master_->UpperCase);
  marks_.Clear();
  view_.SetSaveEnabled(true);
  view_.ShowMessage("");
  caption_ = ui::TAddLoopCaption(std::string(adding_ ? "Adding" : "Changing") + " " + master_->DetailWord + " Data",
                                 adding_);
  view_.SetCaption(caption_.Text());
  components::TBRDBTable& table = MasterComponent(module_, *master_);
  if (adding_) {
    StartNewRow();
  } else if (table.Active() && !table.IsEmpty()) {
    // Only an existing row is put into edit here; with a closed or empty table the form opens
    // without an edit under way.
    table.Edit();
  }
  if (master_->Table == "source" || master_->Table == "salute")
    remembered_name_ = table.Active() ? table.FieldByName("name")->AsString() : std::string();
  if (adding_) {
    view_.SelectName();
  } else {
    view_.FocusName();
  }
}

// Shared by Show and the add loop of SavePressed. No record number is taken yet, so a row given up
// before Save uses none.
void TMasterDetailLogic::StartNewRow() {
  components::TBRDBTable& table = MasterComponent(module_, *master_);
  table.Append();
  table.FieldByName("name")->SetAsString(master_->NewRowName);
}

void TMasterDetailLogic::NameEntered() { marks_.MarkGood(view_.NameField()); }

bool TMasterDetailLogic::NameLeft(const std::string& text) {
  ui::TMarkedField& field = view_.NameField();
  if (IsBlank(text)) return marks_.Mark(field, false, "Name cannot be blank");
  // Compared in the form in which it will be stored, so "leeds" typed for a town is checked as
  // "LEEDS".
  const std::string name = master_->UpperCase ? Upper(text) : text;
  components::TBRDBTable& table = MasterComponent(module_, *master_);
  data::TField* record = table.FieldByName("record");
  // A null record counts as 0. The row's own number goes into the look-up so that a row keeping
  // its name is not its own duplicate; when adding, -1 is passed instead.
  const int own = adding_ || record->IsNull() ? 0 : record->AsInteger();
  const bool duplicate = OtherRowWithText(MasterTwin(module_, *master_), "name", {}, "name", name, adding_ ? -1 : own);
  return marks_.Mark(field, !duplicate, "Duplicate name found");
}

// While Save is enabled, typing costs no look-up. Once a bad name has disabled it, each change is
// judged, so the correcting keystroke enables Save again through OnCountChanged.
void TMasterDetailLogic::NameEdited(const std::string& text) {
  if (!view_.SaveEnabled()) NameLeft(text);
}

void TMasterDetailLogic::WriteCriteria() {
  components::TBRDBTable& table = MasterComponent(module_, *master_);
  const auto& fields = SearchCriteriaFields();
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string name = fields[i];
    const std::string& text = state_.SearchCriteria[i];
    data::TField* field = table.FieldByName(name);
    if (name == "condate1" || name == "condate2" || name == "bdate1" || name == "bdate2") {
      if (!shell::Trim(text).empty()) field->SetAsDateTime(ParseCriteriaDate(text));
    } else if (name == "useor" || name == "inccontact" || name == "reverse" || name == "extractdata" ||
               name == "clearprev") {
      // Only the exact text "True" gives true; "true" or "1" is stored as false.
      field->SetAsBoolean(text == "True");
    } else if (name == "srchmethod" || name == "age1" || name == "age2") {
      // Blank or malformed text throws, which ends the save in SavePressed's handler before
      // anything is posted.
      field->SetAsInteger(StrictInt(text));
    } else {
      field->SetAsString(FitText(text, field->Size()));
    }
  }
}

// Contacts hold the name as text beside the record number, so a rename has to reach them. For a
// salutation the statement sets salutation where saluterecno matches; for a source, source where
// sourcerecno matches. If ExecSQL throws, SavePressed's handler clears the message.
void TMasterDetailLogic::RenameInContacts(const std::string& name, int record) {
  const bool salute = master_->Table == "salute";
  const std::string field = salute ? "salutation" : "source";
  const std::string link = salute ? "salute" : "source";
  TBusy busy(view_);
  view_.ShowMessage("Updating data in contact...");
  components::TBRDBQuery query(nullptr);
  query.SetSessionName("Default");
  query.SetDatabaseName("MyData");
  query.SQL().SetText("update contact set " + field + "=:cName where " + link + "recno=:nRecord ");
  query.ParamByName("cName")->SetAsString(name);
  query.ParamByName("nRecord")->SetAsInteger(record);
  query.ExecSQL();
  view_.ShowMessage("Done");
  view_.ShowMessage("");
}

void TMasterDetailLogic::SavePressed(const std::string& text) {
  if (!NameLeft(text) || !marks_.AllGood()) return;
  components::TBRDBTable& table = MasterComponent(module_, *master_);
  const bool searchGroup = master_->Table == "sgroup";
  try {
    if (!Editing(table)) table.Edit();
    if (adding_ && master_->NumberFromNextnum) {
      // An exception from NextNumber and a number below 1 end alike: the error is shown and
      // nothing is posted, with the appended row still open.
      int record = 0;
      try {
        record = shell::NextNumber(module_, master_->Table);
      } catch (...) {
        record = 0;
      }
      if (record < 1) {
        shell::ShowMessageByKind(kNoNumber, "error");
        return;
      }
      table.FieldByName("record")->SetAsInteger(record);
    }
    const std::string name = master_->UpperCase ? Upper(text) : text;
    table.FieldByName("name")->SetAsString(name);
    // Runs before the post, so name and criteria are stored together or not at all.
    if (searchGroup && (adding_ || shell::AskConfirm("Replace existing search criteria as well as search group name?")))
      WriteCriteria();
    shell::PostTable(table);
    // Evaluated after the post, so contacts are touched only once the master row itself is stored.
    const bool renamed = !adding_ && (master_->Table == "source" || master_->Table == "salute") &&
                         name != remembered_name_;
    if (renamed) {
      RenameInContacts(name, table.FieldByName("record")->AsInteger());
      // Set only after the update succeeded. If it threw, the old name is still remembered and
      // another Save of the same new name runs the update again.
      remembered_name_ = name;
    }
    components::TBRDBTable& twin = MasterTwin(module_, *master_);
    // The duplicate check reads the twin, so it needs the row just posted before the next name is
    // judged.
    if (twin.Active()) twin.Refresh();
    if (!adding_ || searchGroup) {
      view_.Close();
      return;
    }
    // The count has to go up before Text is read for the new caption.
    caption_.Saved();
    StartNewRow();
    view_.SetCaption(caption_.Text());
    view_.SelectName();
  } catch (...) {
    // A failed Save says nothing: the row stays as typed.
    view_.ShowMessage("");
    view_.FocusName();
  }
}

// master_ starts at the first table, so this has a valid table even when Show has not run.
void TMasterDetailLogic::Closing() { CancelEdits(MasterComponent(module_, *master_)); }

}  // namespace brask::contacts
