/*
 * Turns numeric codes into fixed texts by table lookup. Three functions hand a small constant
 * array to TextAt, which checks the code against the array's bounds. SQLTypeText instead scans
 * kTypeRows from the top and returns at the first row that fits, adding a bracketed number where
 * that row asks for one.
 */
#include "engine/foundation/plan_texts.h"

#include <array>
#include <charconv>
#include <string_view>

namespace brdb {
namespace {

std::string Decimal(int value) {
  // Sixteen bytes hold every 32-bit int, the longest being -2147483648 with 11 characters, so the
  // error code of to_chars is not tested.
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// N comes from the array's own type, so adding a text to a table widens the accepted range with no
// other change.
template <size_t N>
std::string TextAt(const std::array<std::string_view, N>& table, int code) {
  if (code < 0 || static_cast<size_t>(code) >= N) return {};
  return std::string(table[static_cast<size_t>(code)]);
}

// One row of the SQL type table: a sub-type of 0 matches any sub-type not
// listed before it; a Sized form appends "(" n ")" with n from the size
// or the scale.
enum class Arg { None, SizeMinusOne, Size, Scale };
struct TypeRow {
  uint16_t Type;
  uint16_t SubType;
  std::string_view Text;
  Arg Argument;
};

// Order matters: a row with sub-type 0 ends the search for its type, so specific rows must stand
// above it. Type 1 with sub-type 50 gives GUID only because that row precedes VARCHAR.
constexpr TypeRow kTypeRows[] = {
    {1, 31, "CHAR", Arg::SizeMinusOne},
    {1, 32, "WIDECHAR", Arg::SizeMinusOne},
    {1, 50, "GUID", Arg::None},
    {1, 0, "VARCHAR", Arg::SizeMinusOne},
    {2, 0, "DATE", Arg::None},
    {3, 22, "MEMO", Arg::None},
    {3, 26, "GRAPHIC", Arg::None},
    {3, 0, "BLOB", Arg::None},
    {4, 0, "BOOLEAN", Arg::None},
    {5, 0, "SMALLINT", Arg::None},
    {6, 29, "AUTOINC", Arg::None},
    {6, 0, "INTEGER", Arg::None},
    {7, 21, "MONEY", Arg::None},
    {7, 0, "FLOAT", Arg::None},
    {8, 0, "DECIMAL", Arg::Scale},
    {9, 0, "BYTES", Arg::Size},
    {10, 0, "TIME", Arg::None},
    {11, 0, "TIMESTAMP", Arg::None},
    {12, 0, "WORD", Arg::None},
    {15, 0, "VARBYTES", Arg::Size},
    {18, 0, "LARGEINT", Arg::None},
};

}  // namespace

std::string OptimizationLevelText(int level) {
  static constexpr std::array<std::string_view, 3> kTexts = {"UN-OPTIMIZED", "PARTIALLY-OPTIMIZED",
                                                             "OPTIMIZED"};
  return TextAt(kTexts, level);
}

std::string JoinTypeText(int joinKind) {
  static constexpr std::array<std::string_view, 3> kTexts = {"CARTESIAN JOIN", "INNER JOIN",
                                                             "LEFT OUTER JOIN"};
  return TextAt(kTexts, joinKind);
}

std::string SetOperationText(int operation) {
  // The first entry holds the place of code 0, so that each code is its own index and 1 lands on
  // UNION.
  static constexpr std::array<std::string_view, 7> kTexts = {
      "", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL"};
  return TextAt(kTexts, operation);
}

std::string SQLTypeText(uint16_t type, uint16_t subType, uint16_t size, uint8_t scale) {
  for (const TypeRow& row : kTypeRows) {
    if (row.Type != type || (row.SubType != 0 && row.SubType != subType)) continue;
    std::string text(row.Text);
    switch (row.Argument) {
      case Arg::None:
        break;
      case Arg::SizeMinusOne:
        text.append("(").append(Decimal(static_cast<int>(size) - 1)).append(")");
        break;
      case Arg::Size:
        text.append("(").append(Decimal(size)).append(")");
        break;
      case Arg::Scale:
        // The precision is always printed as 0.
        text.append("(0,").append(Decimal(scale)).append(")");
        break;
    }
    return text;
  }
  return {};
}

}  // namespace brdb
