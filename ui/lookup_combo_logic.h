// TLookupComboLogic: the rules of a look-up drop-down, without the widget.
//
// The drop-down edits one field of a data source's dataset (DataField, for
// example a record number such as "townrecno") by letting the user pick a
// row of a list dataset (ListSource): each row offers the text of its
// ListField and stands for the value of its KeyField. The list's rows are
// cached from a walk of the list dataset with its controls disabled, and
// reloaded when it opens, closes, changes its layout, or gains or loses
// records.
//
// - The text shown is the list text of the row whose key equals the
//   field's value; none (-1, empty text) when no row has it.
// - ChooseItem puts the edited dataset into edit state (AutoEdit), writes
//   the row's key into the field at once and moves the list dataset to
//   that row, so that code reading the list's current row sees the choice.
// - TextEntered handles a typed text when the user leaves the drop-down:
//   the row with that text (exactly, else ignoring case) is chosen; an
//   empty text clears the field; any other text is not in the list:
//   OnNotInList(text, accept) lets the program add it (to the list's
//   table) and accept, after which the list is read again and the text
//   chosen; a text still not found, or not accepted, is refused and the
//   field keeps its value (the widget keeps the text and the focus).
// - Read-only as a field binder: no active dataset or field, a read-only
//   field or dataset, or ReadOnly set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/data_link.h"
#include "platform/dataset/variant.h"
#include "ui/field_binder.h"

namespace brask::ui {

class TLookupComboLogic {
 public:
  enum class TEntry { Unchanged, Chosen, Cleared, Refused };

  TLookupComboLogic();
  ~TLookupComboLogic();
  TLookupComboLogic(const TLookupComboLogic&) = delete;
  TLookupComboLogic& operator=(const TLookupComboLogic&) = delete;

  TFieldBinder& Binder() { return binder_; }
  void SetDataSource(data::TDataSource* source) { binder_.SetDataSource(source); }
  void SetDataField(const std::string& name) { binder_.SetDataField(name); }
  void SetReadOnly(bool value) { binder_.SetReadOnly(value); }
  bool ReadOnly() const { return read_only_now_; }

  data::TDataSource* ListSource() const { return list_link_.DataSource(); }
  void SetListSource(data::TDataSource* source);
  const std::string& KeyField() const { return key_field_; }
  void SetKeyField(const std::string& name);
  const std::string& ListField() const { return list_field_; }
  void SetListField(const std::string& name);

  int ItemCount() const { return static_cast<int>(items_.size()); }
  const std::string& ItemText(int index) const { return items_[static_cast<size_t>(index)].text; }
  const data::TVariant& ItemKey(int index) const { return items_[static_cast<size_t>(index)].key; }
  // The row whose text is text (exactly, else ignoring case); -1 if none.
  int FindText(const std::string& text) const;
  // The row whose key equals the field's value; -1 when none.
  int CurrentItem() const { return current_; }
  std::string Text() const { return current_ >= 0 ? ItemText(current_) : std::string(); }

  // The user picked row index (-1: no row, the field becomes null).
  // Raises what editing or writing the field raises.
  void ChooseItem(int index);
  // The user left the drop-down with text typed into it.
  TEntry TextEntered(const std::string& text);
  // Reads the list again.
  void ReloadList();

  // The program may add text to the list and set accept.
  std::function<void(const std::string& text, bool& accept)> OnNotInList;
  // The widget side: the items changed; the shown row or text changed; the
  // read-only state changed.
  std::function<void()> OnItemsChanged, OnCurrentChanged, OnReadOnlyChanged;

 private:
  struct Item {
    std::string text;
    data::TVariant key;
    std::vector<uint8_t> bookmark;
  };
  class TListLink : public data::TDataLink {
   public:
    explicit TListLink(TLookupComboLogic& owner) : owner_(owner) {}

   protected:
    void ActiveChanged() override;
    void LayoutChanged() override;
    void DataSetChanged() override;

   private:
    TLookupComboLogic& owner_;
  };

  // The binder's view of this drop-down.
  class TEditorSide : public TFieldEditor {
   public:
    explicit TEditorSide(TLookupComboLogic& owner) : owner_(owner) {}
    void LoadFrom(data::TField*) override { owner_.UpdateCurrent(); }
    void StoreTo(data::TField* field) override { owner_.Store(field); }
    void SetReadOnly(bool readOnly) override { owner_.ReadOnlyNow(readOnly); }
    bool WritesAtOnce() const override { return true; }

   private:
    TLookupComboLogic& owner_;
  };

  void Store(data::TField* field);
  void ReadOnlyNow(bool readOnly);

  void LoadList();
  void ListChanged();
  void UpdateCurrent();

  TEditorSide editor_side_;
  TFieldBinder binder_;
  TListLink list_link_;
  std::string key_field_, list_field_;
  std::vector<Item> items_;
  int loaded_count_ = -1;
  int current_ = -1;
  int choosing_ = -1;  // the row being written (ChooseItem)
  bool loading_ = false;
  bool read_only_now_ = true;
};

}  // namespace brask::ui
