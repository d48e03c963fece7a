// The rules of "Manage Contact Data By Company" (TfrmConbrow): the
// companies over the contacts of the current one, each action behind its
// module code (companies 100101-100104, contacts 200101-200104, moving a
// contact 200115).
//
// - Company add, change, display open the company form (change and
//   display need a current company); contact add needs a current
//   company, change and display a current contact; moving needs a current
//   contact. After the company form the company look-up is refreshed
//   (also when it failed); after every action its grid has the focus.
// - Company delete: refused with "Company cannot be deleted because
//   either it or its contacts are in use" when its contacts have
//   meetings; else "Are you sure you want to delete this company's data
//   and all its contacts?"; Yes deletes the company and, in one script,
//   its contacts with their special occasions and group memberships.
// - Contact delete: refused with "Contact cannot be deleted because he
//   or she is in-use" (meetings or groups); else "Are you sure you want
//   to delete this contact?"; Yes deletes it and its special occasions.
// - Deletions set GridChanged.
#pragma once

#include <string>

namespace brask::shell {
class TdtaMod;
class TFormFactory;
struct TProgramState;
}  // namespace brask::shell

namespace brask::contacts {

class TCompanyBrowserView {
 public:
  enum class TGrid { Companies, Contacts };
  virtual ~TCompanyBrowserView() = default;
  virtual void FocusGrid(TGrid grid) = 0;
  virtual void SetBusy(bool busy) = 0;
};

class TCompanyBrowserLogic {
 public:
  TCompanyBrowserLogic(TCompanyBrowserView& view, shell::TdtaMod& module, shell::TProgramState& state,
                       const shell::TFormFactory& forms)
      : view_(view), module_(module), state_(state), forms_(forms) {}

  void Show();
  void CompanyAdd();
  void CompanyChange();
  void CompanyDisplay();
  void CompanyDelete();
  void ContactAdd();
  void ContactChange();
  void ContactDisplay();
  void ContactDelete();
  void MoveContact();

  // Whether the meetings of the company's contacts keep it.
  bool CompanyInUse(int company);

 private:
  using G = TCompanyBrowserView::TGrid;
  void CompanyForm(int code, int tag, bool needsRow);
  void ContactForm(int code, int tag);
  int Company();
  int Contact();

  TCompanyBrowserView& view_;
  shell::TdtaMod& module_;
  shell::TProgramState& state_;
  const shell::TFormFactory& forms_;
};

}  // namespace brask::contacts
