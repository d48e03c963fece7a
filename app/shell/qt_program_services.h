// The Qt implementations of the program's services (message boxes, file
// dialogs, the desktop for help), and TQtProgramServices, which the
// windowed program makes once at start to put all of them in force:
// - TMessageBoxes as Qt message boxes (the captions of
//   ShowMessageByKind, application-modal, above stay-on-top windows; Esc
//   and closing answer the default button);
// - the data layer's error boxes and the uncaught-exception box through
//   the same boxes (caption "Error");
// - TFileDialogs as Qt's file dialogs;
// - TDesktop as Qt's desktop services, with ProgramHelp() using it, and
//   F1 on a control with a help context (SetHelpContext, on the control or
//   one of its parents) asking ProgramHelp() for that topic;
// - the program-wide overwrite typing (Insert toggles it).
// Everything is put back as it was when the object goes.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

#include "app/shell/file_dialogs.h"
#include "app/shell/message_boxes.h"
#include "app/shell/use_html_help.h"
#include "ui/message_dialogs.h"

class QWidget;

namespace brask::ui {
class TOverwriteTyping;
class TUiApplicationHooks;
}  // namespace brask::ui

namespace brask::shell {

class TQtMessageBoxes : public TMessageBoxes {
 public:
  TMessageButton Show(const TMessageBoxRequest& request) override;
};

// The data layer's boxes through ShowMessageByKind.
class TShellMessageDialogs : public ui::TMessageDialogs {
 public:
  void ShowError(const std::string& text) override;
  bool Confirm(const std::string& text) override;
};

class TQtFileDialogs : public TFileDialogs {
 public:
  std::optional<std::string> Ask(const TFileDialogRequest& request) override;
  std::vector<std::string> AskMany(const TFileDialogRequest& request) override;
};

class TQtDesktop : public TDesktop {
 public:
  bool OpenUrl(const std::string& url) override;
  // The desktop's browser belongs to the desktop: nothing to close.
  void CloseHelp() override {}
};

// The help context F1 asks for on control and its children (0: none).
void SetHelpContext(QWidget* control, int64_t context);
int64_t HelpContext(const QWidget* control);

// Watches F1 for the whole application.
class THelpKeys : public QObject {
 public:
  explicit THelpKeys(QObject* parent = nullptr);
  ~THelpKeys() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

class TQtProgramServices {
 public:
  // REQUIRES: a QApplication exists.
  TQtProgramServices();
  ~TQtProgramServices();
  TQtProgramServices(const TQtProgramServices&) = delete;
  TQtProgramServices& operator=(const TQtProgramServices&) = delete;

 private:
  TQtMessageBoxes boxes_;
  TShellMessageDialogs dialogs_;
  TQtFileDialogs files_;
  TQtDesktop desktop_;
  TMessageBoxes* old_boxes_;
  TFileDialogs* old_files_;
  std::unique_ptr<ui::TUiApplicationHooks> hooks_;
  std::unique_ptr<ui::TOverwriteTyping> overwrite_;
  std::unique_ptr<THelpKeys> help_keys_;
};

}  // namespace brask::shell
