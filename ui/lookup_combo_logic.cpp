/*
 * Caches the list dataset as rows of text, key and bookmark, and tracks which row matches the
 * edited field. List events arrive through TListLink and lead to ReloadList, which refills items_
 * and has the binder load again, so that current_ is worked out against the new rows. A choice
 * runs the other way: ChooseItem leaves the index in choosing_, and the binder calls back into
 * Store, which writes that row's key. loading_ marks this class's own moves of the list dataset,
 * which its link must not answer with another load.
 */
#include "ui/lookup_combo_logic.h"

#include "platform/dataset/application_hooks.h"
#include "platform/dataset/data_set.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/field.h"
#include "platform/os/locale_ids.h"
#include "platform/os/locale_text.h"

namespace brask::ui {

using data::TDataSet;
using data::TField;

TLookupComboLogic::TLookupComboLogic() : editor_side_(*this), binder_(nullptr), list_link_(*this) {
  // Attached only now because the editor's callbacks use items_, current_ and read_only_now_,
  // which are declared after binder_ and so built after it.
  binder_.SetEditor(&editor_side_);
}

TLookupComboLogic::~TLookupComboLogic() {
  // The callbacks go first, so that detaching the list and the editor below cannot reach a widget
  // that is itself being destroyed.
  OnNotInList = nullptr;
  OnItemsChanged = nullptr;
  OnCurrentChanged = nullptr;
  OnReadOnlyChanged = nullptr;
  list_link_.SetDataSource(nullptr);
  binder_.SetEditor(nullptr);
}

void TLookupComboLogic::SetListSource(data::TDataSource* source) {
  list_link_.SetDataSource(source);
  ReloadList();
}

void TLookupComboLogic::SetKeyField(const std::string& name) {
  key_field_ = name;
  ReloadList();
}

void TLookupComboLogic::SetListField(const std::string& name) {
  list_field_ = name;
  ReloadList();
}

void TLookupComboLogic::ReloadList() {
  LoadList();
  binder_.Load();
}

// A failure is kept until the end: controls are enabled again, loading_ is cleared and the widget
// hears of the rows read so far before it is rethrown. loaded_count_ is then still -1, so the next
// dataset change tries the load again.
void TLookupComboLogic::LoadList() {
  items_.clear();
  loaded_count_ = -1;
  TDataSet* ds = list_link_.DataSet();
  std::exception_ptr failure;
  if (list_link_.Active() && ds != nullptr && !key_field_.empty() && !list_field_.empty() &&
      ds->State() == data::dsBrowse) {
    loading_ = true;
    ds->DisableControls();
    try {
      TField* key = ds->FieldByName(key_field_);
      TField* text = ds->FieldByName(list_field_);
      const data::TBookmark here = ds->GetBookmark();
      ds->First();
      while (!ds->Eof()) {
        items_.push_back(Item{text->DisplayText(), key->Value(), ds->GetBookmark()});
        ds->Next();
      }
      if (!here.empty()) {
        try {
          // The record may be gone by now; the first one then serves as the position.
          ds->GotoBookmark(here);
        } catch (...) {
          ds->First();
        }
      } else {
        ds->First();
      }
      loaded_count_ = ds->RecordCount();
    } catch (...) {
      failure = std::current_exception();
    }
    // loading_ is still set here, so data or layout changes reported on enabling do not start a
    // second walk.
    try {
      ds->EnableControls();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    loading_ = false;
  }
  if (OnItemsChanged) OnItemsChanged();
  if (failure) std::rethrow_exception(failure);
}

void TLookupComboLogic::ListChanged() {
  if (loading_) return;
  TDataSet* ds = list_link_.DataSet();
  if (ds == nullptr || ds->State() != data::dsBrowse) return;
  // With 12 rows loaded, a posted insert makes 13 and reloads; a scroll or an edited record leaves
  // 12 and keeps the cache.
  if (ds->RecordCount() == loaded_count_) return;
  try {
    ReloadList();
  } catch (...) {
    data::HandleException(nullptr);
  }
}

int TLookupComboLogic::FindText(const std::string& text) const {
  // The exact pass runs over the whole list first: with rows "ABO" and "Abo", typing "Abo" finds
  // row 1, not row 0. Among equal texts the first row wins.
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].text == text) return static_cast<int>(i);
  const uint32_t locale = os::UserDefaultLocale();
  for (size_t i = 0; i < items_.size(); ++i) {
    if (os::CollateUtf8(locale, items_[i].text, text, os::CollationStrength::IgnoreCaseKeepAccents) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

void TLookupComboLogic::UpdateCurrent() {
  int found = -1;
  TField* field = binder_.Field();
  if (field != nullptr && list_link_.Active() && !field->IsNull()) {
    const data::TVariant value = field->Value();
    const std::string valueText = value.AsString();
    for (size_t i = 0; i < items_.size(); ++i) {
      const data::TVariant& key = items_[i].key;
      if (key.IsNull()) continue;
      // Compared as text, so key and field may be of different types as long as they read the
      // same.
      if (key.AsString() == valueText) {
        found = static_cast<int>(i);
        break;
      }
    }
  }
  current_ = found;
  // Called even when the row is the same, which lets the widget replace a text typed over it.
  if (OnCurrentChanged) OnCurrentChanged();
}

void TLookupComboLogic::Store(TField* field) {
  if (choosing_ < 0) {
    field->Clear();
  } else {
    field->SetValue(items_[static_cast<size_t>(choosing_)].key);
  }
}

void TLookupComboLogic::ReadOnlyNow(bool readOnly) {
  if (readOnly == read_only_now_) return;
  read_only_now_ = readOnly;
  if (OnReadOnlyChanged) OnReadOnlyChanged();
}

void TLookupComboLogic::ChooseItem(int index) {
  if (index >= ItemCount()) return;
  if (index < 0) index = -1;
  choosing_ = index;
  try {
    binder_.UserChanged();
  } catch (...) {
    // choosing_ is meaningful only during UserChanged, so it is reset on both ways out.
    choosing_ = -1;
    throw;
  }
  choosing_ = -1;
  UpdateCurrent();
  // The list follows the choice, for code that reads its current row.
  TDataSet* list = list_link_.DataSet();
  if (index >= 0 && list != nullptr && list_link_.Active() && list->State() == data::dsBrowse) {
    // A reload during this move could clear items_ while its bookmark is still in use.
    loading_ = true;
    try {
      list->GotoBookmark(items_[static_cast<size_t>(index)].bookmark);
    } catch (...) {
      loading_ = false;
      throw;
    }
    loading_ = false;
  }
}

TLookupComboLogic::TEntry TLookupComboLogic::TextEntered(const std::string& text) {
  // Tested before the read-only check, so leaving an untouched read-only box is not a refusal. It
  // also keeps the current row when an earlier row has the same text, which FindText would return
  // instead.
  if (current_ >= 0 && ItemText(current_) == text) return TEntry::Unchanged;
  if (text.empty()) {
    TField* f = binder_.Field();
    if (f == nullptr || binder_.EffectiveReadOnly()) return TEntry::Refused;
    if (f->IsNull()) return TEntry::Unchanged;
    ChooseItem(-1);
    return TEntry::Cleared;
  }
  if (binder_.EffectiveReadOnly()) return TEntry::Refused;
  int found = FindText(text);
  if (found < 0) {
    bool accept = false;
    if (OnNotInList) OnNotInList(text, accept);
    if (!accept) return TEntry::Refused;
    // Not ReloadList, which would also have the binder load and could replace the typed text
    // before it is looked up.
    LoadList();  // the handler may have added the row without the list seeing it
    found = FindText(text);
    if (found < 0) return TEntry::Refused;
  }
  ChooseItem(found);
  return TEntry::Chosen;
}

// --- List link ----------------------------------------------------------------------

void TLookupComboLogic::TListLink::ActiveChanged() {
  try {
    owner_.ReloadList();
  } catch (...) {
    data::HandleException(nullptr);
  }
}

void TLookupComboLogic::TListLink::LayoutChanged() {
  if (owner_.loading_) return;
  ActiveChanged();
}

void TLookupComboLogic::TListLink::DataSetChanged() { owner_.ListChanged(); }

}  // namespace brask::ui
