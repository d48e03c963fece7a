/*
 * Joins an editable combo box to a TLookupComboLogic, which holds the rows and decides what a text
 * means. Picks, Return and loss of focus go into the logic; its callbacks come back through
 * FillItems and ShowCurrent, which rewrite the box. Both set filling_ meanwhile, so that signals
 * caused by the rewriting are not taken for user input.
 */
#include "ui/lookup_combo_box.h"

#include <QCompleter>
#include <QFocusEvent>
#include <QLineEdit>

#include "ui/form_keys.h"
#include "ui/qt_field_editors.h"

namespace brask::ui {

TLookupComboBox::TLookupComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // Otherwise Return would add the typed text as an item, and the box's indexes would no longer be
  // the logic's row indexes.
  setInsertPolicy(QComboBox::NoInsert);
  if (completer() != nullptr) {
    completer()->setCaseSensitivity(Qt::CaseInsensitive);
    completer()->setCompletionMode(QCompleter::PopupCompletion);
  }
  logic_.OnNotInList = [this](const std::string& text, bool& accept) {
    emit notInList(QString::fromStdString(text), &accept);
  };
  logic_.OnItemsChanged = [this] { FillItems(); };
  logic_.OnCurrentChanged = [this] { ShowCurrent(); };
  logic_.OnReadOnlyChanged = [this] { lineEdit()->setReadOnly(logic_.ReadOnly()); };
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (filling_) return;
    RunGuarded([&] { logic_.ChooseItem(index); });
    ShowCurrent();
  });
  // Leaving the box commits its text (focusOutEvent), and so does Return
  // where no form moves the focus on. Qt's editingFinished is not used: it
  // stays silent when a refused text is left a second time unchanged.
  connect(lineEdit(), &QLineEdit::returnPressed, this, [this] {
    if (filling_) return;
    CommitText();
  });
  // The logic starts read-only and reports only changes, so the starting state is copied here.
  lineEdit()->setReadOnly(logic_.ReadOnly());
}

TLookupComboBox::~TLookupComboBox() {
  logic_.OnNotInList = nullptr;
  logic_.OnItemsChanged = nullptr;
  logic_.OnCurrentChanged = nullptr;
  logic_.OnReadOnlyChanged = nullptr;
}

TLookupComboLogic::TEntry TLookupComboBox::CommitText() {
  // Stays Refused when an exception ends the guarded call before it gives a result, so a failure
  // is handled like a refused text.
  TLookupComboLogic::TEntry entry = TLookupComboLogic::TEntry::Refused;
  const std::string text = currentText().toStdString();
  RunGuarded([&] { entry = logic_.TextEntered(text); });
  if (entry == TLookupComboLogic::TEntry::Refused) {
    if (!logic_.ReadOnly()) {
      setFocus();
      lineEdit()->selectAll();
    } else {
      ShowCurrent();
    }
  } else {
    ShowCurrent();
  }
  return entry;
}

void TLookupComboBox::SetNotInListOffer(TNotInListOffer offer) {
  connect(this, &TLookupComboBox::notInList, this, [offer = std::move(offer)](const QString& text, bool* accept) {
    *accept = false;
    RunGuarded([&] { AnswerNotInList(offer, text.toStdString(), *accept); });
  });
}

void TLookupComboBox::focusOutEvent(QFocusEvent* event) {
  QComboBox::focusOutEvent(event);
  const Qt::FocusReason reason = event->reason();
  // Opening the drop-down list or switching to another window does not count as leaving the box.
  if (filling_ || reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) return;
  // A refused text takes the focus back; the control the user was going
  // to is then neither entered nor left.
  TFocusHandlerScope scope;
  CommitText();
}

void TLookupComboBox::showPopup() {
  if (!logic_.ReadOnly()) QComboBox::showPopup();
}

void TLookupComboBox::FillItems() {
  filling_ = true;
  // clear() and setCurrentIndex(-1) empty the edit line, so the typed text is saved first and put
  // back last.
  const QString text = currentText();
  clear();
  QStringList texts;
  texts.reserve(logic_.ItemCount());
  for (int i = 0; i < logic_.ItemCount(); ++i) texts << QString::fromStdString(logic_.ItemText(i));
  addItems(texts);
  // Adding items to an empty combo box selects the first one, which nobody chose.
  setCurrentIndex(-1);
  setEditText(text);
  filling_ = false;
}

void TLookupComboBox::ShowCurrent() {
  filling_ = true;
  setCurrentIndex(logic_.CurrentItem());
  setEditText(QString::fromStdString(logic_.Text()));
  filling_ = false;
}

}  // namespace brask::ui
