// The rules of TfrmMaincols, "Select Columns For Main Window Display":
// the catalogue of the main grid's columns (qryMaincols over maincol) with
// the current user's columns (usercol) ticked, each row's title and title
// alignment editable, and Save replacing the user's rows.
//
// Show (first show only): usercol opened; CurrentUserRecord looked up by
// name when below 1; a user with a record and no rows gets the default
// rows; the catalogue opened and, for each of the user's rows in index
// order, the catalogue row of the same field (any case) takes its title
// and alignment and is ticked. A row of the user whose field the
// catalogue lacks is not shown (and goes at the next Save).
//
// An edit is posted into the catalogue's row at once, where the data
// module completes it: an empty title becomes the description, an
// alignment other than L, C or R becomes "L".
//
// Save: the user's rows deleted ("delete from usercol where
// userrecno=:nUserrecno"), then each ticked row of the catalogue, in the
// catalogue's own order whatever the grid shows, appended to usercol;
// ColumnsChanged set; with nothing ticked the warning "No columns were
// selected. The default columns will be used"; the form closes. Closing
// (Save or Cancel) closes usercol and the catalogue; Cancel changes
// nothing.
#pragma once

#include <string>
#include <vector>

namespace brask::shell {

class TdtaMod;
class TdtaQry;
struct TProgramState;

struct TMaincolRow {
  std::string Table;  // "Company" or "Contact"
  std::string Description;
  std::string Title;
  std::string Field;
  std::string Align;
  bool Selected = false;
  bool operator==(const TMaincolRow&) const = default;
};

class TMaincolsFormView {
 public:
  virtual ~TMaincolsFormView() = default;
  // The rows changed (all of them, or one after an edit).
  virtual void ShowRows() = 0;
  virtual void ShowRow(int row) = 0;
  virtual void BeginWait() = 0;
  virtual void EndWait() = 0;
  virtual void Close(bool saved) = 0;
};

class TMaincolsFormLogic {
 public:
  TMaincolsFormLogic(TdtaMod& mod, TdtaQry& qry, TProgramState& state, TMaincolsFormView& view)
      : mod_(mod), qry_(qry), state_(state), view_(view) {}

  void Show();
  // The catalogue's rows in its own order.
  const std::vector<TMaincolRow>& Rows() const { return rows_; }
  void SetTitle(int row, const std::string& title);
  // Shown and kept in capitals.
  void SetAlign(int row, const std::string& align);
  void SetSelected(int row, bool selected);
  void Save();
  void Cancel();
  // Save or Cancel: usercol and the catalogue closed (once).
  void Closing();

 private:
  template <class F>
  void EditRow(int row, F change);
  TMaincolRow ReadRow() const;

  TdtaMod& mod_;
  TdtaQry& qry_;
  TProgramState& state_;
  TMaincolsFormView& view_;
  std::vector<TMaincolRow> rows_;
  bool shown_ = false;
  bool closed_ = false;
};

}  // namespace brask::shell
