// The rules of the message editor (TfrmEmaildet) for e-mail (table email)
// and SMS (table sms), on the table's current row, by operation code:
// 800010/900010 add, 800015/900015 change, anything else display
// (800020/900020 from the list with a navigator, 800022/900022 from the
// send job's View). SMS for codes 900010 to 900022.
//
// - Show: the client size from prefer (at least 449 x 643); SMS hides the
//   attachments and shows the counters; add appends a row whose body is
//   "Some message" and selects the subject, change edits the row, display
//   makes the edits read-only and shows "Close" (Save, Spell Check and
//   File(s) hidden; the navigator for 800020/900020). Caption: "Adding",
//   "Changing" or "Displaying", a blank, "E-Mail" or "SMS", " Message",
//   and in add mode " (Count: n)". Add and change judge the subject at
//   once and focus it.
// - Leaving a field (add and change): the subject must not be blank ("E-mail
//   subject cannot be blank", "SMS subject cannot be blank") and no other
//   unsent message may have it ("Duplicate e-mail subject found",
//   "Duplicate SMS subject found"; sent ones may share it); the body must
//   not be blank ("Message cannot be blank"), its "^" must pair ("Template
//   delimiter is non-matching") and only "^salutation^", "^shortname^" and
//   "^name^" may use them ("Template codes must be in lowercase and be
//   valid"); every attachment line must name a file ("Some files are not
//   present"; names are looked up without regard to case). Entering the
//   attachments (e-mail) or the body (SMS) clears its mark until it is
//   left.
// - File(s): the files chosen that the list lacks are appended, a line
//   each. F2 in the subject or body: a text (or, for e-mail, HTML) file,
//   then "Are you sure you want to replace the contents of this message
//   with <NAME>?" (No the default); Yes puts the file's text in the body.
// - SMS counter: "Cur. <n> chars." (characters, a line break counting
//   one) green below 150, maroon from 150, red from 160; an SMS body holds
//   at most 160 characters.
// - Save judges every field again, then for e-mail html := the body
//   contains "<html" in any case; the row is posted. Change closes; add
//   appends the next row ("Some message"), counts on and focuses the
//   subject. A failure is raised (shown) and the subject focused.
// - Closing however cancels a pending edit and stores the client size in
//   prefer (messheight/messwidth, each at least 449/643 and at most the
//   screen less 150/100).
#pragma once

#include <memory>
#include <string>

#include "ui/add_loop_caption.h"
#include "ui/bad_field_marks.h"

namespace brask::components {
class TBRDBTable;
}
namespace brask::shell {
class TdtaMod;
struct TProgramState;
}  // namespace brask::shell

namespace brask::messaging {

class TRowMovedLink;

// Operation codes of the message forms.
constexpr int kEmailManage = 800000, kEmailAddFrom = 800005, kEmailAdd = 800010, kEmailChange = 800015,
              kEmailDisplay = 800020, kEmailView = 800022, kEmailDelete = 800025, kEmailSend = 800030;
constexpr int kSmsManage = 900000, kSmsAddFrom = 900005, kSmsAdd = 900010, kSmsChange = 900015,
              kSmsDisplay = 900020, kSmsView = 900022, kSmsDelete = 900025, kSmsSend = 900030;

// The longest SMS body.
constexpr int kSmsMaxChars = 160;

// "" or the message for a body (see above).
std::string MessageRule(const std::string& body);
// Whether the body is HTML: "<html" in any case.
bool IsHtmlBody(const std::string& body);
// The number of characters (not bytes) of a UTF-8 text.
int CharacterCount(const std::string& text);
// The first max characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, int max);

class TEmaildetView {
 public:
  enum class TControl { Subject, Message, Attachments, Date, Log };
  enum class TColour { Green, Maroon, Red };
  struct TSize {
    int Width = 0;
    int Height = 0;
  };
  virtual ~TEmaildetView() = default;
  virtual ui::TMarkedField& Field(TControl control) = 0;
  virtual std::string Text(TControl control) const = 0;
  virtual void SetText(TControl control, const std::string& text) = 0;
  virtual void SelectText(TControl control) = 0;
  virtual void Focus(TControl control) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetSaveEnabled(bool enabled) = 0;
  // The SMS layout: no attachments, the counters shown, at most 160
  // characters.
  virtual void ShowSmsLayout() = 0;
  // Add and change: "&Message (F2):", the Log tab and Next hidden.
  virtual void ShowEditLayout() = 0;
  // Display: read-only edits, Save, Spell Check and File(s) hidden, Next
  // in Save's place, "Close" focused; the navigator when asked.
  virtual void ShowDisplayLayout(bool navigator) = 0;
  virtual void SetCounter(const std::string& text, TColour colour) = 0;
  virtual int Tab() const = 0;  // 0 Details, 1 Log
  virtual void ShowTab(int tab) = 0;
  virtual TSize ClientSize() const = 0;
  virtual void SetClientSize(TSize size) = 0;
  virtual TSize ScreenSize() const = 0;
  virtual void Close(bool saved) = 0;
};

class TEmaildetLogic {
 public:
  using TControl = TEmaildetView::TControl;
  enum class TMode { Add, Change, Display };

  TEmaildetLogic(TEmaildetView& view, shell::TdtaMod& module, shell::TProgramState& state);
  ~TEmaildetLogic();

  void Show(int tag);
  void FieldEntered(TControl control);
  void FieldLeft(TControl control);
  void MessageChanged();
  void FilesPressed();
  // F2 in the subject or the body.
  void ReplaceFromFilePressed();
  void NextPressed();
  void TabChanged(int tab);
  void SavePressed();
  void CancelPressed();
  void Closing();

  bool Sms() const { return sms_; }
  TMode Mode() const { return mode_; }
  const ui::TBadFieldMarks& Marks() const { return marks_; }

 private:
  struct TFields {
    const char *Subject, *Message, *Attachments, *Date, *Log;
  };
  components::TBRDBTable& Table() const;
  components::TBRDBTable& RefTable() const;
  bool Validate(TControl control);
  bool ValidateAll();
  void LoadRow();
  void AppendRow();
  void RowMoved();

  TEmaildetView& view_;
  shell::TdtaMod& module_;
  shell::TProgramState& state_;
  ui::TBadFieldMarks marks_;
  std::unique_ptr<ui::TAddLoopCaption> caption_;
  std::unique_ptr<TRowMovedLink> link_;
  TMode mode_ = TMode::Display;
  TFields fields_{};
  bool sms_ = false;
  bool closed_ = false;
  bool finished_ = false;  // Closing ran
};

}  // namespace brask::messaging
