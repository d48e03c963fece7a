#include "app/shell/main_grid_widget.h"

namespace brask::shell {

TMainGridWidget::TMainGridWidget(TProgramState& state, const TFormFactory& forms, QWidget* parent)
    : QTableView(parent), state_(state), forms_(forms) {}

TMainGridWidget::~TMainGridWidget() = default;

void TMainGridWidget::SetModules(TdtaMod* mod, TdtaQry* qry) {
  mod_ = mod;
  qry_ = qry;
}

}  // namespace brask::shell
