/*
 * Holds the declarations of custom functions and turns them into the definition table the engine
 * takes. Setters compare first, then ask the owning collection whether its engine is active, and
 * only then store and report the change. Declarations that share a name also share one result type
 * and parameter list, those of the first such entry, so reads and writes go through FunctionRef.
 * GetEngineFunctions walks the collection last, checking each declaration as it converts it.
 */
#include "components/brdb_functions.h"

#include "components/brdb_engine_component.h"
#include "engine/public/engine.h"
#include "engine/public/text.h"
#include "platform/dataset/database_error.h"
#include "platform/dataset/field_type_mapping.h"
#include "platform/os/name_text.h"

namespace brask::components {

using namespace brask::data;

namespace {

// Every type from ftBlob to ftTypedBinary is reported as the one blob type, and only the subtype
// tells them apart. The test relies on the order of the TFieldType values.
data::TEngineType EngineTypeOf(TFieldType type) {
  if (type >= ftBlob && type <= ftTypedBinary) return {engine_type::kBlob, FieldTypeToEngine(type).SubType};
  return FieldTypeToEngine(type);
}

}  // namespace

// --- TBRDBFunctionParam -------------------------------------------------------------------

void TBRDBFunctionParam::SetDataType(TFieldType value) {
  // Setting the present type again returns before the check, so it does not raise even while the
  // engine is active.
  if (value == dataType_) return;
  // A parameter whose list belongs to no function has no engine to ask and can change freely.
  if (auto* list = dynamic_cast<TBRDBFunctionParams*>(Collection()); list && list->Function()) {
    list->Function()->CheckInactive();
  }
  dataType_ = value;
  Changed(false);
}

uint8_t TBRDBFunctionParam::GetEngineType() const { return EngineTypeOf(dataType_).Type; }
uint16_t TBRDBFunctionParam::GetEngineSubType() const { return EngineTypeOf(dataType_).SubType; }

void TBRDBFunctionParam::Assign(const TPersistent* source) {
  if (const auto* p = dynamic_cast<const TBRDBFunctionParam*>(source)) {
    SetDataType(p->DataType());
    return;
  }
  TCollectionItem::Assign(source);
}

void TBRDBFunctionParams::Assign(const TPersistent* source) {
  if (function_) function_->CheckInactive();
  TCollection::Assign(source);
}

// --- TBRDBFunction ------------------------------------------------------------------------

TBRDBFunction::TBRDBFunction(TCollection* collection)
    : TCollectionItem(collection), params_(std::make_unique<TBRDBFunctionParams>(this)) {}

std::string TBRDBFunction::DisplayName() const { return name_.empty() ? TCollectionItem::DisplayName() : name_; }

void TBRDBFunction::CheckInactive() const {
  if (auto* list = dynamic_cast<TBRDBFunctions*>(Collection())) list->CheckInactive();
}

// Gives the entry that holds the shared result type and parameters. With "Tax" at index 0 and
// "TAX" at index 2, the second resolves to the first, so setting its result type changes index 0.
// An unnamed declaration stands for itself; otherwise all unnamed ones would share the first one's
// data.
TBRDBFunction* TBRDBFunction::FunctionRef() {
  auto* list = dynamic_cast<TBRDBFunctions*>(Collection());
  if (list == nullptr || name_.empty()) return this;
  TBRDBFunction* ref = list->FindFunction(name_);
  return ref ? ref : this;
}

void TBRDBFunction::SetName(const std::string& value) {
  // This comparison is exact while the lookup ignores case, so changing "tax" to "Tax" is stored
  // as a real change.
  if (value == name_) return;
  CheckInactive();
  name_ = value;
  Changed(false);
}

TFieldType TBRDBFunction::ResultType() const { return FunctionRef()->resultType_; }

void TBRDBFunction::SetResultType(TFieldType value) {
  TBRDBFunction* ref = FunctionRef();
  if (value == ref->resultType_) return;
  CheckInactive();
  ref->resultType_ = value;
  ref->Changed(false);
}

TBRDBFunctionParams& TBRDBFunction::Params() { return *FunctionRef()->params_; }

uint8_t TBRDBFunction::GetEngineResultType() const { return EngineTypeOf(ResultType()).Type; }
uint16_t TBRDBFunction::GetEngineResultSubType() const { return EngineTypeOf(ResultType()).SubType; }

void TBRDBFunction::Assign(const TPersistent* source) {
  if (const auto* f = dynamic_cast<const TBRDBFunction*>(source)) {
    CheckInactive();
    // The result type goes to the entry that the old name selects, and the parameters below to the
    // one the new name selects. A new, unnamed item therefore takes the type itself.
    SetResultType(f->ResultType());
    SetName(f->Name());
    Params().Assign(&f->Params());
    return;
  }
  TCollectionItem::Assign(source);
}

// --- TBRDBFunctions -----------------------------------------------------------------------

void TBRDBFunctions::CheckInactive() const {
  // A collection without an engine is never locked.
  if (engine_ != nullptr && engine_->Active()) DatabaseErrorFmt(Msg::EngineActive, engine_);
}

TBRDBFunction* TBRDBFunctions::FindFunction(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    if (os::SameText(Items(i)->Name(), name)) return Items(i);
  }
  return nullptr;
}

TBRDBFunction* TBRDBFunctions::FunctionByName(const std::string& name) const {
  TBRDBFunction* f = FindFunction(name);
  if (f == nullptr) DatabaseErrorFmt(Msg::FunctionNotFound, {name}, engine_);
  return f;
}

void TBRDBFunctions::Assign(const TPersistent* source) {
  CheckInactive();
  TCollection::Assign(source);
}

size_t TBRDBFunctions::GetEngineFunctions(std::vector<brdb::TCustomFunctionDef>& functions) const {
  if (static_cast<size_t>(Count()) > brdb::kMaxCustomFunctions) DatabaseErrorFmt(Msg::TooManyFunctions, engine_);
  // Rows are gathered in a local table, so an error on a later declaration leaves the caller's
  // vector as it was.
  std::vector<brdb::TCustomFunctionDef> table;
  for (int i = 0; i < Count(); ++i) {
    const TBRDBFunction* f = Items(i);
    brdb::TCustomFunctionDef def;
    def.Name = brdb::Utf8Cut(f->Name(), brdb::kMaxCustomFunctionName);
    def.ResultType = f->GetEngineResultType();
    def.ResultSubType = static_cast<uint8_t>(f->GetEngineResultSubType());
    if (def.ResultType == 0) DatabaseErrorFmt(Msg::NoFunctionResultType, {f->Name()}, engine_);
    const TBRDBFunctionParams& params = f->Params();
    // This must come before the loop, which uses the parameter index directly in the definition's
    // type arrays.
    if (static_cast<size_t>(params.Count()) > brdb::kMaxCustomFunctionParams) {
      DatabaseErrorFmt(Msg::TooManyFunctionParams, {f->Name()}, engine_);
    }
    def.ParamCount = static_cast<uint8_t>(params.Count());
    for (int j = 0; j < params.Count(); ++j) {
      const TBRDBFunctionParam* p = params.Items(j);
      def.ParamTypes[static_cast<size_t>(j)] = p->GetEngineType();
      def.ParamSubTypes[static_cast<size_t>(j)] = static_cast<uint8_t>(p->GetEngineSubType());
      if (def.ParamTypes[static_cast<size_t>(j)] == 0) {
        DatabaseErrorFmt(Msg::FunctionParamTypeMissing, {f->Name()}, engine_);
      }
    }
    table.push_back(std::move(def));
  }
  const size_t count = table.size();
  // Rows are added after those already there, and the result counts only the new ones: 2 present
  // and 3 declared gives 5 rows and returns 3.
  functions.insert(functions.end(), table.begin(), table.end());
  return count;
}

}  // namespace brask::components
