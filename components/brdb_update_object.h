// TBRDBDataSetUpdateObject: the object that supplies how a dataset's
// changes are applied for a data provider. Only the contract lives here;
// a dataset refers to its update object (UpdateObject) without owning it,
// and keeps the object's DataSet pointing back at itself.
#pragma once

#include "platform/dataset/component.h"
#include "platform/dataset/update_kind.h"

namespace brask::components {

class TBRDBDataSet;

class TBRDBDataSetUpdateObject : public data::TComponent {
 public:
  using TComponent::TComponent;
  std::string ClassName() const override { return "TBRDBDataSetUpdateObject"; }

  virtual TBRDBDataSet* GetDataSet() const = 0;
  virtual void SetDataSet(TBRDBDataSet* value) = 0;
  // Applies one change itself (the datasets never call it).
  virtual void Apply(data::TUpdateKind kind) = 0;
};

}  // namespace brask::components
