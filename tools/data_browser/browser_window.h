// The data browser's window: a navigator over one dataset, a grid of its
// records and, beside it, a form of its fields in a scroll area (a table
// of fifty fields keeps every field reachable), with a line under them
// that counts the records as the table changes. An AutoInc field is shown
// but never edited (the engine numbers the row).
//
// AskTablePassword is the browser's password prompt: the session's
// dialog, captioned with the table it is for.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "components/brdb_session.h"
#include "platform/dataset/data_set.h"
#include "platform/dataset/data_source.h"

class QLabel;
class QScrollArea;

namespace brask::ui {
class TDataGrid;
class TMessageDialogs;
class TQtFieldEditor;
}  // namespace brask::ui

namespace brask::tools {

class TBrowserWindow : public QWidget {
 public:
  // REQUIRES: dataSet is open and outlives the window.
  TBrowserWindow(data::TDataSet& dataSet, ui::TMessageDialogs* dialogs, QWidget* parent = nullptr);
  ~TBrowserWindow() override;

  ui::TDataGrid* Grid() const { return grid_; }
  QScrollArea* FormArea() const { return form_area_; }
  QLabel* Status() const { return status_; }
  // The editor widget of a field of the form; nullptr when there is none.
  QWidget* EditorOf(const std::string& fieldName) const;
  // "N records" as the dataset counts them now.
  static QString CountText(int records);

 private:
  class TCountLink;
  void UpdateCount();

  data::TDataSet& data_set_;
  data::TDataSource source_;
  std::unique_ptr<TCountLink> count_link_;
  ui::TDataGrid* grid_ = nullptr;
  QScrollArea* form_area_ = nullptr;
  QLabel* status_ = nullptr;
};

// Shows the session's password dialog for the table; true when it was
// closed with OK (the session then holds what was added).
bool AskTablePassword(components::TBRDBSession& session, const std::string& table);
// Makes AskTablePassword the session's prompt while table is opened.
void InstallTablePasswordPrompt(components::TBRDBSession& session, const std::string& table);
// The caption of that dialog.
QString PasswordCaption(const std::string& table);

}  // namespace brask::tools
