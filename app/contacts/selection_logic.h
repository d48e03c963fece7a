// The rules of the selection form (TfrmSeledata, "Select Contact Data For
// Export / Listing"): the companies (tblCompany) and the current
// company's contacts (tblContact, its detail), each with its selected
// flag.
//
// - Ticking a company gives all its contacts the company's new state in
//   one update ("update contact set selected=... where corecno=<record>",
//   the record a number the program formats) and posts the company's
//   flag; ticking a contact posts its flag only (its company keeps its
//   own).
// - Select All / Reset All set every company's and contact's flag with
//   the query's progress on the progress bar ("Updating Company Data...",
//   "Updating Contact Data..."); the status text comes back afterwards.
// - List (the reports form, contact list) and Export (TfrmExport): after
//   the form, also after a failure there, the companies are refreshed so
//   that flags it changed show.
#pragma once

#include <string>

namespace brask::shell {
class TdtaMod;
class TFormFactory;
}  // namespace brask::shell

namespace brask::contacts {

class TSelectionView {
 public:
  virtual ~TSelectionView() = default;
  virtual std::string StatusText() const = 0;
  virtual void SetStatus(const std::string& text) = 0;
  virtual void ProgressStep(int percent) = 0;
  virtual void ProcessEvents() = 0;
  virtual void SetBusy(bool busy) = 0;
  virtual void FocusCompanies() = 0;
  // The flags changed behind the grids' backs (a bulk update): read the
  // rows again.
  virtual void ReloadGrids() = 0;
};

class TSelectionLogic {
 public:
  TSelectionLogic(TSelectionView& view, shell::TdtaMod& module, const shell::TFormFactory& forms)
      : view_(view), module_(module), forms_(forms) {}

  void Show();
  // The current company's or contact's flag turned over.
  void ToggleCompany();
  void ToggleContact();
  void SelectAll() { SetAll(true); }
  void ResetAll() { SetAll(false); }
  void List();
  void Export();
  void Email();
  void Sms();

 private:
  void SetAll(bool selected);
  void ShowAndRefresh(const char* form, int tag);

  TSelectionView& view_;
  shell::TdtaMod& module_;
  const shell::TFormFactory& forms_;
};

}  // namespace brask::contacts
