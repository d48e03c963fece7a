// The rules of the SMS gateway details (TfrmSmsgated, "SMS Gateway
// Details") over the current row of tblSmsgate, with the gateway's error
// codes edited in a working copy (qrySmsgate's result rows) that reaches
// smserror only when the gateway is saved.
//
// - Show (tag 900105 add, 900110 change, else display): add appends a row
//   (table defaults), change edits the current one, display makes every
//   edit read-only, disables the error buttons, shows the navigator and
//   hides Save ("Close" in place of "Cancel", focused). The edits are
//   loaded from the row (the code in upper case, the repeated password
//   from the password), the working copy opened for the row's record.
//   Caption: "Adding"/"Changing"/"Displaying" + " SMS Gateway Data", in
//   add mode with " (Count: 1)". Add and change judge the repeated
//   password at once and focus the code (add selects code and name).
// - Leaving a field (add and change): blank code, name, server name, user
//   id, password and the two send URLs are marked ("<Field> cannot be
//   blank"); a code another gateway has is "Duplicate code found"; the
//   repeated password must not be blank ("Verification password cannot be
//   blank") and must equal the password ("Passwords do not match"); a
//   negative cost is "Cost cannot be negative" (read tolerantly: bad text
//   counts as 0); an empty space character becomes "%20".
// - The URL edits' hint, while not flagged, is their whole text with any
//   password in it hidden.
// - Error codes: Add opens "TfrmSmserrd" with 900200; Change (900205) and
//   Delete act on a working row whose record is above 0; Delete asks
//   "Are you sure you want to delete this SMS gateway error code?" and
//   removes the working row.
// - Save judges every field again (a click may come before a field it
//   leaves is judged), then: code := the code edit (upper case); add takes
//   the next record number ("Unable to obtain next record number" when
//   there is none, and nothing is saved); the row is posted; the
//   gateway's error rows are replaced by the working rows that have a
//   code, a repeated code keeping its first description. Change closes;
//   add stays open for the next gateway: " (Count : n)", a new row, the
//   repeated password cleared, the working copy reopened, code and name
//   selected. A failure is raised (shown) and the code focused; the form
//   stays open.
// - Cancel and every other way of closing discard the row's edit and the
//   working copy.
// - Display: moving with the navigator reloads the edits and the working
//   copy for the new row.
#pragma once

#include <memory>
#include <string>

#include "ui/add_loop_caption.h"
#include "ui/bad_field_marks.h"

namespace brask::shell {
class TdtaMod;
class TdtaQry;
class TFormFactory;
}  // namespace brask::shell

namespace brask::messaging {

class TRowMovedLink;

// text with the passwords a URL may carry hidden ("****"): the password
// of user:password@host, the value of a query parameter whose name holds
// "pass", "pwd", "secret", "token" or "key" (a placeholder such as
// "[smsuserpass]" stays), and password itself wherever it occurs.
std::string HideUrlCredentials(const std::string& text, const std::string& password);

class TSmsgatedView {
 public:
  enum class TControl {
    Code,
    Name,
    Server,
    UserId,
    Password,
    Password2,
    Alias,
    Cost,
    SpaceSep,
    GetCredit,
    SendWithAlias,
    SendWithoutAlias,
  };
  virtual ~TSmsgatedView() = default;
  virtual ui::TMarkedField& Field(TControl control) = 0;
  virtual std::string Text(TControl control) const = 0;
  virtual void SetText(TControl control, const std::string& text) = 0;
  virtual void SelectText(TControl control) = 0;
  virtual void Focus(TControl control) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetSaveEnabled(bool enabled) = 0;
  // Read-only edits, error buttons off, navigator shown, Save hidden,
  // "Close" for Cancel and focused, the note on bold fields hidden.
  virtual void ShowDisplayMode() = 0;
  virtual void Close(bool saved) = 0;
};

class TSmsgatedLogic {
 public:
  using TControl = TSmsgatedView::TControl;
  enum class TMode { Add, Change, Display };

  // forms: the registry holding "TfrmSmserrd".
  TSmsgatedLogic(TSmsgatedView& view, shell::TdtaMod& module, shell::TdtaQry& queries,
                 const shell::TFormFactory& forms);
  ~TSmsgatedLogic();

  void Show(int tag);
  void FieldLeft(TControl control);
  void ErrorAddPressed();
  void ErrorChangePressed();
  void ErrorDeletePressed();
  // Whether the error grid's Enter and double-click may run Change.
  bool ErrorButtonsEnabled() const { return mode_ != TMode::Display; }
  void SavePressed();
  void CancelPressed();
  void Closing();

  TMode Mode() const { return mode_; }
  const ui::TBadFieldMarks& Marks() const { return marks_; }

 private:
  bool Validate(TControl control);
  bool ValidateAll();
  void LoadRow();
  void OpenWorkingCopy();
  int RowRecord() const;
  int WorkingRecord() const;
  void UrlHint(TControl control);
  void StoreRow();
  void WriteErrorCodes(int record);
  void RowMoved();

  TSmsgatedView& view_;
  shell::TdtaMod& module_;
  shell::TdtaQry& queries_;
  const shell::TFormFactory& forms_;
  ui::TBadFieldMarks marks_;
  std::unique_ptr<ui::TAddLoopCaption> caption_;
  std::unique_ptr<TRowMovedLink> link_;
  TMode mode_ = TMode::Display;
  bool closed_ = false;
};

}  // namespace brask::messaging
