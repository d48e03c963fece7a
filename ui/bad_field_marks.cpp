/*
 * Keeps the marked fields as a list of distinct pointers whose length is the count; fields are
 * matched by address. Marking updates the field's look first, then the list, and OnCountChanged
 * runs only when the list really changed.
 */
#include "ui/bad_field_marks.h"

#include <algorithm>

namespace brask::ui {

void TBadFieldMarks::MarkBad(TMarkedField& field, const std::string& message) {
  field.ShowBad(true);
  field.SetHint(message);
  // Colour and hint are already renewed here, so a second failure with another message replaces
  // the hint.
  if (IsBad(field)) return;
  bad_.push_back(&field);
  CountChanged();
}

void TBadFieldMarks::MarkGood(TMarkedField& field) {
  field.ShowBad(false);
  field.SetHint({});
  auto it = std::find(bad_.begin(), bad_.end(), &field);
  if (it == bad_.end()) return;
  bad_.erase(it);
  CountChanged();
}

bool TBadFieldMarks::Mark(TMarkedField& field, bool good, const std::string& message) {
  if (good) {
    MarkGood(field);
  } else {
    MarkBad(field, message);
  }
  return good;
}

void TBadFieldMarks::SetHintOnly(TMarkedField& field, bool good, const std::string& message) {
  field.SetHint(good ? std::string() : message);
}

bool TBadFieldMarks::IsBad(const TMarkedField& field) const {
  return std::find(bad_.begin(), bad_.end(), &field) != bad_.end();
}

void TBadFieldMarks::Clear() {
  if (bad_.empty()) return;
  std::vector<TMarkedField*> fields;
  // Emptied before the loop, so Count() is already 0 while the fields change; three marked fields
  // give one notification.
  fields.swap(bad_);
  for (TMarkedField* f : fields) {
    f->ShowBad(false);
    f->SetHint({});
  }
  CountChanged();
}

void TBadFieldMarks::Forget(const TMarkedField& field) {
  auto it = std::find(bad_.begin(), bad_.end(), &field);
  if (it == bad_.end()) return;
  bad_.erase(it);
  CountChanged();
}

void TBadFieldMarks::CountChanged() {
  if (OnCountChanged) OnCountChanged(Count());
}

}  // namespace brask::ui
