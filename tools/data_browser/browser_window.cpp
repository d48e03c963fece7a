/*
 * Builds the browser window over one dataset and provides the password prompt its table may need.
 * The grid, the navigator, the form's editors and the record counter are all attached to the same
 * source_, which is bound to the dataset before any of them. BuildForm chooses an editor from each
 * field's data type, and the constructor names each widget after its field so that EditorOf can
 * find it later. Changes to the dataset reach the status line through TCountLink, which calls
 * UpdateCount.
 */
#include "tools/data_browser/browser_window.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>
#include <climits>
#include <map>

#include "platform/dataset/data_link.h"
#include "platform/dataset/field.h"
#include "ui/data_grid.h"
#include "ui/navigator_bar.h"
#include "ui/password_dialog.h"
#include "ui/qt_field_editors.h"

namespace brask::tools {

namespace {

// A form row per field, with the widget that fits its type; the widgets by
// field name.
std::map<std::string, QWidget*> BuildForm(QFormLayout* form, data::TDataSet& ds, data::TDataSource& source) {
  std::map<std::string, QWidget*> editors;
  for (int i = 0; i < ds.FieldCount(); ++i) {
    data::TField* f = ds.Fields(i);
    ui::TQtFieldEditor* binder = nullptr;
    QWidget* w = nullptr;
    switch (f->DataType()) {
      case data::ftMemo: {
        auto* e = new QPlainTextEdit;
        // A long memo scrolls inside its editor instead of pushing the other rows down.
        e->setMaximumHeight(90);
        binder = new ui::TPlainTextEditBinder(e);
        w = e;
        break;
      }
      case data::ftBoolean: {
        auto* e = new QCheckBox;
        binder = new ui::TCheckBoxBinder(e);
        w = e;
        break;
      }
      case data::ftDate:
      case data::ftDateTime: {
        auto* e = new QDateEdit;
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
        binder = new ui::TDateEditBinder(e);
        w = e;
        break;
      }
      case data::ftSmallint:
      case data::ftInteger:
      case data::ftWord:
      case data::ftAutoInc: {
        auto* e = new QSpinBox;
        // QSpinBox starts with a range of 0 to 99 and clamps what lies outside it, so without this
        // a stored 250 would show as 99.
        e->setRange(INT_MIN, INT_MAX);
        binder = new ui::TSpinBoxBinder(e);
        w = e;
        break;
      }
      // Strings and every type not listed above are edited as one line of text.
      default: {
        auto* e = new QLineEdit;
        binder = new ui::TLineEditBinder(e);
        w = e;
        break;
      }
    }
    binder->Binder().SetDataSource(&source);
    binder->Binder().SetDataField(f->FieldName());
    if (f->DataType() == data::ftAutoInc) {
      // The engine numbers the row: shown, never typed.
      binder->Binder().SetReadOnly(true);
      if (auto* box = qobject_cast<QSpinBox*>(w)) box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    }
    // The caption is the display name but the map key is the field name, so lookups don't depend
    // on how a field is labelled.
    form->addRow(QString::fromStdString(f->DisplayName() + ":"), w);
    editors[f->FieldName()] = w;
  }
  return editors;
}

}  // namespace

// Follows the dataset: every change of its records (posts, deletes,
// refreshes, opening and closing) recounts them.
class TBrowserWindow::TCountLink : public data::TDataLink {
 public:
  explicit TCountLink(TBrowserWindow& window) : window_(window) {}

 protected:
  void ActiveChanged() override { window_.UpdateCount(); }
  void DataSetChanged() override { window_.UpdateCount(); }
  // Moving to another record leaves the count as it is, so nothing is recounted.
  void DataSetScrolled(int) override {}

 private:
  TBrowserWindow& window_;
};

TBrowserWindow::TBrowserWindow(data::TDataSet& dataSet, ui::TMessageDialogs* dialogs, QWidget* parent)
    : QWidget(parent), data_set_(dataSet), source_(nullptr) {
  source_.SetDataSet(&data_set_);
  auto* layout = new QVBoxLayout(this);
  auto* nav = new ui::TNavigatorBar(dialogs);
  nav->SetDataSource(&source_);
  layout->addWidget(nav);
  auto* splitter = new QSplitter;
  grid_ = new ui::TDataGrid;
  grid_->SetDataSource(&source_);
  splitter->addWidget(grid_);
  auto* formHost = new QWidget;
  auto* formColumn = new QVBoxLayout(formHost);
  auto* form = new QFormLayout;
  formColumn->addLayout(form);
  // Takes up the spare height below the rows, keeping them at the top of a tall window.
  formColumn->addStretch(1);
  const std::map<std::string, QWidget*> editors = BuildForm(form, data_set_, source_);
  for (const auto& [name, widget] : editors) widget->setObjectName(QString::fromStdString(name));
  form_area_ = new QScrollArea;
  form_area_->setWidgetResizable(true);
  form_area_->setWidget(formHost);
  splitter->addWidget(form_area_);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  layout->addWidget(splitter, 1);
  status_ = new QLabel;
  layout->addWidget(status_);
  // The label exists before the link is attached, so a notification from here on has somewhere to
  // write. The direct call to UpdateCount then sets the first text without relying on one.
  count_link_ = std::make_unique<TCountLink>(*this);
  count_link_->SetDataSource(&source_);
  UpdateCount();
}

// Detaches the link while source_ and the label still exist, so no later dataset change calls into
// a half-destroyed window.
TBrowserWindow::~TBrowserWindow() { count_link_->SetDataSource(nullptr); }

QWidget* TBrowserWindow::EditorOf(const std::string& fieldName) const {
  return form_area_->widget()->findChild<QWidget*>(QString::fromStdString(fieldName));
}

QString TBrowserWindow::CountText(int records) {
  return records == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(records);
}

// A closed dataset gives an empty line, and RecordCount is asked only while it is active. The null
// check covers calls made before the constructor has created the label.
void TBrowserWindow::UpdateCount() {
  if (status_ == nullptr) return;
  status_->setText(data_set_.Active() ? CountText(data_set_.RecordCount()) : QString());
}

QString PasswordCaption(const std::string& table) {
  return QStringLiteral("Enter password for %1").arg(QString::fromStdString(table));
}

// Blocks in a modal dialog. Closing it any way other than by accepting it returns false.
bool AskTablePassword(components::TBRDBSession& session, const std::string& table) {
  ui::TBRDBPasswordDialog dialog(session);
  dialog.setWindowTitle(PasswordCaption(table));
  return dialog.exec() == QDialog::Accepted;
}

// The handler is stored in the session and runs after this function has returned, so it keeps its
// own copy of the table name. It replaces a handler set earlier, and a cancelled dialog sets
// doContinue to false.
void InstallTablePasswordPrompt(components::TBRDBSession& session, const std::string& table) {
  session.OnPassword = [&session, table](data::TObject*, bool& doContinue) {
    doContinue = AskTablePassword(session, table);
  };
}

}  // namespace brask::tools
