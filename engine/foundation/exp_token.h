// The node of every expression tree: filters, SQL clauses, defaults,
// constraints and computed columns are all trees of TExpToken.
//
// Ownership: a token owns Left, Right and every token in Arguments, but
// its destructor frees only its own value buffer; whole trees are freed
// with FreeTokenTree (token_tree.h), which walks the children first.
// Assign copies child references (not copies), so two tokens may share
// children after it; only one of them may then be freed as a tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace brdb {

class TDataQuery;

// Token kinds.
namespace tokkind {
inline constexpr uint8_t Unary = 1;
inline constexpr uint8_t Binary = 2;
inline constexpr uint8_t Compare = 3;   // prefix comparison made by evaluation
inline constexpr uint8_t Extended = 4;  // LIKE, BETWEEN, IN and their NOT forms
inline constexpr uint8_t Column = 5;    // also the placeholder of a sub-select
inline constexpr uint8_t Constant = 6;  // also NULL, TRUE, FALSE and "?"
inline constexpr uint8_t Function = 8;
}  // namespace tokkind

// Operator and function codes.
namespace opcode {
inline constexpr uint8_t Equal = 3, NotEqual = 4, Greater = 5, Less = 6, GreaterEqual = 7,
                         LessEqual = 8;
inline constexpr uint8_t Not = 9, And = 10, Or = 11;
inline constexpr uint8_t Negate = 15, Plus = 16;
inline constexpr uint8_t Add = 17, Subtract = 18, Multiply = 19, Divide = 20, Mod = 72;
inline constexpr uint8_t Sum = 21, RunSum = 22, Count = 23, Min = 24, Max = 25, Avg = 26,
                         StdDev = 27;
inline constexpr uint8_t Like = 28, InList = 29, InSelect = 30, Between = 33, NotBetween = 34,
                         NotLike = 35, NotInList = 36, NotInSelect = 37;
inline constexpr uint8_t Upper = 31, Lower = 32, Substring = 38, Replace = 39, Position = 40,
                         Occurs = 41, LTrim = 42, RTrim = 43, AllTrim = 44, Length = 45,
                         Left = 46, Right = 47, Repeat = 48, Concat = 49, Cast = 50;
inline constexpr uint8_t Year = 51, Month = 52, Week = 53, Day = 54, DayOfWeek = 55,
                         DayOfYear = 56, Hour = 57, Minute = 58, Second = 59, MSecond = 60;
inline constexpr uint8_t YearsFromMSecs = 61, DaysFromMSecs = 62, HoursFromMSecs = 63,
                         MinsFromMSecs = 64, SecsFromMSecs = 65, MSecsFromMSecs = 66;
inline constexpr uint8_t If = 67, Coalesce = 68, IfNull = 69, NullIf = 105, Case = 106,
                         CaseConditions = 107, CaseResults = 108;
inline constexpr uint8_t Abs = 70, Round = 71, ACos = 73, ASin = 74, ATan = 75, ATan2 = 76,
                         Ceiling = 77, Cos = 78, Cot = 79, Degrees = 80, Exp = 81, Floor = 82,
                         Log = 83, Log10 = 84, Pi = 85, Power = 86, Radians = 87, Rand = 88,
                         Sign = 89, Sin = 90, Sqrt = 91, Tan = 92, Truncate = 93;
inline constexpr uint8_t TextSearch = 94, TextOccurs = 95, LastAutoInc = 96, IdentCurrent = 97,
                         CustomFunction = 98, CurrentDate = 99, CurrentTime = 100,
                         CurrentTimestamp = 101, CurrentGuid = 102;
}  // namespace opcode

// The members of an IN list of integer constants as a hash set, built on
// the list's first evaluation, so that a row costs one lookup however long
// the list is. Usable is false when some member is not such a constant
// (a parameter, an expression, another type): the list is then compared
// member by member.
struct TInListSet {
  bool Usable = false;
  std::unordered_set<int64_t> Integers;
};

class TExpToken {
 public:
  // The size a value buffer keeps at least while it holds anything.
  static constexpr int32_t kMinValueCapacity = 1024;

  // A 1024-byte zero-filled value buffer and no arguments.
  TExpToken();
  ~TExpToken() = default;
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  std::string Text;
  uint8_t Kind = 0;
  uint8_t OpCode = 0;
  uint8_t OptimizeLevel = 0;
  int32_t OptimizeCount = 0;
  int64_t OptimizeCost = 0;
  int32_t AndDepth = 0;
  std::string Name;       // short text
  uint16_t FieldNo = 0;
  std::string TableName;  // short text
  void* Source = nullptr;        // source table or cursor of a resolved column
  TDataQuery* Query = nullptr;   // query of the token; nested query of a sub-select
  bool IsNull = false;
  bool Clamped = false;
  int32_t PartialLength = 0;
  bool CaseInsensitive = false;
  uint8_t Reserved = 0;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  int32_t DataSize = 0;
  uint8_t Scale = 0;
  int32_t Line = 0;
  int32_t Column = 0;
  TExpToken* Parent = nullptr;
  TExpToken* Left = nullptr;
  TExpToken* Right = nullptr;
  TExpToken* Link = nullptr;
  std::vector<TExpToken*> Arguments;
  int32_t LeftPos = 0, RightPos = 0, ArgsPos = 0;
  int32_t WritePos = 0, ReadPos = 0;
  const void* CustomFunction = nullptr;
  // Height of the subtree under this token as the parser built it (1 for
  // a leaf); bookkeeping that bounds tree depth, never serialized.
  int32_t Height = 1;
  // A "?" parameter marker: a constant whose value changes between runs.
  bool IsParameter = false;
  // IN list tokens: the members' set once built (never copied by Assign).
  std::unique_ptr<TInListSet> InSet;

  uint8_t* Value() { return value_.data(); }
  const uint8_t* Value() const { return value_.data(); }
  int32_t ValueCapacity() const { return static_cast<int32_t>(value_.size()); }

  // 1..1024 keeps the buffer at exactly 1024 bytes (shrinking a larger
  // one); above 1024 grows to size and never shrinks; 0 frees it. Growth
  // zero-fills. REQUIRES: size >= 0.
  void SetValueCapacity(int32_t size);
  // When size differs from DataSize: SetValueCapacity(size), DataSize := size.
  void SetDataSize(int32_t size);

  // The argument at index, or nullptr beyond the end.
  TExpToken* GetArgument(size_t index) const;
  // Grows the list with nullptr entries when needed and stores token.
  void SetArgument(size_t index, TExpToken* token);
  size_t ArgumentCount() const { return Arguments.size(); }

  // Copies every attribute but Line, Column and Link; Left, Right and the
  // arguments are copied as references.
  void Assign(const TExpToken& source);
  // Copies the value buffer, IsNull, Clamped, DataType, SubType, DataSize, Scale.
  void AssignValue(const TExpToken& source);

  // Value helpers: each sets DataType, DataSize and the value, and clears
  // IsNull (SetStringValue sets IsNull for an empty text, as a literal '').
  void SetStringValue(std::string_view text);
  void SetBooleanValue(bool value);
  void SetInt32Value(int32_t value);
  void SetInt64Value(int64_t value);
  void SetFloatValue(double value);
  // The value read as its type; 0 / empty when the type does not match.
  std::string GetStringValue() const;
  int64_t GetIntegerValue() const;  // smallint, integer, word, largeint, boolean
  double GetFloatValue() const;

  // Effective type when the value is handed to a record buffer: a string
  // longer than 512 characters and every BLOB count as a memo BLOB of
  // size 8; every other value keeps its own type and size.
  void GetRecordType(uint8_t& dataType, uint8_t& subType, int32_t& dataSize) const;

  // Serialization of this token's own record (see token_tree.h for the
  // stream of a whole tree). Writes at pos, growing buffer as needed, and
  // returns the position after the record.
  int32_t WriteRecord(std::vector<uint8_t>& buffer, int32_t pos) const;
  // Size of the record WriteRecord would write.
  int32_t RecordSize() const;
  // Reads a record at pos from buffer[0, length). Every item length is
  // checked against the rest of the buffer and against its field: fixed
  // items must have their exact size, Name at most 255 bytes, DataSize and
  // the Value item must agree, a non-NULL string value must hold its
  // terminator, and the argument count is limited to kMaxStreamArguments.
  // Returns the position after the record, or -1 when the record is
  // malformed (the token is then in an unspecified but valid state).
  int32_t ReadRecord(const uint8_t* buffer, size_t length, int32_t pos);

  static constexpr int32_t kMaxStreamArguments = 4096;

 private:
  std::vector<uint8_t> value_;
};

// Node equality without the subtrees: Kind, OpCode, Name and TableName
// (case-insensitive), PartialLength, CaseInsensitive, Reserved, DataType,
// SubType, DataSize, Scale and, for constants, IsNull and the value bytes
// over DataSize.
bool SameTokens(const TExpToken* a, const TExpToken* b);

}  // namespace brdb
