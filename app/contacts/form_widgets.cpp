/*
 * Builds and controls the data-bound widgets of the contact windows and turns grid keys into
 * actions. The New functions create a control under its parent and attach it to a data source and
 * field. The read-only functions later work through that same attachment, a binder child or the
 * drop-down's own logic, and not through the widget's own property.
 */
#include "app/contacts/form_widgets.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "app/shell/message_boxes.h"
#include "ui/lookup_combo_box.h"
#include "ui/qt_field_editors.h"

namespace brask::contacts {

bool HandleGridKey(QEvent* event, const std::function<void()>& change, const std::function<void()>& remove,
                   const std::function<void()>& escape) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // The keypad's Enter carries KeypadModifier, so that one is ignored. With Shift, Ctrl or Alt
  // held the key is not taken, and Shift+Delete does not remove a row.
  if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      ui::RunGuarded(change);
      return true;
    case Qt::Key_Delete:
      ui::RunGuarded(remove);
      return true;
    case Qt::Key_Escape:
      // Without an escape action the key is reported as not handled, which leaves it to the
      // window.
      if (!escape) return false;
      ui::RunGuarded(escape);
      return true;
    default:
      return false;
  }
}

QLineEdit* NewBoundEdit(QWidget* parent, const char* name, data::TDataSource* source, const char* field) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  // With no source the edit stays a plain one and field is not used, so it may be null.
  if (source != nullptr) {
    auto* binder = new ui::TLineEditBinder(edit);
    binder->Binder().SetDataSource(source);
    binder->Binder().SetDataField(field);
  }
  return edit;
}

QPlainTextEdit* NewBoundMemo(QWidget* parent, const char* name, data::TDataSource* source, const char* field) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(QString::fromLatin1(name));
  // Tab moves on to the next control instead of putting a tab character into the text.
  memo->setTabChangesFocus(true);
  auto* binder = new ui::TPlainTextEditBinder(memo);
  binder->Binder().SetDataSource(source);
  binder->Binder().SetDataField(field);
  return memo;
}

ui::TLookupComboBox* NewLookup(QWidget* parent, const char* name, data::TDataSource* source, const char* field,
                               data::TDataSource* list, const char* listField) {
  auto* box = new ui::TLookupComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  // The bound field stores the list row's record, while the user sees and picks listField.
  box->Logic().SetKeyField("record");
  box->Logic().SetListField(listField);
  box->Logic().SetListSource(list);
  // The list is set up in either case; without a source the box offers choices but writes to no
  // field.
  if (source != nullptr) {
    box->Logic().SetDataSource(source);
    box->Logic().SetDataField(field);
  }
  return box;
}

ui::TNotInListOffer AddOffer(const std::string& thing, std::function<void(const std::string&)> append,
                             bool yesIsDefault) {
  ui::TNotInListOffer offer;
  offer.Thing = thing;
  offer.YesIsDefault = yesIsDefault;
  // Translates the yes-or-no default into the button that the confirm box preselects.
  offer.Ask = [](const std::string& question, bool yesDefault) {
    return shell::AskConfirm(question, yesDefault ? shell::TMessageButton::Yes : shell::TMessageButton::No);
  };
  offer.Append = std::move(append);
  return offer;
}

void SetBoundReadOnly(QWidget* control, bool readOnly) {
  for (QObject* child : control->children()) {
    // The binder is found among the control's children, so it must have been created with the
    // control as its parent. A control without one is left unchanged.
    if (auto* editor = dynamic_cast<ui::TQtFieldEditor*>(child)) editor->Binder().SetReadOnly(readOnly);
  }
}

void SetLookupReadOnly(ui::TLookupComboBox* box, bool readOnly) {
  box->Logic().SetReadOnly(readOnly);
  // The empty style sheet brings the normal button back.
  box->setStyleSheet(readOnly ? QStringLiteral("QComboBox::drop-down { width: 0px; border: none; }") : QString());
}

}  // namespace brask::contacts
