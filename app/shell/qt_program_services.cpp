/*
 * Puts Qt behind the program's message box, file dialog and help interfaces for as long as one
 * TQtProgramServices object lives. Its constructor remembers the installed boxes and file dialogs
 * and puts its own in their place; the destructor reverses this. Requests arrive as plain structs
 * and come back as a button, a path or nothing. F1 takes another path: an application-wide event
 * filter looks up a context number stored on the widgets and passes it to ProgramHelp().
 */
#include "app/shell/qt_program_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "ui/overwrite_typing.h"
#include "ui/ui_application_hooks.h"

namespace brask::shell {

namespace {

const char kHelpContextProperty[] = "braskHelpContext";

QMessageBox::Icon QtIcon(TMessageIcon icon) {
  switch (icon) {
    case TMessageIcon::Warning:
      return QMessageBox::Warning;
    case TMessageIcon::Information:
      return QMessageBox::Information;
    case TMessageIcon::Question:
      return QMessageBox::Question;
    case TMessageIcon::Error:
      break;
  }
  return QMessageBox::Critical;
}

}  // namespace

TMessageButton TQtMessageBoxes::Show(const TMessageBoxRequest& request) {
  QMessageBox box(QtIcon(request.Icon), QString::fromStdString(request.Caption), QString::fromStdString(request.Text),
                  QMessageBox::NoButton, QApplication::activeWindow());
  box.setWindowModality(Qt::ApplicationModal);
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  box.setTextFormat(Qt::PlainText);
  QPushButton* yes = nullptr;
  QPushButton* no = nullptr;
  QPushButton* ok = nullptr;
  QPushButton* byDefault = nullptr;
  if (request.YesNo) {
    yes = box.addButton(QMessageBox::Yes);
    no = box.addButton(QMessageBox::No);
    // A Default other than Yes selects No, so a Yes/No request that names Ok still gets a default
    // button.
    byDefault = request.Default == TMessageButton::Yes ? yes : no;
  } else {
    ok = box.addButton(QMessageBox::Ok);
    byDefault = ok;
  }
  box.setDefaultButton(byDefault);
  box.setEscapeButton(byDefault);
  box.exec();
  const QAbstractButton* clicked = box.clickedButton();
  // Without this, a null clicked in an Ok box would equal the null yes pointer and be answered as
  // Yes.
  if (clicked == nullptr) clicked = byDefault;
  if (clicked == yes) return TMessageButton::Yes;
  if (clicked == no) return TMessageButton::No;
  return TMessageButton::Ok;
}

void TShellMessageDialogs::ShowError(const std::string& text) { ShowMessageByKind(text, "error"); }

bool TShellMessageDialogs::Confirm(const std::string& text) { return AskConfirm(text); }

std::optional<std::string> TQtFileDialogs::Ask(const TFileDialogRequest& request) {
  const QString caption = QString::fromStdString(request.Caption);
  QString start = QString::fromStdString(request.Directory);
  // Directory "C:/Data" with FileName "a.dat" starts the dialog at "C:/Data/a.dat". With no folder
  // the name stands alone, since a leading slash would point at the root.
  if (!request.FileName.empty()) {
    start = start.isEmpty() ? QString::fromStdString(request.FileName)
                            : start + QLatin1Char('/') + QString::fromStdString(request.FileName);
  }
  const QString filter = QString::fromStdString(request.Filter);
  QWidget* parent = QApplication::activeWindow();
  QString chosen;
  switch (request.Kind) {
    case TFileDialogKind::Open:
      chosen = QFileDialog::getOpenFileName(parent, caption, start, filter);
      break;
    case TFileDialogKind::Save:
      chosen = QFileDialog::getSaveFileName(parent, caption, start, filter);
      break;
    case TFileDialogKind::Directory:
      chosen = QFileDialog::getExistingDirectory(parent, caption, start);
      break;
  }
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

std::vector<std::string> TQtFileDialogs::AskMany(const TFileDialogRequest& request) {
  const QStringList chosen =
      QFileDialog::getOpenFileNames(QApplication::activeWindow(), QString::fromStdString(request.Caption),
                                    QString::fromStdString(request.Directory), QString::fromStdString(request.Filter));
  std::vector<std::string> out;
  for (const QString& name : chosen) out.push_back(name.toStdString());
  return out;
}

bool TQtDesktop::OpenUrl(const std::string& url) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

void SetHelpContext(QWidget* control, int64_t context) {
  control->setProperty(kHelpContextProperty, static_cast<qlonglong>(context));
}

int64_t HelpContext(const QWidget* control) {
  for (const QWidget* w = control; w != nullptr; w = w->parentWidget()) {
    // An unset property reads as 0, so the search moves on to the parent: a button without a
    // context inside a panel set to 120 gives 120.
    const qlonglong context = w->property(kHelpContextProperty).toLongLong();
    if (context != 0) return context;
  }
  return 0;
}

THelpKeys::THelpKeys(QObject* parent) : QObject(parent) { qApp->installEventFilter(this); }

THelpKeys::~THelpKeys() {
  // qApp is null once the application object has gone, and then there is nothing to detach from.
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

bool THelpKeys::eventFilter(QObject* watched, QEvent* event) {
  // Returning false lets the event travel on to its widget. True ends it here, which happens for
  // an unmodified F1 once a context has been found.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier) return false;
  const int64_t context = HelpContext(static_cast<QWidget*>(watched));
  if (context == 0) return false;
  ProgramHelp().OnHelpHandler(kHelpContext, context);
  key->accept();
  return true;
}

// The initializers read the installed pointers before the body replaces them. hooks_ is given
// dialogs_, which the class declares earlier, so it is already built.
TQtProgramServices::TQtProgramServices()
    : old_boxes_(InstalledMessageBoxes()),
      old_files_(InstalledFileDialogs()),
      hooks_(std::make_unique<ui::TUiApplicationHooks>(dialogs_)),
      overwrite_(std::make_unique<ui::TOverwriteTyping>()),
      help_keys_(std::make_unique<THelpKeys>()) {
  SetMessageBoxes(&boxes_);
  SetFileDialogs(&files_);
  ProgramHelp().SetDesktop(&desktop_);
}

// The helpers go in the reverse of their creation order, hooks_ while dialogs_ still exists, and
// the installed pointers are replaced before the members they point to are destroyed.
TQtProgramServices::~TQtProgramServices() {
  ProgramHelp().SetDesktop(nullptr);
  help_keys_.reset();
  overwrite_.reset();
  hooks_.reset();
  SetFileDialogs(old_files_);
  SetMessageBoxes(old_boxes_);
}

}  // namespace brask::shell
