// The rules of "Manage Data For Meetings" (TfrmVisitbrow): the meetings
// (tblVisit) in a grid of "Date Scheduled" and "Contact Name".
//
// - "&Add" (300010) needs a contact in the current company (tblContact);
//   "&Change" (300015) and "&Display" (300020) a current meeting whose
//   record is above 0. The module is checked and the detail form
//   ("TfrmVisitdet") shown with the code as its tag.
// - "De&lete" (300025): a current meeting, the module and Yes to "Are you
//   sure you want to delete this meeting data?"; deleted under the
//   hourglass.
// The grid has the focus after each action.
#pragma once

namespace brask::data {
class TDataSource;
}
namespace brask::shell {
class TdtaMod;
class TFormFactory;
}  // namespace brask::shell

namespace brask::contacts {

// The meeting operations, which are their module codes too.
inline constexpr int kMeetingAdd = 300010;
inline constexpr int kMeetingChange = 300015;
inline constexpr int kMeetingDisplay = 300020;
inline constexpr int kMeetingDelete = 300025;

class TMeetingBrowserView {
 public:
  virtual ~TMeetingBrowserView() = default;
  virtual void ShowTable(data::TDataSource* source) = 0;
  virtual void FocusGrid() = 0;
  virtual void SetBusy(bool busy) = 0;
};

class TMeetingBrowserLogic {
 public:
  TMeetingBrowserLogic(TMeetingBrowserView& view, shell::TdtaMod& module, const shell::TFormFactory& forms)
      : view_(view), module_(module), forms_(forms) {}

  void Show();
  void AddPressed() { Open(kMeetingAdd); }
  void ChangePressed() { Open(kMeetingChange); }
  void DisplayPressed() { Open(kMeetingDisplay); }
  void DeletePressed();

 private:
  void Open(int code);

  TMeetingBrowserView& view_;
  shell::TdtaMod& module_;
  const shell::TFormFactory& forms_;
};

}  // namespace brask::contacts
