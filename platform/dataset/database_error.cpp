/*
 * Turns message ids into text and throws it: both DatabaseErrorFmt forms end in DatabaseError,
 * which takes the component prefix from DatabaseErrorText, while Abort throws EAbort with no
 * component.
 */
#include "platform/dataset/database_error.h"

#include "platform/dataset/component.h"

namespace brask::data {

const char* EAbort::what() const noexcept { return MessageText(Msg::OperationAborted); }

std::string DatabaseErrorText(const std::string& message, const TComponent* component) {
  if (component != nullptr && !component->Name().empty()) return component->Name() + ": " + message;
  return message;
}

void DatabaseError(const std::string& message, const TComponent* component) {
  throw EDatabaseError(DatabaseErrorText(message, component));
}

void DatabaseErrorFmt(Msg id, std::initializer_list<std::string> args, const TComponent* component) {
  DatabaseError(FormatMessage(MessageText(id), args), component);
}

// Nothing is filled in here, so a text with "%s" places needs the overload that takes args.
void DatabaseErrorFmt(Msg id, const TComponent* component) { DatabaseError(MessageText(id), component); }

void Abort() { throw EAbort(); }

}  // namespace brask::data
