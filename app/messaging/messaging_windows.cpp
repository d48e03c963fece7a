/*
 * Gives the form factory one creator for each messaging window. A creator runs when its window is
 * opened: it fetches the data modules through Checked, builds the dialog with the modules and
 * services that dialog needs, and returns it wrapped in a TDialogForm owned by the caller.
 * Registering therefore touches no data module and can be done before they exist.
 */
#include "app/messaging/messaging_windows.h"

#include <stdexcept>

#include "app/messaging/backup_form.h"
#include "app/messaging/export_form.h"
#include "app/messaging/import_form.h"
#include "app/messaging/list_import_form.h"
#include "app/messaging/mailsend_form.h"
#include "app/messaging/message_editor_form.h"
#include "app/messaging/message_list_form.h"
#include "app/messaging/smserror_form.h"
#include "app/messaging/smsgate_details_form.h"
#include "app/messaging/smsgate_list_form.h"
#include "app/shell/dialog_form.h"

namespace brask::messaging {

namespace {

// An empty function yields three null pointers and so ends in the same error as modules that
// aren't made yet. All three are required even for a window that uses just one, which lets the
// creators dereference them without further tests.
TMessagingModules Checked(const std::function<TMessagingModules()>& modules) {
  TMessagingModules m = modules ? modules() : TMessagingModules{};
  if (!m.Temp || !m.Mod || !m.Qry) throw std::runtime_error("The data modules are not ready");
  return m;
}

}  // namespace

void RegisterMessagingForms(shell::TFormFactory& factory, shell::TProgramState& state,
                            std::function<TMessagingModules()> modules) {
  // The creators capture these pointers by value, so they work on the caller's own state and
  // factory, not on copies.
  shell::TProgramState* s = &state;
  const shell::TFormFactory* forms = &factory;
  // Each creator keeps its own copy of the modules function and calls it per opening, so a window
  // gets the modules that are current at that moment.
  factory.Register("TfrmBackup", [s, modules]() -> std::unique_ptr<shell::TModalForm> {
    // m holds plain pointers, so its end with the creator doesn't destroy the modules the window
    // goes on using.
    const TMessagingModules m = Checked(modules);
    return std::make_unique<shell::TDialogForm>(
        std::make_unique<TfrmBackup>(*s, TBackupModules{*m.Temp, *m.Mod, *m.Qry}));
  });
  factory.Register("Tfrm11K", [s, modules]() -> std::unique_ptr<shell::TModalForm> {
    const TMessagingModules m = Checked(modules);
    return std::make_unique<shell::TDialogForm>(std::make_unique<Tfrm11K>(*s, *m.Mod));
  });
  factory.Register("TfrmSmsgateb", [forms, modules]() -> std::unique_ptr<shell::TModalForm> {
    const TMessagingModules m = Checked(modules);
    return std::make_unique<shell::TDialogForm>(std::make_unique<TfrmSmsgateb>(*m.Mod, *forms));
  });
  factory.Register("TfrmSmsgated", [forms, modules]() -> std::unique_ptr<shell::TModalForm> {
    const TMessagingModules m = Checked(modules);
    return std::make_unique<shell::TDialogForm>(std::make_unique<TfrmSmsgated>(*m.Mod, *m.Qry, *forms));
  });
  factory.Register("TfrmMailsend", [s, forms, modules]() -> std::unique_ptr<shell::TModalForm> {
    const TMessagingModules m = Checked(modules);
    return std::make_unique<shell::TDialogForm>(std::make_unique<TfrmMailsend>(*s, *m.Mod, *m.Qry, *forms));
  });
  factory.Register("TfrmSmserrd", [modules]() -> std::unique_ptr<shell::TModalForm> {
    const TMessagingModules m = Checked(modules);
    return std::make_unique<shell::TDialogForm>(std::make_unique<TfrmSmserrd>(*m.Mod, *m.Qry));
  });
  // The list needs the factory because it opens "TfrmEmaildet" and "TfrmMailsend" by name; a
  // renamed registration would have to be changed in message_list_logic.cpp too.
  factory.Register("TfrmEmailbrow", [forms, modules]() -> std::unique_ptr<shell::TModalForm> {
    const TMessagingModules m = Checked(modules);
    return std::make_unique<shell::TDialogForm>(std::make_unique<TfrmEmailbrow>(*m.Mod, *forms));
  });
  // Gets the program state but no factory, unlike the list that opens it.
  factory.Register("TfrmEmaildet", [s, modules]() -> std::unique_ptr<shell::TModalForm> {
    const TMessagingModules m = Checked(modules);
    return std::make_unique<shell::TDialogForm>(std::make_unique<TfrmEmaildet>(*m.Mod, *s));
  });
  factory.Register("TfrmExport", [s, modules]() -> std::unique_ptr<shell::TModalForm> {
    const TMessagingModules m = Checked(modules);
    return std::make_unique<shell::TDialogForm>(std::make_unique<TfrmExport>(*s, *m.Mod, *m.Qry));
  });
  factory.Register("TfrmImport", [s, modules]() -> std::unique_ptr<shell::TModalForm> {
    const TMessagingModules m = Checked(modules);
    return std::make_unique<shell::TDialogForm>(std::make_unique<TfrmImport>(*s, *m.Mod));
  });
}

}  // namespace brask::messaging
