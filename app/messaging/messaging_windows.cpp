#include "app/messaging/messaging_windows.h"

#include "app/messaging/message_editor_form.h"
#include "app/messaging/message_list_form.h"
#include "app/messaging/smserror_form.h"
#include "app/messaging/smsgate_details_form.h"
#include "app/messaging/smsgate_list_form.h"
#include "app/shell/dialog_form.h"

namespace brask::messaging {

namespace {

template <class T, class... Args>
void Add(shell::TFormFactory& factory, const char* name, Args&... args) {
  factory.Register(name, [&args...]() -> std::unique_ptr<shell::TModalForm> {
    return std::make_unique<shell::TDialogForm>(std::make_unique<T>(args...));
  });
}

}  // namespace

void RegisterMessagingForms(shell::TFormFactory& factory, shell::TdtaMod& module, shell::TdtaQry& queries,
                            shell::TProgramState& state) {
  const shell::TFormFactory& forms = factory;
  Add<TfrmSmsgateb>(factory, "TfrmSmsgateb", module, forms);
  Add<TfrmSmsgated>(factory, "TfrmSmsgated", module, queries, forms);
  Add<TfrmSmserrd>(factory, "TfrmSmserrd", module, queries);
  Add<TfrmEmailbrow>(factory, "TfrmEmailbrow", module, forms);
  Add<TfrmEmaildet>(factory, "TfrmEmaildet", module, state);
}

}  // namespace brask::messaging
