// TMainGridWidget: the main window's company and contact grid (grdGrid).
#pragma once

#include <QTableView>
#include <functional>
#include <string>

#include "app/shell/main_window_logic.h"

namespace brask::shell {

class TdtaMod;
class TdtaQry;
class TFormFactory;
struct TProgramState;

class TMainGridWidget : public QTableView, public TMainGrid {
 public:
  TMainGridWidget(TProgramState& state, const TFormFactory& forms, QWidget* parent = nullptr);
  ~TMainGridWidget() override;

  void SetModules(TdtaMod* mod, TdtaQry* qry);
  // Told the row count whenever it is shown.
  std::function<void(int count)> OnCountChanged;

  // TMainGrid.
  void Prepare() override {}
  void Load() override {}
  void StoreLayout() override {}
  bool QueryActive() const override { return false; }
  std::string ScratchName() const override { return {}; }
  void ReRun() override {}
  void Refresh(bool) override {}
  void RebuildColumns() override {}
  void ResetScript() override {}
  void AddCompany() override {}
  void ShowCompany(int) override {}
  void AddContact() override {}
  void ShowContact(int) override {}
  void DeleteContact(bool) override {}
  void FocusGrid() override { setFocus(); }

 private:
  TProgramState& state_;
  const TFormFactory& forms_;
  TdtaMod* mod_ = nullptr;
  TdtaQry* qry_ = nullptr;
};

}  // namespace brask::shell
