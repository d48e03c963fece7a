/*
 * Registers the contact-management windows with a form factory, so that other code can open them
 * by name. Registering builds no window: a stored creator builds a new one, wrapped in a
 * TDialogForm, each time it is called, from objects it holds by reference.
 */
#include "app/contacts/contact_windows.h"

#include "app/contacts/company_browser.h"
#include "app/contacts/company_form.h"
#include "app/contacts/contact_form.h"
#include "app/contacts/duplicate_check_form.h"
#include "app/contacts/duplicate_results_form.h"
#include "app/contacts/group_membership_form.h"
#include "app/contacts/master_browse_form.h"
#include "app/contacts/master_detail_form.h"
#include "app/contacts/meeting_browser_form.h"
#include "app/contacts/meeting_form.h"
#include "app/contacts/move_contact_form.h"
#include "app/contacts/pick_list_form.h"
#include "app/contacts/on_the_fly_company.h"
#include "app/shell/dialog_form.h"
#include "app/shell/form_factory.h"

namespace brask::contacts {

namespace {

void Add(shell::TFormFactory& factory, const char* className, const char* unitName, shell::TFormCreator creator) {
  // Copies the creator here and moves it on the next line; the other way round this call would be
  // given an emptied one.
  factory.Register(className, creator);
  factory.Register(unitName, std::move(creator));
}

template <class T, class... Args>
shell::TFormCreator Creator(Args&... args) {
  // The captures refer to the caller's own objects, so they stay usable after Creator returns, but
  // only for as long as those objects live.
  return [&args...]() -> std::unique_ptr<shell::TModalForm> {
    return std::make_unique<shell::TDialogForm>(std::make_unique<T>(args...));
  };
}

}  // namespace

void RegisterContactForms(shell::TFormFactory& factory, shell::TProgramState& state, shell::TdtaMod& module,
                          shell::TdtaQry& queries) {
  Add(factory, "TfrmCodet", "codet", Creator<TfrmCodet>(module, state, OnTheFlyCompany()));
  const shell::TFormFactory& forms = factory;
  // OnTheFlyCompany() is given to this window and to the company window above; through it the
  // contact form hands over the name of a company to be added.
  Add(factory, "TfrmCondet", "condet", Creator<TfrmCondet>(module, state, OnTheFlyCompany(), forms));
  Add(factory, "TfrmChgco", "chgco", Creator<TfrmChgco>(module));
  Add(factory, "TfrmHelpform", "helpform", Creator<TfrmHelpform>(module, state));
  Add(factory, "TfrmConbrow", "conbrow", Creator<TfrmConbrow>(module, state, forms));
  Add(factory, "TfrmBusibrow", "busibrow", Creator<TfrmBusibrow>(module, state, forms));
  Add(factory, "TfrmBusidet", "busidet", Creator<TfrmBusidet>(module, state));
  Add(factory, "TfrmAssign", "assign", Creator<TfrmAssign>(module, queries));
  Add(factory, "TfrmVisitbrow", "visitbrow", Creator<TfrmVisitbrow>(module, forms));
  Add(factory, "TfrmVisitdet", "visitdet", Creator<TfrmVisitdet>(module, state, forms));
  Add(factory, "TfrmSpamchek", "spamchek", Creator<TfrmSpamchek>(module, forms));
  Add(factory, "TfrmSpamfix", "spamfix", Creator<TfrmSpamfix>(module, queries, state, forms));
}

}  // namespace brask::contacts
