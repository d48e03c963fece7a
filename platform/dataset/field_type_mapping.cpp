/*
 * Two constant tables carry the translation: one is indexed by field type, the other by engine
 * type code, whose result the sub-type then refines. ConvertFieldDefinition runs the
 * engine-to-component direction and picks the size from the raw engine code, while CheckFieldSize
 * stands apart and judges a size against a component type. The two directions are not inverses,
 * since several field types share one engine code: ftFmtMemo goes out as kBlob with kMemo and
 * comes back as ftMemo.
 */
#include "platform/dataset/field_type_mapping.h"

#include "platform/dataset/database_error.h"

namespace brask::data {

namespace {

using namespace engine_type;
using namespace engine_subtype;

// Entries must stay in TFieldType order, because the lookup is by position and the names beside
// them are only comments.
constexpr TEngineType kToEngine[kFieldTypeCount] = {
    /* ftUnknown */ {0, 0},
    /* ftString */ {kString, 0},
    /* ftSmallint */ {kSmallInt, 0},
    /* ftInteger */ {kInteger, 0},
    /* ftWord */ {kWord, 0},
    /* ftBoolean */ {kBoolean, 0},
    /* ftFloat */ {kFloat, 0},
    /* ftCurrency */ {kFloat, kMoney},
    /* ftBCD */ {kBCD, 0},
    /* ftDate */ {kDate, 0},
    /* ftTime */ {kTime, 0},
    /* ftDateTime */ {kTimeStamp, 0},
    /* ftBytes */ {kBytes, 0},
    /* ftVarBytes */ {kVarBytes, 0},
    /* ftAutoInc */ {kInteger, kAutoInc},
    /* ftBlob */ {kBlob, 0},
    /* ftMemo */ {kBlob, kMemo},
    /* ftGraphic */ {kBlob, kGraphic},
    /* ftFmtMemo */ {kBlob, kMemo},
    /* ftParadoxOle */ {kBlob, 0},
    /* ftDBaseOle */ {kBlob, 0},
    /* ftTypedBinary */ {kBlob, 0},
    /* ftCursor */ {kCursor, 0},
    /* ftFixedChar */ {kString, kFixed},
    /* ftWideString */ {kString, kWide},
    /* ftLargeint */ {kLargeInt, 0},
    /* ftADT */ {20, 0},
    /* ftArray */ {21, 0},
    /* ftReference */ {22, 0},
    /* ftDataSet */ {23, 0},
    /* ftOraBlob */ {kBlob, 0},
    /* ftOraClob */ {kBlob, 0},
    /* ftVariant */ {0, 0},
    /* ftInterface */ {0, 0},
    /* ftIDispatch */ {0, 0},
    /* ftGuid */ {kString, kGuid},
};

// Indexed by engine codes 0 to 23. kLongWord (13) lands on ftInteger as kInteger does, but without
// the kAutoInc refinement.
constexpr TFieldType kFromEngine[24] = {
    ftUnknown, ftString,  ftDate,     ftBlob,    ftBoolean, ftSmallint, ftInteger,  ftFloat,
    ftBCD,     ftBytes,   ftTime,     ftDateTime, ftWord,   ftInteger,  ftUnknown,  ftVarBytes,
    ftUnknown, ftUnknown, ftLargeint, ftLargeint, ftADT,    ftArray,    ftReference, ftDataSet,
};

}  // namespace

TEngineType FieldTypeToEngine(TFieldType type) {
  return type < kFieldTypeCount ? kToEngine[type] : TEngineType{};
}

TFieldType EngineToFieldType(uint8_t type, uint16_t subType) {
  if (type >= 24) return ftUnknown;
  const TFieldType base = kFromEngine[type];
  // Only the low byte counts: for a string, sub-type 0x011F is cut to 0x1F, which is 31 or kFixed,
  // and gives ftFixedChar.
  const uint8_t sub = static_cast<uint8_t>(subType & 0xFF);
  switch (type) {
    case kString:
      if (sub == kFixed) return ftFixedChar;
      if (sub == kWide) return ftWideString;
      if (sub == kGuid) return ftGuid;
      return base;
    case kBlob:
      if (sub == kMemo || sub == kFmtMemo || sub == 33) return ftMemo;
      if (sub == kGraphic) return ftGraphic;
      return ftBlob;
    case kInteger:
      return sub == kAutoInc ? ftAutoInc : base;
    case kFloat:
      return sub == kMoney ? ftCurrency : base;
    default:
      return base;
  }
}

void CheckFieldSize(TFieldType type, int size, const TComponent* context) {
  bool ok;
  switch (type) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftBytes: case ftVarBytes:
      ok = size >= 1 && size <= 512;
      break;
    case ftBCD:
      ok = size >= 0 && size <= 32;
      break;
    default:
      ok = size == 0;
  }
  if (!ok) DatabaseErrorFmt(Msg::InvalidFieldSize, context);
}

TFieldDefValues ConvertFieldDefinition(const TEngineFieldDescription& engine) {
  TFieldDefValues v;
  v.FieldNo = engine.FieldNo;
  v.Name = engine.Name;
  v.DataType = EngineToFieldType(engine.DataType, engine.SubType);
  // Testing the engine code covers the fixed, wide and GUID strings in one go. Other types keep
  // Size 0 whatever Length says, which is the one size CheckFieldSize accepts for them; that check
  // is not made here.
  if (engine.DataType == kString || engine.DataType == kBytes || engine.DataType == kVarBytes) {
    v.Size = engine.Length;
  } else if (engine.DataType == kBCD) {
    v.Size = engine.Scale;
  }
  v.Required = engine.Required;
  v.DefaultValue = engine.DefaultValue;
  v.MinValue = engine.MinValue;
  v.MaxValue = engine.MaxValue;
  v.Description = engine.Description;
  v.CharCase = engine.CharCase <= fcUpperCase ? static_cast<TFieldCharCase>(engine.CharCase) : fcNoChange;
  v.Compression = engine.Compression;
  return v;
}

}  // namespace brask::data
