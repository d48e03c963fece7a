// The rules of the main window's company and contact grid, without any
// widget.
//
// Its data are a copy: the grid script (GridScript) copies the join of
// companies and contacts into a scratch table with SELECT INTO and shows
// the scratch table through the live query qryContacts; a re-run replaces
// the copy, a deleted contact leaves the copy alone. A row is known across
// re-runs by its key cRecord ("a<company>b<contact>").
//
// The 29 columns of the view take their fields, captions and header
// alignments from the user's rows of usercol, or, once the program has
// ended for that user, from the layout file "cfgcol" + user name without
// blanks + ".ini" (order, widths, visibility under [MainWindow]; captions
// and alignments still from usercol).
//
// Row commands: change and display of the current row's company
// (100102/100103) and contact (200102/200103), adding a company (100101)
// or a contact of the current row's company (200101), and deleting the
// current row's contact (200110; the side panel checks 200104 first),
// which removes the contact and its special occasions and the grid's row
// only (the count drops without a re-run).
#pragma once

#include <string>
#include <vector>

#include "app/shell/main_window_logic.h"

namespace brask::components {
class TBRDBQuery;
class TBRDBTable;
}  // namespace brask::components

namespace brask::shell {

class TdtaMod;
class TFormFactory;
class TIniFile;
struct TProgramState;

constexpr int kGridColumnCount = 29;
constexpr const char* kGridLayoutView = "MainWindow";
constexpr const char* kNoContactMessage =
    "No contact associated with company. Please add from \"Maintain Contact Data By Company\" module.";

struct TGridColumn {
  std::string FieldName;  // empty: the column shows nothing
  std::string Caption;
  char Align = 'L';  // header alignment: 'L', 'C' or 'R'
  int Width = 0;     // 0: the view's own
  bool Visible = false;
  int Position = 0;  // place among the columns, 0 first
  bool operator==(const TGridColumn&) const = default;
};

// The two statements of the grid query, with the scratch table's name.
std::string GridScript(const std::string& scratchName);
// The result columns of the script, in order.
const std::vector<std::string>& GridResultFields();
bool IsGridField(const std::string& name);
// "L" left, "C" centred, anything else right.
char HeaderAlignment(const std::string& fldalign);
// "cfgcol" + the user name without blanks + ".ini"; a character that could
// leave the folder or end the name ("/", "\", control characters, and a
// leading ".") becomes "_".
std::string GridLayoutFileName(const std::string& userName);
// The layout under view: per column "Column<i>.Field", ".Caption",
// ".Width", ".Visible", ".Position".
void StoreGridLayout(TIniFile& ini, const std::string& view, const std::vector<TGridColumn>& columns);
// Restores what the file holds for each of the columns (creating and
// deleting none); a field that is no result column, or positions that are
// no ordering of the columns, are left out. False when the view is missing.
bool RestoreGridLayout(const TIniFile& ini, const std::string& view, std::vector<TGridColumn>& columns);

// The grid's widget as the rules see it.
class TMainGridView {
 public:
  virtual ~TMainGridView() = default;
  // Status panel 1.
  virtual void SetCountText(const std::string& text) = 0;
  // Around the first load: the grid hidden and its updates suspended, then
  // shown and focused.
  virtual void BeginLoad() = 0;
  virtual void EndLoad() = 0;
  // The columns (Columns()) changed: show them.
  virtual void ColumnsChanged() = 0;
  // Widths and positions as the user left them, into columns.
  virtual void ReadColumnLayout(std::vector<TGridColumn>& columns) = 0;
  virtual int TopRow() const = 0;
  virtual void SetTopRow(int row) = 0;
  // The first row and the first shown column.
  virtual void FocusFirstCell() = 0;
  virtual void FocusGrid() = 0;
  virtual void BeginWait() = 0;
  virtual void EndWait() = 0;
};

class TMainGridLogic : public TMainGrid {
 public:
  TMainGridLogic(TProgramState& state, const TFormFactory& forms, TMainGridView& view, std::string dataDir = ".");
  ~TMainGridLogic() override;

  void SetModules(TdtaMod* mod) { mod_ = mod; }
  const std::vector<TGridColumn>& Columns() const { return columns_; }
  const std::string& Script() const { return script_; }
  // How often the script ran (tests count re-runs).
  int ScriptRuns() const { return script_runs_; }

  // TMainGrid.
  void Prepare() override;
  void Load() override;
  void StoreLayout() override;
  bool QueryActive() const override;
  std::string ScratchName() const override { return scratch_; }
  void ReRun() override;
  void Refresh(bool withMessage) override;
  void RebuildColumns() override;
  void ResetScript() override;
  void AddCompany() override;
  void ShowCompany(int tag) override;
  void AddContact() override;
  void ShowContact(int tag) override;
  void DeleteContact(bool fromPanel) override;
  void FocusGrid() override;

  void ShowCount();

 private:
  components::TBRDBQuery& Query() const;
  void RunScript();
  void SetColumnsAtStart();
  void RebuildColumnsFor(int userRecord);
  void AfterCompanyForm();
  int CurrentInt(const char* field) const;
  std::string CurrentText(const char* field) const;
  void Locate(const char* field, const std::string& text);
  void Locate(const char* field, int value);
  void DeleteOccasions(int contact);

  TProgramState& state_;
  const TFormFactory& forms_;
  TMainGridView& view_;
  std::string dir_;
  TdtaMod* mod_ = nullptr;
  std::string scratch_;
  std::string script_;
  std::vector<TGridColumn> columns_;
  int script_runs_ = 0;
  bool loaded_ = false;
};

}  // namespace brask::shell
