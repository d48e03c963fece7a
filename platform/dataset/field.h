// TField: one column of a dataset, as code and controls see it.
//
// A field reads and writes its value through its dataset in the native
// value format (native_value.h): GetData asks the dataset for the bytes of
// the current record buffer of the dataset's state, SetData hands new
// bytes (or null) to the dataset, which validates (OnValidate, through
// Validate) and stores them and reports the change (OnChange).
//
// Kinds: data fields are columns of the records; calculated and lookup
// fields live in the calculated segment of each record buffer and are
// filled by the dataset's calculation (OnCalcFields, the lookup); internal
// calculated fields are computed by the record source itself.
//
// A field with an owner belongs to it (a persistent field); the dataset's
// default fields belong to the dataset. Either way the field is in its
// dataset's field list while it is attached (SetDataSet).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/dataset/component_messages.h"
#include "platform/dataset/field_type.h"
#include "platform/dataset/field_type_mapping.h"
#include "platform/dataset/update_kind.h"
#include "platform/dataset/variant.h"

namespace brask::data {

class TDataSet;
class TStream;

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

class TField;
using TFieldNotifyEvent = std::function<void(TField* sender)>;

class TField : public TComponent {
 public:
  TField(TComponent* owner, TFieldType dataType);
  ~TField() override;
  std::string ClassName() const override { return "TField"; }

  TDataSet* DataSet() const { return data_set_; }
  // Attaches the field to a dataset (nullptr: detaches). The dataset must
  // be inactive.
  void SetDataSet(TDataSet* dataSet);

  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(const std::string& name);
  int FieldNo() const { return field_no_; }
  void SetFieldNo(int v) { field_no_ = v; }
  TFieldKind FieldKind() const { return kind_; }
  void SetFieldKind(TFieldKind kind);
  TFieldType DataType() const { return data_type_; }
  int Size() const { return size_; }
  virtual void SetSize(int size);
  // Bytes of the field's native value in a record buffer (string kinds:
  // Size + 1; BLOB kinds: 0, they live outside).
  virtual int DataSize() const;
  bool IsBlob() const { return IsBlobType(data_type_); }
  // Position of the field in its dataset's list.
  int Index() const;
  // Offset of a calculated or lookup field's slot in the calculated
  // segment (its not-null byte; the value follows). Set by the dataset.
  int Offset() const { return offset_; }
  void SetOffset(int v) { offset_ = v; }

  std::string DisplayName() const { return display_label_.empty() ? field_name_ : display_label_; }
  const std::string& DisplayLabel() const { return display_label_; }
  void SetDisplayLabel(const std::string& v);
  const std::string& Origin() const { return origin_; }
  void SetOrigin(const std::string& v) { origin_ = v; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v) { read_only_ = v; }
  bool Required() const { return required_; }
  void SetRequired(bool v) { required_ = v; }
  // The field's part in a provider's updates (pfInKey marks key fields).
  TProviderFlags ProviderFlags() const { return provider_flags_; }
  void SetProviderFlags(TProviderFlags v) { provider_flags_ = v; }
  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  TFieldCharCase CharCase() const { return char_case_; }
  void SetCharCase(TFieldCharCase v) { char_case_ = v; }
  bool CanModify() const;

  // Lookup definition (fkLookup): the key fields of this dataset, the
  // dataset looked in, its key fields and the result field.
  TDataSet* LookupDataSet() const { return lookup_data_set_; }
  void SetLookupDataSet(TDataSet* v) { lookup_data_set_ = v; }
  std::string KeyFields, LookupKeyFields, LookupResultField;

  // The value of the current record of the dataset's state.
  bool IsNull();
  TVariant Value();
  void SetValue(const TVariant& v);
  void Clear() { SetValue(TVariant::Null()); }
  std::string AsString();
  void SetAsString(const std::string& v);
  int32_t AsInteger();
  void SetAsInteger(int32_t v) { SetValue(TVariant(static_cast<int>(v))); }
  double AsFloat();
  void SetAsFloat(double v) { SetValue(TVariant(v)); }
  TCurrency AsCurrency();
  void SetAsCurrency(TCurrency v) { SetValue(TVariant(v)); }
  bool AsBoolean();
  void SetAsBoolean(bool v) { SetValue(TVariant(v)); }
  TDateTime AsDateTime();
  void SetAsDateTime(TDateTime v) { SetValue(TVariant::Date(v)); }
  // The text shown for the value; the base gives AsString.
  virtual std::string DisplayText();
  // The value of the record being edited before the edit, after it, and as
  // stored now.
  TVariant OldValue();
  TVariant NewValue();
  void SetNewValue(const TVariant& v);
  TVariant CurValue();

  // Raw native bytes. GetData: false when the value is null.
  bool GetData(std::vector<uint8_t>* data);
  void SetData(const std::vector<uint8_t>* data);
  // Runs OnValidate with the new bytes visible as the field's value (the
  // dataset calls it before storing). nullptr: a null value.
  void Validate(const std::vector<uint8_t>* data);
  // The dataset reports that the value changed: OnChange.
  void Change();
  // The focused control should show this field (a data event for links).
  void FocusControl();

  TFieldNotifyEvent OnChange, OnValidate;

 protected:
  // Converts a value to the field's native bytes; subclasses check ranges
  // and types. The base converts by DataType and cuts strings to Size.
  virtual std::vector<uint8_t> ValueToData(const TVariant& v);
  virtual TVariant DataToValue(const std::vector<uint8_t>& data);
  void Notification(TComponent* component, TOperation operation) override;
  [[noreturn]] void ConvertValueError(const std::string& text, Msg msg);

 private:
  friend class TDataSet;
  TVariant GetStateValue(int state);

  TDataSet* data_set_ = nullptr;
  TDataSet* lookup_data_set_ = nullptr;
  TFieldType data_type_;
  std::string field_name_, display_label_, origin_;
  int field_no_ = 0;
  int size_ = 0;
  int offset_ = 0;
  TFieldKind kind_ = fkData;
  TFieldCharCase char_case_ = fcNoChange;
  bool read_only_ = false, required_ = false, visible_ = true;
  TProviderFlags provider_flags_ = pfInUpdate | pfInWhere;
  const std::vector<uint8_t>* validating_ = nullptr;
  bool validating_null_ = false;
  bool validating_active_ = false;
};

}  // namespace brask::data
