// TFieldBinder: the rules that tie one editing control to one field of a
// data source's dataset, without the control itself.
//
// The control is reached through TFieldEditor, which the widget side (or a
// test) implements:
// - a record change (scroll, post, cancel, another control's change of the
//   same field) loads the control from the field (LoadFrom);
// - the user's change of the control (UserChanged) puts the dataset into
//   edit state through the source (AutoEdit), marks the control modified,
//   and for controls whose every state is a whole value (check boxes,
//   dates, numbers, lists) writes the field at once; a control the dataset
//   cannot take the change from (not editable, AutoEdit off) is loaded
//   again, so the user's change is undone;
// - the dataset's request to write pending values (update-data: before a
//   post, or when the control is left, EditingFinished) stores the control
//   into the field (StoreTo); a value the field refuses raises and the
//   control keeps the text so the user can mend it;
// - the control is read-only whenever the field cannot be changed through
//   it: no active dataset, no such field, a read-only field, a dataset
//   that cannot be modified, or the binder itself set read-only.
#pragma once

#include <functional>
#include <string>

#include "platform/dataset/data_link.h"

namespace brask::data {
class TDataSource;
class TField;
}  // namespace brask::data

namespace brask::ui {

// The control side of a binder.
class TFieldEditor {
 public:
  virtual ~TFieldEditor() = default;
  // Shows field's value of the current record; nullptr: shows nothing.
  virtual void LoadFrom(data::TField* field) = 0;
  // Writes the control's value into field. Raises what the field raises.
  virtual void StoreTo(data::TField* field) = 0;
  virtual void SetReadOnly(bool readOnly) = 0;
  // True for controls whose every change is a whole value, written at once.
  virtual bool WritesAtOnce() const { return false; }
};

class TFieldBinder {
 public:
  // editor must outlive the binder (or be detached with SetEditor(nullptr)).
  explicit TFieldBinder(TFieldEditor* editor);
  ~TFieldBinder();
  TFieldBinder(const TFieldBinder&) = delete;
  TFieldBinder& operator=(const TFieldBinder&) = delete;

  void SetEditor(TFieldEditor* editor);
  data::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(data::TDataSource* source);
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(const std::string& name);
  data::TField* Field() const { return link_.Field(); }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);
  // Whether the control is read-only now (see above).
  bool EffectiveReadOnly() const;
  bool Modified() const { return link_.IsModified(); }

  // The user changed the control. Raises what starting the edit raises
  // (the control is then loaded again).
  void UserChanged();
  // The user left the control: pending text is written into the field.
  void EditingFinished();
  // The user dropped the change (Esc): the control shows the field again.
  void Reset();
  // Loads the control from the field now.
  void Load();

 private:
  void UpdateReadOnly();
  void Store();

  data::TFieldDataLink link_;
  TFieldEditor* editor_;
  bool read_only_ = false;
  bool loading_ = false;
  bool starting_edit_ = false;
};

}  // namespace brask::ui
