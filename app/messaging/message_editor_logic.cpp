/*
 * Edits one e-mail or SMS row: its fields are copied into the view, judged there as text and
 * written back to the table only on Save. Show has to come first, because it picks the table, the
 * field names and the mode that the later calls read. Leaving a field leads to Validate, whose
 * marks switch Save on and off, and SavePressed judges everything again before it posts. After a
 * save, add mode goes on with a fresh row while change mode closes. closed_ turns away late field
 * events, and finished_ lets Closing do its work once per Show.
 */
#include "app/messaging/message_editor_logic.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "app/messaging/row_moved_link.h"
#include "app/shell/common_routines.h"
#include "app/shell/dta_mod.h"
#include "app/shell/file_dialogs.h"
#include "app/shell/message_boxes.h"
#include "app/shell/program_state.h"
#include "components/brdb_table.h"
#include "platform/dataset/data_link.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/os/env.h"

namespace brask::messaging {

using components::TBRDBTable;
using C = TEmaildetView::TControl;

namespace {

// 64 MiB, 67108864 bytes; a file of exactly this size is still accepted.
constexpr size_t kMaxBodyFileBytes = 64u << 20;

std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Changes only the ASCII letters, so the bytes of multi-byte UTF-8 characters pass through intact.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Splits at line feeds and drops one carriage return before each. The result has at least one
// entry: empty text gives one empty line, and "a\n" gives "a" and an empty line, so callers must
// expect blanks.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// The length of the UTF-8 sequence at text[i], 0 when it is not one.
size_t SequenceLength(const std::string& text, size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  // The lead byte's top bits give the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives
  // 4. A continuation byte such as 0xA9 cannot start a sequence and gives 0.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// A file's text as UTF-8: kept when it is UTF-8, else read as Latin-1.
std::string AsUtf8(const std::string& bytes) {
  bool valid = true;
  // A bad sequence returns 0, so i stands still and the loop ends through valid.
  for (size_t i = 0; i < bytes.size() && valid;) {
    const size_t n = SequenceLength(bytes, i);
    valid = n != 0;
    i += n;
  }
  if (valid) return bytes;
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // Latin-1 codes equal the Unicode code points, so two bytes are enough: 0xE9 becomes 0xC3
      // 0xA9.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::string ReadBodyFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read the file " + path);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (size < 0 || static_cast<uint64_t>(size) > kMaxBodyFileBytes)
    throw std::runtime_error("The file " + path + " is too large for a message");
  in.seekg(0);
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), size);
  if (in.gcount() != size) throw std::runtime_error("Cannot read the file " + path);
  return AsUtf8(bytes);
}

bool AttachmentPresent(const std::string& name) {
  os::Env* env = os::Env::Default();
  return env->FileExists(env->ResolveName(name));
}

// Empty text clears the field instead of storing an empty string.
void SetFieldText(data::TField& field, const std::string& text) {
  if (text.empty()) {
    field.Clear();
  } else {
    field.SetAsString(text);
  }
}

}  // namespace

// Returns the first rule broken, in the order blank, unpaired delimiter, unknown code. "Hi ^name^"
// has two delimiters and none once the code is erased, so it passes; "Hi ^Name^" also pairs, but
// its delimiters survive the erasing and it is refused.
std::string MessageRule(const std::string& body) {
  if (Trimmed(body).empty()) return "Message cannot be blank";
  if (body.find('^') == std::string::npos) return {};
  if (std::count(body.begin(), body.end(), '^') % 2 != 0) return "Template delimiter is non-matching";
  std::string rest = body;
  // After an erase the following text slides down to at, so the search goes on from the same
  // position.
  for (const std::string code : {"^salutation^", "^shortname^", "^name^"})
    for (size_t at = rest.find(code); at != std::string::npos; at = rest.find(code, at)) rest.erase(at, code.size());
  if (rest.find('^') != std::string::npos) return "Template codes must be in lowercase and be valid";
  return {};
}

bool IsHtmlBody(const std::string& body) {
  // substr stops at the end of the text, so a "<" among the last few characters is compared as a
  // shorter piece and does not match.
  for (size_t at = body.find('<'); at != std::string::npos; at = body.find('<', at + 1))
    if (Upper(body.substr(at, 5)) == "<HTML") return true;
  return false;
}

// Counts the bytes that are not UTF-8 continuation bytes, one per character: 0xC3 0xA9 counts as
// 1.
int CharacterCount(const std::string& text) {
  int n = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string FirstCharacters(const std::string& text, int max) {
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // n goes up only at the first byte of a character, so the cut falls between characters. With
    // max 2, "a", 0xC3 0xA9, "b" is cut at index 3, where "b" would be the third character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == max) return text.substr(0, i);
  }
  return text;
}

TEmaildetLogic::TEmaildetLogic(TEmaildetView& view, shell::TdtaMod& module, shell::TProgramState& state)
    : view_(view),
      module_(module),
      state_(state),
      link_(std::make_unique<TRowMovedLink>([this] { RowMoved(); })) {
  // Save is enabled only while no field is marked bad.
  marks_.OnCountChanged = [this](int count) { view_.SetSaveEnabled(count == 0); };
}

// The link's callback captures this, so it is detached before the members are destroyed.
TEmaildetLogic::~TEmaildetLogic() { link_->SetDataSource(nullptr); }

TBRDBTable& TEmaildetLogic::Table() const { return sms_ ? *module_.tblSms : *module_.tblEmail; }
// The duplicate search moves through this table, which leaves the edited table on its row.
TBRDBTable& TEmaildetLogic::RefTable() const { return sms_ ? *module_.tblSmsref : *module_.tblEmailref; }

void TEmaildetLogic::Show(int tag) {
  // Covers 900010 to 900022. Set before anything else because Table and RefTable choose by it.
  sms_ = tag > 900009 && tag <= kSmsView;
  mode_ = tag == kEmailAdd || tag == kSmsAdd         ? TMode::Add
          : tag == kEmailChange || tag == kSmsChange ? TMode::Change
                                                     : TMode::Display;
  // SMS has no attachments field; code that uses that name must test sms_ first.
  fields_ = sms_ ? TFields{"smssubject", "smsmess", nullptr, "smsdate", "smslog"}
                 : TFields{"emailsubject", "emailmess", "emailfile", "emaildate", "emaillog"};
  closed_ = false;
  finished_ = false;
  marks_.Clear();
  view_.SetSaveEnabled(true);
  TBRDBTable& prefer = *module_.tblPrefer;
  prefer.Refresh();
  prefer.First();
  // Gives 0 for an empty preferences table or a null field, so the minimum wins: a stored width of
  // 500 opens at 643, one of 800 at 800.
  const auto stored = [&prefer](const char* name) {
    data::TField* f = prefer.FieldByName(name);
    return prefer.IsEmpty() || f->IsNull() ? 0 : f->AsInteger();
  };
  view_.SetClientSize({std::max(643, stored("messwidth")), std::max(449, stored("messheight"))});
  if (sms_) view_.ShowSmsLayout();
  TBRDBTable& table = Table();
  // The row is appended or put into edit before LoadRow, so that the controls show the new row
  // with its starting body.
  if (mode_ == TMode::Add) {
    AppendRow();
  } else if (mode_ == TMode::Change) {
    table.Edit();
  }
  LoadRow();
  static const char* const kWords[] = {"Adding", "Changing", "Displaying"};
  // kWords is indexed by the mode, so its order must follow TMode: Add, Change, Display.
  caption_ = std::make_unique<ui::TAddLoopCaption>(
      std::string(kWords[static_cast<int>(mode_)]) + " " + (sms_ ? "SMS" : "E-Mail") + " Message", mode_ == TMode::Add);
  view_.SetCaption(caption_->Text());
  view_.ShowTab(0);
  if (mode_ == TMode::Display) {
    const bool navigator = tag == kEmailDisplay || tag == kSmsDisplay;
    view_.ShowDisplayLayout(navigator);
    // Connected only when the navigator is shown, and after the first LoadRow; from here on each
    // row move reloads the controls through RowMoved.
    if (navigator) link_->SetDataSource(sms_ ? module_.dtsSms : module_.dtsEmail);
    return;
  }
  view_.ShowEditLayout();
  Validate(C::Subject);
  if (mode_ == TMode::Add) view_.SelectText(C::Subject);
  view_.Focus(C::Subject);
  // Gives the SMS counter its first value; the starting body of an added row shows "Cur. 12
  // chars." in green.
  MessageChanged();
}

// Leaves the table in insert state; the row is posted by SavePressed or dropped by Closing.
void TEmaildetLogic::AppendRow() {
  TBRDBTable& table = Table();
  table.Append();
  table.FieldByName(fields_.Message)->SetAsString("Some message");
}

void TEmaildetLogic::LoadRow() {
  TBRDBTable& table = Table();
  view_.SetText(C::Subject, table.FieldByName(fields_.Subject)->AsString());
  view_.SetText(C::Message, table.FieldByName(fields_.Message)->AsString());
  if (!sms_) view_.SetText(C::Attachments, table.FieldByName(fields_.Attachments)->AsString());
  view_.SetText(C::Date, table.FieldByName(fields_.Date)->DisplayText());
  view_.SetText(C::Log, table.FieldByName(fields_.Log)->AsString());
}

void TEmaildetLogic::RowMoved() {
  if (mode_ != TMode::Display || closed_) return;
  LoadRow();
  // Another e-mail brings the Details tab back, while for SMS the Log tab stays open.
  if (!sms_ && view_.Tab() == 1) view_.ShowTab(0);
}

void TEmaildetLogic::FieldEntered(C control) {
  if (closed_ || mode_ == TMode::Display) return;
  const bool clears = sms_ ? control == C::Message : control == C::Attachments;
  // Clearing the mark can enable Save before the field is judged again, which is why SavePressed
  // runs ValidateAll.
  if (clears) marks_.MarkGood(view_.Field(control));
}

void TEmaildetLogic::FieldLeft(C control) {
  if (!closed_ && mode_ != TMode::Display) Validate(control);
}

bool TEmaildetLogic::Validate(C control) {
  const std::string text = view_.Text(control);
  ui::TMarkedField& field = view_.Field(control);
  switch (control) {
    case C::Subject: {
      if (!marks_.Mark(field, !Trimmed(text).empty(),
                       std::string(sms_ ? "SMS" : "E-mail") + " subject cannot be blank"))
        return false;
      // Another unsent message with the very same subject.
      TBRDBTable& ref = RefTable();
      ref.Refresh();
      // The search needs the subject index; the previous one is put back on the normal path and on
      // an exception alike.
      const std::string index = ref.IndexName();
      ref.SetIndexName(fields_.Subject);
      data::TField* ownRecord = Table().FieldByName("record");
      // A new row may have no record number yet and then counts as 0.
      const int own = ownRecord->IsNull() ? 0 : ownRecord->AsInteger();
      bool duplicate = false;
      try {
        if (ref.FindKey({data::TVariant(text)})) {
          // The index keeps equal subjects together, so the walk ends at the first different one.
          // With own 17, row 17 is skipped, row 23 with a sent date is allowed, and row 31 without
          // one is a duplicate.
          for (; !ref.Eof() && ref.FieldByName(fields_.Subject)->AsString() == text; ref.Next())
            if (ref.FieldByName("record")->AsInteger() != own && ref.FieldByName(fields_.Date)->IsNull())
              duplicate = true;
        }
      } catch (...) {
        ref.SetIndexName(index);
        throw;
      }
      ref.SetIndexName(index);
      return marks_.Mark(field, !duplicate, std::string("Duplicate ") + (sms_ ? "SMS" : "e-mail") + " subject found");
    }
    case C::Message:
      return marks_.Mark(field, MessageRule(text).empty(), MessageRule(text));
    case C::Attachments: {
      if (sms_) return true;
      bool present = true;
      // Blank lines are passed over, so an empty list is good.
      for (const std::string& line : Lines(text)) {
        const std::string name = Trimmed(line);
        if (!name.empty() && !AttachmentPresent(name)) present = false;
      }
      return marks_.Mark(field, present, "Some files are not present");
    }
    default:
      return true;
  }
}

bool TEmaildetLogic::ValidateAll() {
  bool good = true;
  for (C c : {C::Subject, C::Message, C::Attachments}) {
    // Validate stands before good in the test so that later fields are still judged and marked
    // after the first failure; the focus goes to the first bad field only.
    if (!Validate(c) && good) {
      good = false;
      view_.Focus(c);
    }
  }
  return good;
}

void TEmaildetLogic::MessageChanged() {
  if (!sms_) return;
  const int n = CharacterCount(view_.Text(C::Message));
  // 149 is green, 150 to 159 maroon, 160 and above red.
  view_.SetCounter("Cur. " + std::to_string(n) + " chars.",
                   n >= kSmsMaxChars ? TEmaildetView::TColour::Red
                   : n >= 150        ? TEmaildetView::TColour::Maroon
                                     : TEmaildetView::TColour::Green);
}

void TEmaildetLogic::FilesPressed() {
  if (closed_ || mode_ == TMode::Display || sms_) return;
  shell::TFileDialogRequest request;
  request.Kind = shell::TFileDialogKind::Open;
  request.Caption = "Attachment(s)";
  request.Directory = state_.DataDir;
  const std::vector<std::string> chosen = shell::AskFileNames(request);
  if (chosen.empty()) return;
  std::string text = view_.Text(C::Attachments);
  for (const std::string& name : chosen) {
    if (text.find(name) != std::string::npos) continue;
    // Adds a line break only where one is lacking, so an empty list gets no blank first line.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += name;
  }
  view_.SetText(C::Attachments, text);
  // Judged here at once, without waiting for the field to be left.
  Validate(C::Attachments);
}

void TEmaildetLogic::ReplaceFromFilePressed() {
  if (closed_ || mode_ == TMode::Display) return;
  shell::TFileDialogRequest request;
  request.Kind = shell::TFileDialogKind::Open;
  request.Directory = state_.DataDir;
  request.Filter = sms_ ? "Text files (*.txt *.TXT)"
                        : "Text files (*.txt *.TXT);;HTM files (*.htm *.HTM);;HTML files (*.html *.HTML)";
  const std::optional<std::string> chosen = shell::AskFileName(request);
  if (!chosen) return;
  if (!shell::AskConfirm("Are you sure you want to replace the contents of this message with " + Upper(*chosen) +
                         "?"))
    return;
  os::Env* env = os::Env::Default();
  // A read failure throws before SetText, so the body on screen stays as it was.
  std::string text = ReadBodyFile(env->ResolveName(*chosen));
  if (sms_) text = FirstCharacters(text, kSmsMaxChars);
  view_.SetText(C::Message, text);
  MessageChanged();
  Validate(C::Message);
}

void TEmaildetLogic::NextPressed() {
  const int next = view_.Tab() == 0 ? 1 : 0;
  view_.ShowTab(next);
  TabChanged(next);
}

void TEmaildetLogic::TabChanged(int tab) { view_.Focus(tab == 0 ? C::Subject : C::Log); }

void TEmaildetLogic::SavePressed() {
  if (closed_ || mode_ == TMode::Display) return;
  if (!ValidateAll()) return;
  TBRDBTable& table = Table();
  try {
    // Fields can be assigned only in edit or insert state, so a row in neither is put into edit
    // first.
    if (table.State() != data::dsEdit && table.State() != data::dsInsert) table.Edit();
    const std::string body = view_.Text(C::Message);
    table.FieldByName(fields_.Subject)->SetAsString(view_.Text(C::Subject));
    SetFieldText(*table.FieldByName(fields_.Message), sms_ ? FirstCharacters(body, kSmsMaxChars) : body);
    if (!sms_) {
      SetFieldText(*table.FieldByName(fields_.Attachments), view_.Text(C::Attachments));
      table.FieldByName("html")->SetAsBoolean(IsHtmlBody(body));
    }
    shell::PostTable(table);
  } catch (...) {
    // The typed text stays in the controls and closed_ stays false, so Save can be pressed again
    // after a failure.
    view_.ShowTab(0);
    view_.Focus(C::Subject);
    throw;
  }
  if (mode_ == TMode::Change) {
    // Set before Close so that focus events during closing no longer validate. finished_ stays
    // false, which leaves Closing free to detach the link and store the size.
    closed_ = true;
    view_.Close(true);
    return;
  }
  caption_->Saved();
  view_.SetCaption(caption_->Text());
  // The old marks belong to the posted row; the new row's subject is judged afresh below.
  marks_.Clear();
  AppendRow();
  LoadRow();
  view_.ShowTab(0);
  Validate(C::Subject);
  view_.SelectText(C::Subject);
  view_.Focus(C::Subject);
  MessageChanged();
}

void TEmaildetLogic::CancelPressed() {
  if (closed_) return;
  // Runs before the window closes; if closing calls Closing again, finished_ makes that call do
  // nothing.
  Closing();
  view_.Close(false);
}

void TEmaildetLogic::Closing() {
  if (finished_) return;
  finished_ = true;
  closed_ = true;
  // Detached before Cancel, so cancelling the edit cannot call back into RowMoved.
  link_->SetDataSource(nullptr);
  TBRDBTable& table = Table();
  // After a successful post the table is in neither state, so saved data is not touched.
  if (table.State() == data::dsEdit || table.State() == data::dsInsert) table.Cancel();
  // The window's size for the next time; a preferences row another copy
  // holds is left alone (the size is a convenience, not data).
  const TEmaildetView::TSize client = view_.ClientSize();
  const TEmaildetView::TSize screen = view_.ScreenSize();
  TBRDBTable& prefer = *module_.tblPrefer;
  try {
    prefer.First();
    if (prefer.IsEmpty()) return;
    prefer.Edit();
    // The screen limit is applied last and wins. On a screen 1080 high, a client height of 1000 is
    // stored as 930 and one of 300 as 449.
    prefer.FieldByName("messheight")->SetAsInteger(std::min(screen.Height - 150, std::max(449, client.Height)));
    prefer.FieldByName("messwidth")->SetAsInteger(std::min(screen.Width - 100, std::max(643, client.Width)));
    shell::PostTable(prefer);
  } catch (const std::exception&) {
    // If Edit itself failed there is no pending change to cancel; if the post failed, the row is
    // released here.
    if (prefer.State() == data::dsEdit) prefer.Cancel();
  }
}

}  // namespace brask::messaging
