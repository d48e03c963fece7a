// The contact-management windows in a form registry. Each is registered
// under its window class name and under its short unit name, so the main
// window may open it by either:
//   "TfrmConbrow" / "conbrow"    companies and contacts browser
//   "TfrmCodet"   / "codet"      company details (tag 1 add, 2 change, 3 display)
//   "TfrmCondet"  / "condet"     contact details and quick entry (same tags)
//   "TfrmChgco"   / "chgco"      moving a contact to another company
//   "TfrmHelpform"/ "helpform"   contact pick list (answer in PickResult)
//   "TfrmBusibrow"/ "busibrow"   master data browser (tag: the module code)
//   "TfrmBusidet" / "busidet"    master data detail (tag 1 add, 2 change)
//   "TfrmAssign"  / "assign"     group membership
//   "TfrmVisitbrow"/ "visitbrow" meetings browser
//   "TfrmVisitdet"/ "visitdet"   meeting details (tag 300010 add, 300015 change, 300020 display)
//   "TfrmSpamchek"/ "spamchek"   duplicate check
//   "TfrmSpamfix" / "spamfix"    duplicate check results
#pragma once

namespace brask::shell {
class TdtaMod;
class TdtaQry;
class TFormFactory;
struct TProgramState;
}  // namespace brask::shell

namespace brask::contacts {

// REQUIRES: factory, state, module and queries outlive the registrations;
// the forms open one another through factory.
void RegisterContactForms(shell::TFormFactory& factory, shell::TProgramState& state, shell::TdtaMod& module,
                          shell::TdtaQry& queries);

}  // namespace brask::contacts
