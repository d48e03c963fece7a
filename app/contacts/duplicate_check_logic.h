// The rules of "Perform Duplicate Checks" (TfrmSpamchek): the two lists
// kept in the preferences row (prefixspam: local parts to include;
// skipdomain: domains to exclude), the check (duplicate_check.h) run over
// every contact into spamchek, and the results form ("TfrmSpamfix").
//
// - Opening: spamchek opened; the lists filled from the preferences row,
//   each disabled until its "&Change" box is ticked; "&Results" enabled
//   when spamchek has rows.
// - Start: the form disabled but for "S&top", the hourglass, the status
//   "Preparing...", "Extracting data..." while the contacts are read (the
//   progress bar counts them), then the steps' own texts. The results
//   replace every earlier row of spamchek once they are all known, so a
//   stopped check, or one failing before it writes, leaves the earlier
//   results as they were. Afterwards, on every way out: the bar back to
//   0 of 100, the status "Completed" ("Stopped" after Stop), the form
//   enabled; a failure then propagates to the default handler. After a
//   check with results "&Results" is enabled and pressed.
// - Results: the results form shown; the status "Waiting To Process".
// - Closing: spamchek closed; a list whose text was changed is stored
//   into the preferences row.
#pragma once

#include <string>
#include <vector>

#include "app/contacts/duplicate_check.h"

namespace brask::shell {
class TdtaMod;
class TFormFactory;
}  // namespace brask::shell

namespace brask::contacts {

// The check form's module code.
inline constexpr int kDuplicateCheckModule = 200400;

class TDuplicateCheckView {
 public:
  enum class TList { Include, Exclude };
  virtual ~TDuplicateCheckView() = default;
  virtual void SetListText(TList list, const std::string& text) = 0;
  virtual void SetListEnabled(TList list, bool enabled) = 0;
  virtual void SetResultsEnabled(bool enabled) = 0;
  virtual void SetStatus(const std::string& text) = 0;
  // The form disabled (but for Stop, which shows) and the hourglass, or
  // all back.
  virtual void SetRunning(bool running) = 0;
  virtual void ProgressStart(int maximum) = 0;
  virtual void ProgressStep(int position) = 0;
  // Position 0, maximum 100.
  virtual void ProgressEnd() = 0;
  // Pending window events (the bar repaints, Stop can be pressed).
  virtual void ProcessEvents() = 0;
  virtual void FocusFirstChange() = 0;
};

// Every contact with a handphone or an e-mail, in the order of the
// contact table; progress(done, total) is called every few hundred rows.
std::vector<TCheckContact> ReadCheckContacts(const std::function<void(int, int)>& progress = {});
// spamchek := results (every earlier row deleted): on the table opened
// exclusively (module's component on it closed meanwhile) when no other
// copy of the program has it open, else shared in one transaction.
void WriteCheckResults(shell::TdtaMod& module, const std::vector<TCheckResult>& results);

class TDuplicateCheckLogic {
 public:
  using TList = TDuplicateCheckView::TList;
  TDuplicateCheckLogic(TDuplicateCheckView& view, shell::TdtaMod& module, const shell::TFormFactory& forms)
      : view_(view), module_(module), forms_(forms) {}

  void Show();
  void ChangeToggled(TList list, bool ticked);
  // A list left with its text: noted as modified when it differs from
  // what the preferences row holds.
  void ListLeft(TList list, const std::string& text);
  // The check with the lists' current texts.
  void StartPressed(const std::string& includeText, const std::string& excludeText);
  void StopPressed() { stop_ = true; }
  bool Running() const { return running_; }
  void ResultsPressed();
  void Closing(const std::string& includeText, const std::string& excludeText);

 private:
  bool HasResults();

  TDuplicateCheckView& view_;
  shell::TdtaMod& module_;
  const shell::TFormFactory& forms_;
  std::string stored_[2];
  bool modified_[2] = {false, false};
  bool running_ = false;
  bool stop_ = false;
};

}  // namespace brask::contacts
