// TLookupComboBox: an editable drop-down over TLookupComboLogic. Its items
// are the list's texts, its text the chosen row's; picking an item
// chooses the row; leaving it (or Return) hands the text to the logic,
// which may ask the program through notInList. A refused text stays in
// the box, selected, and the box keeps the focus; leaving it again asks
// again.
#pragma once

#include <QComboBox>

#include "ui/lookup_combo_logic.h"
#include "ui/not_in_list_offer.h"

namespace brask::ui {

class TLookupComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TLookupComboBox(QWidget* parent = nullptr);
  ~TLookupComboBox() override;

  TLookupComboLogic& Logic() { return logic_; }
  // Hands a typed text to the logic (what leaving the box does).
  TLookupComboLogic::TEntry CommitText();
  // A read-only box does not drop down.
  void showPopup() override;
  // Answers notInList with offer (not_in_list_offer.h) from now on.
  void SetNotInListOffer(TNotInListOffer offer);

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 signals:
  // The text is in no row of the list; a handler may add it to the list's
  // table and set *accept.
  void notInList(const QString& text, bool* accept);

 private:
  void FillItems();
  void ShowCurrent();

  TLookupComboLogic logic_;
  bool filling_ = false;
};

}  // namespace brask::ui
