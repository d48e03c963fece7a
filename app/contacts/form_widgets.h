// Widget helpers the contact-management windows share: bound edits, the
// browse windows' grid keys, the offer to add a value typed into a
// drop-down, and read-only drop-downs without their buttons. The parts
// every window builds (buttons, labels, capitals, the hourglass) are the
// shell's (app/shell/form_parts.h).
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/form_parts.h"
#include "ui/not_in_list_offer.h"

class QEvent;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace brask::data {
class TDataSource;
}
namespace brask::ui {
class TLookupComboBox;
}

namespace brask::contacts {

using shell::MakeUpperCase;
using shell::NewButton;
using shell::NewLabel;
using shell::SetWaitCursor;

// A line edit named name; bound to field of source when source is given
// (its maximum length then follows the field).
QLineEdit* NewBoundEdit(QWidget* parent, const char* name, data::TDataSource* source = nullptr,
                        const char* field = nullptr);
QPlainTextEdit* NewBoundMemo(QWidget* parent, const char* name, data::TDataSource* source, const char* field);
// A look-up drop-down named name editing field of source by choosing a
// row of list (key "record", text "name").
ui::TLookupComboBox* NewLookup(QWidget* parent, const char* name, data::TDataSource* source, const char* field,
                               data::TDataSource* list, const char* listField = "name");
// Control named name bound to field of source through a binder of type
// Binder (which the control owns).
template <class Binder, class Widget>
Widget* BindControl(Widget* control, const char* name, data::TDataSource* source, const char* field) {
  control->setObjectName(QString::fromLatin1(name));
  auto* binder = new Binder(control);
  binder->Binder().SetDataSource(source);
  binder->Binder().SetDataField(field);
  return control;
}
// The browse windows' grid keys (no modifier but the keypad's): Enter
// runs change, Del runs remove and, when given, Esc runs escape, all
// guarded; true when event was one of them.
bool HandleGridKey(QEvent* event, const std::function<void()>& change, const std::function<void()>& remove,
                   const std::function<void()>& escape = {});
// The offer "<thing> not found. Do you wish to add?" through the
// program's "Confirm" box (No the default unless yesIsDefault), append
// adding the row.
ui::TNotInListOffer AddOffer(const std::string& thing, std::function<void(const std::string&)> append,
                             bool yesIsDefault = false);

// A bound control (edit, memo, check box, date) made read-only through
// its binder, so that a record change does not open it again.
void SetBoundReadOnly(QWidget* control, bool readOnly);

// Read-only drop-downs lose their button; editable ones get it back.
void SetLookupReadOnly(ui::TLookupComboBox* box, bool readOnly);

}  // namespace brask::contacts
