/*
 * Lets the user edit a template's JSON text and keeps file, report and editor in step. The
 * constructor builds the window, restores its settings and fills the editor; from then on the
 * editor document's modified flag tells whether there is anything to save. Save parses the text,
 * writes it, hands the parsed template to the report and clears the flag, in that order, and stops
 * at the first step that fails. Closing goes through reject, which may call Save and stays open
 * when that fails.
 */
#include "ui/report/report_designer.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/message_dialogs.h"
#include "ui/qt_message_dialogs.h"
#include "ui/report/format/report_template_parser.h"
#include "ui/report/report.h"

namespace brask::ui::report {

TReportDesigner::TReportDesigner(TReport& report, TMessageDialogs& dialogs, QWidget* parent)
    : QDialog(parent), report_(report), dialogs_(dialogs) {
  setObjectName(QStringLiteral("ppDesigner"));
  setWindowTitle(QStringLiteral("QUILM Brask Report Writer"));
  setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
  resize(760, 600);

  const QString file = QString::fromStdString(report.TemplateFileName);
  lblFile = new QLabel(file, this);
  lblFile->setObjectName(QStringLiteral("lblFile"));
  memTemplate = new QPlainTextEdit(this);
  memTemplate->setObjectName(QStringLiteral("memTemplate"));
  memTemplate->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  memTemplate->setLineWrapMode(QPlainTextEdit::NoWrap);
  cmdSave = new QToolButton(this);
  cmdSave->setObjectName(QStringLiteral("cmdSave"));
  cmdSave->setText(QStringLiteral("&Save"));
  cmdClose = new QToolButton(this);
  cmdClose->setObjectName(QStringLiteral("cmdClose"));
  cmdClose->setText(QStringLiteral("Close"));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(lblFile, 1);
  buttons->addWidget(cmdSave);
  buttons->addWidget(cmdClose);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(memTemplate, 1);
  connect(cmdSave, &QToolButton::clicked, this, [this] { Save(); });
  connect(cmdClose, &QToolButton::clicked, this, [this] { reject(); });

  QSettings settings(SettingsPath(), QSettings::IniFormat);
  const QByteArray geometry = settings.value(QStringLiteral("Designer/Geometry")).toByteArray();
  if (!geometry.isEmpty()) restoreGeometry(geometry);
  // The default of 0 lies outside the accepted range of 6 to 48, so with no stored size, or an
  // unusable one, the editor keeps the system's fixed font size.
  const double size = settings.value(QStringLiteral("Designer/FontSize"), 0.0).toDouble();
  if (size >= 6 && size <= 48) {
    QFont f = memTemplate->font();
    f.setPointSizeF(size);
    memTemplate->setFont(f);
  }

  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) {
    dialogs_.ShowError("Cannot read the file " + report.TemplateFileName + ": " + in.errorString().toStdString());
  } else if (in.size() > kMaxTemplateFileSize) {
    dialogs_.ShowError("The file " + report.TemplateFileName + " is too large for a report template");
  } else {
    memTemplate->setPlainText(QString::fromUtf8(in.readAll()));
  }
  // Filling the editor is no edit by the user, so the window starts out unmodified and closes
  // without a question.
  memTemplate->document()->setModified(false);
}

TReportDesigner::~TReportDesigner() = default;

QString TReportDesigner::SettingsPath() {
  return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/report_designer.ini");
}

bool TReportDesigner::Modified() const { return memTemplate->document()->isModified(); }

bool TReportDesigner::Save() {
  // These same bytes are parsed and then written, so what reaches the file is exactly what was
  // checked.
  const QByteArray bytes = memTemplate->toPlainText().toUtf8();
  TReportTemplate parsed;
  try {
    parsed = ParseReportTemplate(bytes, report_.TemplateFileName);
  } catch (const EReportTemplateError& e) {
    // Only text that is no JSON has such a place; for "offset 120" the seven characters of the
    // prefix are skipped and 120 is read. Other errors carry a path such as
    // "detail.elements[2].width", and the caret stays where it was.
    if (e.Where().rfind("offset ", 0) == 0) {
      // The offset counts bytes; the text is mostly ASCII, so this lands
      // at or near the fault.
      const int offset = std::atoi(e.Where().c_str() + 7);
      QTextCursor cursor = memTemplate->textCursor();
      // A character outside ASCII takes more bytes than positions in the text, so an offset near
      // the end can exceed the text's length; the clamp keeps the caret inside the document.
      cursor.setPosition(std::clamp(offset, 0, static_cast<int>(memTemplate->toPlainText().size())));
      memTemplate->setTextCursor(cursor);
    }
    dialogs_.ShowError(e.what());
    return false;
  }
  QSaveFile out(QString::fromStdString(report_.TemplateFileName));
  // The steps run left to right and stop at the first failure. QSaveFile replaces the old file
  // only in commit, so a failed open or a short write leaves it as it was.
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
    dialogs_.ShowError("Cannot write the file " + report_.TemplateFileName + ": " + out.errorString().toStdString());
    return false;
  }
  // Comes after the commit, so the report never takes on a template that failed to reach the file.
  report_.SetTemplate(std::move(parsed));
  memTemplate->document()->setModified(false);
  return true;
}

bool TReportDesigner::MayClose() {
  if (!Modified()) return true;
  // Answering no lets the window close and drops the changes; answering yes closes it only if Save
  // succeeds.
  if (!dialogs_.Confirm("The template " + report_.TemplateFileName + " has changed. Do you wish to save it?"))
    return true;
  return Save();
}

void TReportDesigner::SaveSettings() {
  const QString path = SettingsPath();
  // QSettings writes to this path, so its folder is made first for a user who has none yet.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSettings settings(path, QSettings::IniFormat);
  settings.setValue(QStringLiteral("Designer/Geometry"), saveGeometry());
  settings.setValue(QStringLiteral("Designer/FontSize"), memTemplate->font().pointSizeF());
}

void TReportDesigner::reject() {
  if (!MayClose()) return;
  SaveSettings();
  QDialog::reject();
}

void ShowReportDesigner(TReport& report, QWidget* parent) {
  TQtMessageDialogs dialogs;
  TReportDesigner designer(report, dialogs, parent);
  designer.exec();
}

}  // namespace brask::ui::report
