// TBRDBSQLUpdateObject: an update object that gives, for each kind of
// change, the SQL statement a provider runs to apply it. Parameters in the
// text name the delta's fields: ":name" takes the field's new value (its
// old value when the change left it alone), ":OLD_name" its old value.
#pragma once

#include "components/brdb_update_object.h"
#include "platform/dataset/string_list.h"

namespace brask::components {

class TBRDBSQLUpdateObject : public TBRDBDataSetUpdateObject {
 public:
  using TBRDBDataSetUpdateObject::TBRDBDataSetUpdateObject;
  std::string ClassName() const override { return "TBRDBSQLUpdateObject"; }

  // The statement for kind (an empty list: that kind cannot be applied).
  virtual data::TStringList* GetSQL(data::TUpdateKind kind) = 0;
};

}  // namespace brask::components
