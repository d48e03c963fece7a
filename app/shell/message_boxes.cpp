/*
 * Turns a text and a kind word into a box request and hands it to the installed TMessageBoxes.
 * MessageRequestByKind does the mapping for both ShowMessageByKind and AskConfirm, and g_boxes is
 * the one piece of shared state. Without installed boxes the request's own default button is the
 * answer.
 */
#include "app/shell/message_boxes.h"

namespace brask::shell {

namespace {

// Borrowed, not owned: nothing here deletes it.
TMessageBoxes* g_boxes = nullptr;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

TMessageButton TRecordingMessageBoxes::Show(const TMessageBoxRequest& request) {
  Shown.push_back(request);
  // The request is recorded first, so Shown also holds boxes answered by their default.
  if (Answers.empty()) return request.Default;
  const TMessageButton answer = Answers.front();
  Answers.erase(Answers.begin());
  return answer;
}

void SetMessageBoxes(TMessageBoxes* boxes) { g_boxes = boxes; }
TMessageBoxes* InstalledMessageBoxes() { return g_boxes; }

// Only the beginning of kind counts: "Information" becomes "information" and matches "info", while
// an empty kind falls through to "Error".
TMessageBoxRequest MessageRequestByKind(const std::string& text, const std::string& kind) {
  std::string lower = kind;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  TMessageBoxRequest r;
  r.Text = text;
  if (StartsWith(lower, "warning")) {
    r.Caption = "Warning";
    r.Icon = TMessageIcon::Warning;
  } else if (StartsWith(lower, "info")) {
    r.Caption = "Information";
    r.Icon = TMessageIcon::Information;
  } else if (StartsWith(lower, "confirm")) {
    r.Caption = "Confirm";
    r.Icon = TMessageIcon::Question;
    r.YesNo = true;
    r.Default = TMessageButton::No;
  } else {
    r.Caption = "Error";
    r.Icon = TMessageIcon::Error;
  }
  return r;
}

TMessageButton ShowMessageByKind(const std::string& text, const std::string& kind) {
  const TMessageBoxRequest request = MessageRequestByKind(text, kind);
  return g_boxes ? g_boxes->Show(request) : request.Default;
}

bool AskConfirm(const std::string& text, TMessageButton defaultButton) {
  TMessageBoxRequest request = MessageRequestByKind(text, "confirm");
  // Anything but Yes becomes No, since a Yes/No box has no Ok button to default to.
  request.Default = defaultButton == TMessageButton::Yes ? TMessageButton::Yes : TMessageButton::No;
  return (g_boxes ? g_boxes->Show(request) : request.Default) == TMessageButton::Yes;
}

}  // namespace brask::shell
