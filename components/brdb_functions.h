// Declarations of custom functions: name, result type and parameter
// types of each function that filters and SQL texts may call and the
// application evaluates (the engine component's OnCustomFunction).
//
// The engine component owns the collection (Functions) and hands it to the
// engine as its function table when the engine starts; a declaration
// therefore changes only while the engine is inactive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/collection.h"
#include "platform/dataset/field_type.h"

namespace brdb {
struct TCustomFunctionDef;
}

namespace brask::components {

using data::TFieldType;

class TBRDBEngine;
class TBRDBFunctions;

class TBRDBFunctionParam : public data::TCollectionItem {
 public:
  explicit TBRDBFunctionParam(data::TCollection* collection) : TCollectionItem(collection) {}
  std::string ClassName() const override { return "TBRDBFunctionParam"; }
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType value);
  uint8_t GetEngineType() const;
  uint16_t GetEngineSubType() const;
  void Assign(const data::TPersistent* source) override;

 private:
  TFieldType dataType_ = data::ftUnknown;
};

class TBRDBFunctionParams : public data::TTypedCollection<TBRDBFunctionParam> {
 public:
  explicit TBRDBFunctionParams(class TBRDBFunction* function) : function_(function) {}
  std::string ClassName() const override { return "TBRDBFunctionParams"; }
  TBRDBFunction* Function() const { return function_; }
  void Assign(const data::TPersistent* source) override;

 private:
  TBRDBFunction* function_;
};

class TBRDBFunction : public data::TCollectionItem {
 public:
  explicit TBRDBFunction(data::TCollection* collection);
  std::string ClassName() const override { return "TBRDBFunction"; }
  std::string DisplayName() const override;

  // Name, result type and parameters are those of the declaration's
  // reference: the first declaration of the collection with that name.
  const std::string& Name() const { return name_; }
  void SetName(const std::string& value);
  TFieldType ResultType() const;
  void SetResultType(TFieldType value);
  TBRDBFunctionParams& Params();
  const TBRDBFunctionParams& Params() const { return const_cast<TBRDBFunction*>(this)->Params(); }
  TBRDBFunction* FunctionRef();
  const TBRDBFunction* FunctionRef() const { return const_cast<TBRDBFunction*>(this)->FunctionRef(); }

  uint8_t GetEngineResultType() const;
  uint16_t GetEngineResultSubType() const;
  void Assign(const data::TPersistent* source) override;

  // Raises "Cannot perform this operation when the engine is active"
  // while the owning engine runs.
  void CheckInactive() const;

 private:
  std::string name_;
  TFieldType resultType_ = data::ftUnknown;
  std::unique_ptr<TBRDBFunctionParams> params_;
};

class TBRDBFunctions : public data::TTypedCollection<TBRDBFunction> {
 public:
  explicit TBRDBFunctions(TBRDBEngine* engine = nullptr) : engine_(engine) {}
  std::string ClassName() const override { return "TBRDBFunctions"; }
  TBRDBEngine* Engine() const { return engine_; }

  TBRDBFunction* FindFunction(const std::string& name) const;
  // Raises "Function '<name>' not found".
  TBRDBFunction* FunctionByName(const std::string& name) const;
  void Assign(const data::TPersistent* source) override;
  // The engine's function table: one definition per declaration, in
  // order; the count. Raises for a declaration without result type or
  // with a parameter without type, and for more declarations or
  // parameters than the engine's table holds; functions is then left
  // unchanged.
  size_t GetEngineFunctions(std::vector<brdb::TCustomFunctionDef>& functions) const;
  void CheckInactive() const;

 private:
  TBRDBEngine* engine_;
};

}  // namespace brask::components
