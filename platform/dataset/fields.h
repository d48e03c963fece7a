// The field family: one class per kind of column. Each fixes its data
// type, its default size and how values are checked and shown; reading
// and writing go through TField.
//
// Integer fields refuse values outside their width ("<v> is not a valid
// value for field '<name>'. The allowed range is <min> to <max>") instead
// of wrapping; text that is no number, boolean or date raises the
// matching "is not a valid ... value for field" error.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dataset/field.h"

namespace brask::data {

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner, TFieldType type = ftString);
  std::string ClassName() const override { return "TStringField"; }
  // A fixed-length string keeps its trailing blanks.
  bool FixedChar() const { return DataType() == ftFixedChar; }
};

class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(TComponent* owner) : TStringField(owner, ftWideString) {}
  std::string ClassName() const override { return "TWideStringField"; }
};

class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* owner);
  std::string ClassName() const override { return "TGuidField"; }
};

class TIntegerField : public TField {
 public:
  explicit TIntegerField(TComponent* owner, TFieldType type = ftInteger);
  std::string ClassName() const override { return "TIntegerField"; }
  int64_t MinValue() const { return min_; }
  int64_t MaxValue() const { return max_; }
  // Narrows the allowed range (0, 0 restores the type's own range).
  void SetRange(int64_t minValue, int64_t maxValue);

 protected:
  std::vector<uint8_t> ValueToData(const TVariant& v) override;

 private:
  int64_t type_min_, type_max_, min_, max_;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner) : TIntegerField(owner, ftSmallint) {}
  std::string ClassName() const override { return "TSmallintField"; }
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner) : TIntegerField(owner, ftWord) {}
  std::string ClassName() const override { return "TWordField"; }
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner) : TIntegerField(owner, ftAutoInc) {}
  std::string ClassName() const override { return "TAutoIncField"; }
};

// 64-bit integers, kept as 8 little-endian bytes.
class TLargeintField : public TField {
 public:
  explicit TLargeintField(TComponent* owner) : TField(owner, ftLargeint) {}
  std::string ClassName() const override { return "TLargeintField"; }

 protected:
  std::vector<uint8_t> ValueToData(const TVariant& v) override;
  TVariant DataToValue(const std::vector<uint8_t>& data) override;
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner) : TField(owner, ftBoolean) {}
  std::string ClassName() const override { return "TBooleanField"; }
  // "True;False" by default: the texts shown, and accepted besides them.
  void SetDisplayValues(const std::string& values);
  std::string DisplayText() override;

 protected:
  std::vector<uint8_t> ValueToData(const TVariant& v) override;

 private:
  std::string true_text_ = "True", false_text_ = "False";
};

class TFloatField : public TField {
 public:
  explicit TFloatField(TComponent* owner, TFieldType type = ftFloat) : TField(owner, type) {}
  std::string ClassName() const override { return "TFloatField"; }

 protected:
  std::vector<uint8_t> ValueToData(const TVariant& v) override;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner) : TFloatField(owner, ftCurrency) {}
  std::string ClassName() const override { return "TCurrencyField"; }
};

class TBCDField : public TFloatField {
 public:
  explicit TBCDField(TComponent* owner);
  std::string ClassName() const override { return "TBCDField"; }
};

class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner, TFieldType type = ftDateTime) : TField(owner, type) {}
  std::string ClassName() const override { return "TDateTimeField"; }
  std::string DisplayText() override;

 protected:
  std::vector<uint8_t> ValueToData(const TVariant& v) override;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
  std::string ClassName() const override { return "TDateField"; }
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}
  std::string ClassName() const override { return "TTimeField"; }
};

class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* owner, TFieldType type = ftBytes);
  std::string ClassName() const override { return "TBytesField"; }
};

class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(TComponent* owner) : TBytesField(owner, ftVarBytes) {}
  std::string ClassName() const override { return "TVarBytesField"; }
};

// BLOB, memo and graphic fields: values of any length, read and written
// through the dataset's BLOB stream.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner, TFieldType type = ftBlob) : TField(owner, type) {}
  std::string ClassName() const override { return "TBlobField"; }
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream);
  int64_t BlobSize();
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner) : TBlobField(owner, ftMemo) {}
  std::string ClassName() const override { return "TMemoField"; }
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner) : TBlobField(owner, ftGraphic) {}
  std::string ClassName() const override { return "TGraphicField"; }
};

// A new field of the class for type, owned by owner and named after the
// column (component name left empty). Raises "Field '<name>' is of an
// unknown type" / "... unsupported type" for types no field class holds.
TField* CreateFieldOfType(TFieldType type, TComponent* owner, const std::string& fieldName);

}  // namespace brask::data
