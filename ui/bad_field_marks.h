// TBadFieldMarks: a form's count of fields whose content is not
// acceptable, and the look that goes with it.
//
// Marking a field bad shows it yellow and makes the rule's message its
// hint; the field counts once however often it is marked. Marking it good
// gives it the window colour back, clears the hint and lowers the count
// (a field that was not marked changes nothing, so the count never goes
// below 0). The form's gated button (Save, Search, Start, OK) is enabled
// exactly while the count is 0: OnCountChanged tells the form after every
// change of the count.
//
// Hint-only rules (a field whose message must show without blocking Save)
// use SetHintOnly: the hint follows the rule, the colour and the count do
// not.
//
// The fields are reached through TMarkedField, which the Qt side
// (TQtMarkedField) or a test implements; the marks hold pointers to them,
// so a field must outlive the marks or be forgotten with Forget.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace brask::ui {

// The look of one field.
class TMarkedField {
 public:
  virtual ~TMarkedField() = default;
  // Yellow (true) or the window colour (false).
  virtual void ShowBad(bool bad) = 0;
  // The field's hint; empty clears it. Never the field's content.
  virtual void SetHint(const std::string& hint) = 0;
};

class TBadFieldMarks {
 public:
  TBadFieldMarks() = default;
  TBadFieldMarks(const TBadFieldMarks&) = delete;
  TBadFieldMarks& operator=(const TBadFieldMarks&) = delete;

  // Yellow, hint := message, counted once.
  void MarkBad(TMarkedField& field, const std::string& message = {});
  // Window colour, no hint, uncounted.
  void MarkGood(TMarkedField& field);
  // MarkGood when good, else MarkBad with message; answers good.
  bool Mark(TMarkedField& field, bool good, const std::string& message = {});
  // A hint-only rule: the hint is message while bad, empty while good;
  // neither the colour nor the count changes.
  void SetHintOnly(TMarkedField& field, bool good, const std::string& message);

  bool IsBad(const TMarkedField& field) const;
  int Count() const { return static_cast<int>(bad_.size()); }
  // Whether the gated button may be enabled.
  bool AllGood() const { return bad_.empty(); }

  // Every counted field back to good (window colour, no hint), count 0.
  void Clear();
  // Drops field from the count without touching it (a field going away).
  void Forget(const TMarkedField& field);

  // After every change of the count, with the new count.
  std::function<void(int count)> OnCountChanged;

 private:
  void CountChanged();

  std::vector<TMarkedField*> bad_;
};

}  // namespace brask::ui
