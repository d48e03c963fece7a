// The file and folder choosers the forms open (export and import files,
// backup archives, report templates), behind a small interface: the
// windowed program installs Qt's dialogs (TQtFileDialogs), tests a
// recording fake that answers from a queue.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brask::shell {

enum class TFileDialogKind { Open, Save, Directory };

struct TFileDialogRequest {
  TFileDialogKind Kind = TFileDialogKind::Open;
  std::string Caption;
  // The folder shown first; empty: the working directory.
  std::string Directory;
  // The name proposed (Save) or selected (Open).
  std::string FileName;
  // Filters as "Text files (*.txt);;All files (*)".
  std::string Filter;
};

class TFileDialogs {
 public:
  virtual ~TFileDialogs() = default;
  // The path chosen, or none when the user cancelled.
  virtual std::optional<std::string> Ask(const TFileDialogRequest& request) = 0;
  // An open dialog where several files may be chosen (request.Kind is
  // Open): the paths chosen, none when the user cancelled. The base asks
  // for one.
  virtual std::vector<std::string> AskMany(const TFileDialogRequest& request) {
    std::optional<std::string> one = Ask(request);
    return one ? std::vector<std::string>{*one} : std::vector<std::string>{};
  }
};

// Records every request and answers from a queue taken from the front;
// an empty queue answers "cancelled".
class TRecordingFileDialogs : public TFileDialogs {
 public:
  std::optional<std::string> Ask(const TFileDialogRequest& request) override;
  // Records the request and answers from ManyAnswers (empty: cancelled).
  std::vector<std::string> AskMany(const TFileDialogRequest& request) override;

  std::vector<TFileDialogRequest> Asked;
  std::vector<std::optional<std::string>> Answers;
  std::vector<std::vector<std::string>> ManyAnswers;
};

// The dialogs AskFileName uses; nullptr (the start) answers "cancelled".
// The caller keeps the dialogs alive while installed.
void SetFileDialogs(TFileDialogs* dialogs);
TFileDialogs* InstalledFileDialogs();
std::optional<std::string> AskFileName(const TFileDialogRequest& request);
// Several files (AskMany); none installed answers none.
std::vector<std::string> AskFileNames(const TFileDialogRequest& request);

}  // namespace brask::shell
