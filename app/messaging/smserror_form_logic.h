// The rules of the gateway error-code form (TfrmSmserrd, "SMS Gateway
// Error Codes") over the current row of the details form's working copy
// (qrySmsgate's result rows; nothing reaches smserror before the gateway
// is saved).
//
// - Show (tag 900200 add, else change): add appends a working row with
//   record := the provisional number (-1 on each opening, then one up for
//   each further row of that opening), smsgaterecno := the gateway's
//   record, "New Code" and "New Description"; change edits the current
//   working row. The edits are loaded from the row. Caption "Adding" or
//   "Changing" + " SMS Gateway Error Data", with " (Count: n)" in add
//   mode. The code is focused.
// - Leaving a field: "Error code cannot be blank", "Error description
//   cannot be blank" (marked).
// - Save judges both again, writes both edits into the row and posts it.
//   Change closes; add stays open for the next row (count up, a new
//   working row, the edits refilled and selected). A failure is raised
//   and the code focused.
// - Closing however cancels a pending edit of the working row.
#pragma once

#include <memory>
#include <string>

#include "ui/add_loop_caption.h"
#include "ui/bad_field_marks.h"

namespace brask::shell {
class TdtaMod;
class TdtaQry;
}  // namespace brask::shell

namespace brask::messaging {

class TSmserrdView {
 public:
  enum class TControl { Code, Description };
  virtual ~TSmserrdView() = default;
  virtual ui::TMarkedField& Field(TControl control) = 0;
  virtual std::string Text(TControl control) const = 0;
  virtual void SetText(TControl control, const std::string& text) = 0;
  virtual void SelectText(TControl control) = 0;
  virtual void Focus(TControl control) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetSaveEnabled(bool enabled) = 0;
  virtual void Close(bool saved) = 0;
};

class TSmserrdLogic {
 public:
  using TControl = TSmserrdView::TControl;

  TSmserrdLogic(TSmserrdView& view, shell::TdtaMod& module, shell::TdtaQry& queries);

  void Show(int tag);
  void FieldLeft(TControl control);
  void SavePressed();
  void CancelPressed();
  void Closing();

  const ui::TBadFieldMarks& Marks() const { return marks_; }

 private:
  bool Validate(TControl control);
  void NewRow();
  void Load();

  TSmserrdView& view_;
  shell::TdtaMod& module_;
  shell::TdtaQry& queries_;
  ui::TBadFieldMarks marks_;
  std::unique_ptr<ui::TAddLoopCaption> caption_;
  bool adding_ = false;
  bool closed_ = false;
  int provisional_ = -1;
};

}  // namespace brask::messaging
