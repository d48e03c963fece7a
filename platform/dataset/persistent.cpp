/*
 * Assignment is dispatched twice: the destination asks the source's AssignTo, whose base version
 * has the destination raise the error.
 */
#include "platform/dataset/persistent.h"

#include "platform/dataset/component_messages.h"
#include "platform/dataset/database_error.h"

namespace brask::data {

void TPersistent::Assign(const TPersistent* source) {
  // AssignError does not return, so a null source is not dereferenced below.
  if (source == nullptr) AssignError(nullptr);
  source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* dest) const { dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const {
  throw EConvertError(FormatMessage(MessageText(Msg::AssignError),
                                    {source ? source->ClassName() : "nil", ClassName()}));
}

}  // namespace brask::data
