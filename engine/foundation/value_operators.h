// The operators of the expression language over evaluated tokens: NOT and
// the signs, the comparisons, AND, OR and arithmetic, and the prefix
// comparison that condition preparation makes for string equality.
//
// Each operation reads DataType, DataSize, Scale, Value and IsNull of its
// operands and writes Value (and IsNull where stated) of the result token,
// whose DataType, DataSize and Scale the verifier fixed. The caller sets
// the result's IsNull to false first.
//
// Logic is two-valued: a comparison is TRUE or FALSE, never NULL, and
// NULL equals only NULL. A NULL operand's value reads as zero (an empty
// text for strings), whatever its buffer holds. Boolean results are
// written as 0 or 1.
//
// Arithmetic on BCD values works in currency units (value * 10000) with
// 128-bit intermediates; a currency result outside the 64-bit range
// raises EConvertError.
#pragma once

#include <cstdint>
#include <string_view>

namespace brdb {

class TExpToken;

// Operator codes (opcode::Not, Negate, Plus); only the low 7 bits count.
void UnaryOperation(uint8_t op, const TExpToken& operand, TExpToken& result);

// Comparisons, AND, OR, +, -, *, / and MOD. locale compares strings
// (CompareLocaleStrings; 0 = byte-wise). For + of two texts the result's
// DataSize is grown to hold both when it is smaller.
void BinaryOperation(uint8_t op, const TExpToken& left, const TExpToken& right, uint32_t locale,
                     TExpToken& result);

// = and <> of a compare-operator node whose left operand is a string or
// memo: the NULL rules first, then an untyped NULL constant on either
// side, then the texts compared over partialLength bytes (0 = whole),
// ignoring case when caseInsensitive.
void PrefixCompare(uint8_t op, uint16_t partialLength, bool caseInsensitive, uint32_t locale,
                   TExpToken& result, const TExpToken& right, const TExpToken& left);

// The text a string or memo operand holds: the bytes before the first zero
// within DataSize (and the buffer); empty for a NULL operand.
std::string_view OperandText(const TExpToken& token);

// The truth of an operand: its value is non-zero (false when NULL).
bool OperandIsTrue(const TExpToken& token);

// Writes a boolean result (0/1 for a boolean result type, else 0/0xFFFF).
void SetBooleanResult(TExpToken& result, bool value);

}  // namespace brdb
