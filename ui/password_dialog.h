// TBRDBPasswordDialog: the window asking for table passwords when the
// engine opens an encrypted table that none of the session's passwords
// opens. Its rules (which buttons are enabled, what each does to the
// session) are TBRDBPasswordDialogLogic's; this class lays out the
// controls and binds them:
//   caption "Enter password", a fixed 275 x 131 client area, centred on
//   the screen; group box "Password" with the edit box (masked with "*",
//   focused first) and the buttons "&Add", "&Remove", "Re&move all";
//   "&OK" (default) and "Cancel" (Esc).
// ShowPasswordDialog shows it modally; true when closed with OK.
#pragma once

#include <QDialog>

#include "components/brdb_session.h"

class QLineEdit;
class QPushButton;

namespace brask::ui {

class TBRDBPasswordDialog : public QDialog {
 public:
  explicit TBRDBPasswordDialog(components::TBRDBSession& session, QWidget* parent = nullptr);

  QLineEdit* Edit() const { return edit_; }
  QPushButton* AddButton() const { return add_; }
  QPushButton* RemoveButton() const { return remove_; }
  QPushButton* RemoveAllButton() const { return remove_all_; }
  QPushButton* OKButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateButtons();

  components::TBRDBPasswordDialogLogic logic_;
  QLineEdit* edit_;
  QPushButton* add_;
  QPushButton* remove_;
  QPushButton* remove_all_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

bool ShowPasswordDialog(components::TBRDBSession& session);

}  // namespace brask::ui
