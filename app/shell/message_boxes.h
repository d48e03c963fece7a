// The program's message boxes behind a small interface: the rules ask for
// a box and get the button pressed; the windowed program installs real
// boxes, tests a recording fake.
#pragma once

#include <string>
#include <vector>

namespace brask::shell {

enum class TMessageIcon { Warning, Information, Question, Error };
enum class TMessageButton { Ok, Yes, No };

struct TMessageBoxRequest {
  std::string Text;
  std::string Caption;
  TMessageIcon Icon = TMessageIcon::Error;
  bool YesNo = false;  // Yes and No buttons, else one OK button
  TMessageButton Default = TMessageButton::Ok;
};

class TMessageBoxes {
 public:
  virtual ~TMessageBoxes() = default;
  // Shows a task-modal box kept above stay-on-top windows; the button
  // pressed (the default one when the box is closed otherwise).
  virtual TMessageButton Show(const TMessageBoxRequest& request) = 0;
};

// Records every box and answers from a queue of buttons (the box's default
// once the queue is empty).
class TRecordingMessageBoxes : public TMessageBoxes {
 public:
  TMessageButton Show(const TMessageBoxRequest& request) override;

  std::vector<TMessageBoxRequest> Shown;
  std::vector<TMessageButton> Answers;  // taken from the front
};

// The boxes ShowMessageByKind uses; nullptr (the start) answers every box
// with its default button without showing anything. The caller keeps
// boxes alive while installed.
void SetMessageBoxes(TMessageBoxes* boxes);
TMessageBoxes* InstalledMessageBoxes();

// kind (compared lower-cased) beginning with "warning": caption "Warning",
// OK; "info": "Information", OK; "confirm": "Confirm", Yes and No with No
// the default; anything else: "Error", OK.
TMessageBoxRequest MessageRequestByKind(const std::string& text, const std::string& kind);
TMessageButton ShowMessageByKind(const std::string& text, const std::string& kind);

// A "Confirm" question (question icon, Yes and No) whose default button is
// defaultButton (the forms' offers to add a value default to No, the
// contact form's company question to Yes); true for Yes.
bool AskConfirm(const std::string& text, TMessageButton defaultButton = TMessageButton::No);

}  // namespace brask::shell
