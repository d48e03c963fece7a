#include "app/shell/file_dialogs.h"

namespace brask::shell {

namespace {

TFileDialogs* g_dialogs = nullptr;

}  // namespace

std::optional<std::string> TRecordingFileDialogs::Ask(const TFileDialogRequest& request) {
  Asked.push_back(request);
  // A queued nullopt also means cancelled, but unlike an empty queue it uses up one answer.
  if (Answers.empty()) return std::nullopt;
  std::optional<std::string> answer = Answers.front();
  Answers.erase(Answers.begin());
  return answer;
}

std::vector<std::string> TRecordingFileDialogs::AskMany(const TFileDialogRequest& request) {
  Asked.push_back(request);
  if (ManyAnswers.empty()) return {};
  std::vector<std::string> answer = std::move(ManyAnswers.front());
  ManyAnswers.erase(ManyAnswers.begin());
  return answer;
}

void SetFileDialogs(TFileDialogs* dialogs) { g_dialogs = dialogs; }
TFileDialogs* InstalledFileDialogs() { return g_dialogs; }

std::optional<std::string> AskFileName(const TFileDialogRequest& request) {
  return g_dialogs ? g_dialogs->Ask(request) : std::nullopt;
}

std::vector<std::string> AskFileNames(const TFileDialogRequest& request) {
  return g_dialogs ? g_dialogs->AskMany(request) : std::vector<std::string>{};
}

}  // namespace brask::shell
