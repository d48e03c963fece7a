// Plain routines the forms share: conversions that never fail, text and
// e-mail helpers, posting with an immediate flush, look-ups that leave a
// table where it was, removal and naming of scratch tables, the shared
// SQL runner, and the test of names the program puts into SQL texts.
// They keep no state except the shared query.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/dataset/value_types.h"
#include "platform/dataset/variant.h"

namespace brask::data {
class TStringList;
}
namespace brask::components {
class TBRDBDataSet;
class TBRDBQuery;
class TBRDBTable;
}  // namespace brask::components

namespace brask::shell {

// --- Values and text ---------------------------------------------------------------------------------
inline std::string IfThenStr(bool condition, const std::string& a, const std::string& b) { return condition ? a : b; }
inline int IfThenInt(bool condition, int a, int b) { return condition ? a : b; }
// text without the blanks and control characters at both ends.
std::string Trim(const std::string& text);
// Trimmed, cut at the first ".", thousands commas removed; empty or "-" is
// 0, and so is anything that is no 32-bit integer.
int SafeStrToInt(const std::string& text);
// Trimmed, thousands commas removed, "." as decimal separator; empty or
// "-" is 0, and so is anything that is no number.
double SafeStrToFloat(const std::string& text);
std::string RemoveCommas(const std::string& text);
// True when every character is a decimal digit (also for "").
bool IsDigits(const std::string& text);
// The decimal text padded on the left with "0" to width (a longer text is
// kept as it is).
std::string ZeroPadInt(int64_t value, int width);
// fill put in front of (PadLeft) or after (PadRight) text once for each
// character text lacks to reach width; lengths count characters, not bytes.
std::string PadLeft(const std::string& text, int width, const std::string& fill);
std::string PadRight(const std::string& text, int width, const std::string& fill);
// The last n characters (the whole text when it is not longer).
std::string RightStr(const std::string& text, int n);
// Index of the first exact match of text at or after start (a negative
// start counts as 0); -1 when there is none.
int IndexOfString(std::span<const std::string> items, const std::string& text, int start);
// list := the pieces of text + separator cut at every separator (empty
// pieces kept, so "" gives one empty piece); one change notice in all.
// REQUIRES: separator is not empty.
void SplitString(data::TStringList& list, const std::string& text, const std::string& separator);
inline void FillStringArray(std::span<std::string> items, const std::string& text) {
  for (std::string& s : items) s = text;
}
inline void FillIntArray(std::span<int> items, int value) {
  for (int& v : items) v = value;
}
// The first day of date's month (no time part).
data::TDateTime FirstDayOfMonth(data::TDateTime date);
// "yyyy-mm-dd".
std::string DateToIsoText(data::TDateTime date);
// value rounded to decimals (clamped to 0..3) places: ties to even, or
// else half away from zero on the decimal value as written (1.005 gives
// 1.01 although its binary value lies just below).
double RoundValue(int decimals, bool tiesToEven, double value);
// The name in capitals with every occurrence of its extension removed.
std::string StripExtUpper(const std::string& fileName);
// s with its ASCII letters in lower (upper) case, other bytes kept: for
// names of tables, fields and files, which compare without regard to the
// case of ASCII letters.
std::string AsciiLower(std::string s);
std::string AsciiUpper(std::string s);

struct TRgbColor {
  uint8_t Red, Green, Blue;
  bool operator==(const TRgbColor&) const = default;
};
// The colour of status panels and search boxes.
constexpr TRgbColor PanelColor() { return {224, 223, 228}; }

// --- E-mail ------------------------------------------------------------------------------------------
struct TEmailParts {
  std::string Local;
  std::string Domain;
};
// Split at the first "@"; without one the whole text is the local part.
TEmailParts SplitEmail(const std::string& address);
// Letters A-Z and a-z, digits, "-", "." and "_" only (true for "").
bool IsEmailText(const std::string& text);
// "Name <address>" is judged on the address; the local part must not be
// empty, the domain must have 5 characters or more with its first "." at
// least two characters before its end, and both parts must be e-mail text.
bool IsValidEmail(const std::string& text);

// --- Names put into SQL texts ------------------------------------------------------------------------
// A letter or "_", then letters, digits or "_". Table names read from
// stored rows go into SQL only when they pass.
bool IsPlainIdentifier(const std::string& name);
// A file name without directory: letters, digits, "_", "-" and ".", not
// starting with "." (so it can be put between double quotes in SQL).
bool IsPlainFileName(const std::string& name);

// --- Tables and queries ------------------------------------------------------------------------------
// Puts the dataset into edit state unless it is editing or inserting,
// posts and flushes its buffers to disk (a browsing row is posted again).
void PostTable(components::TBRDBDataSet& table);
void PostQuery(components::TBRDBQuery& query);
// field of the row whose key (through indexName) is key, as text; "" when
// the table is closed or the key is missing. The table's index and row
// are restored, also when the search fails.
std::string LookupFieldStr(const data::TVariant& key, components::TBRDBTable& table, const std::string& indexName,
                           const std::string& fieldName);
// The same as an integer; -1 when the table is closed or the key missing.
int LookupFieldInt(const data::TVariant& key, components::TBRDBTable& table, const std::string& indexName,
                   const std::string& fieldName);

// --- Files -------------------------------------------------------------------------------------------
// Deletes base + ".tmp", ".dat", ".idx", ".blb" and ".jnl" (the shared
// table's rollback journal) in directory, where
// base is fileName's file part up to its first "." (any directory in
// fileName is ignored); missing files are no error.
void DeleteTableFiles(const std::string& fileName, const std::string& directory = ".");
// Creates a new empty file prefix + 8 hexadecimal digits + ".tmp" in
// directory exclusively (never one another process made) whose table
// files (".dat", ".idx", ".blb") do not exist either, and returns its
// path (directory + "/" + name). Throws std::system_error when the
// directory cannot take it.
std::string MakeTempFileName(const std::string& directory, const std::string& prefix);
// A scratch table's name for SQL: a fresh MakeTempFileName in directory
// with the prefix "nc", its file part with ".tmp" replaced by ".dat".
std::string MakeScratchTableName(const std::string& directory);
// Whether the file exists once every double quote is taken out of name.
bool UnquotedFileExists(const std::string& name);
// Points a report at its template: templateFileName := the file name in
// the data folder (DataDir + "/" + name, matched without regard to case
// as every file name of the folder is). When no such file exists, the
// error box "Report file " + name in capitals + " not found" and false.
bool CheckReportFile(std::string& templateFileName, const std::string& name);

// --- The shared query --------------------------------------------------------------------------------
// The query the forms share, made on first use on the session "Default"
// and the database "MyData".
components::TBRDBQuery& SharedQuery();
// Frees the shared query; the program calls it before the components go.
void FreeSharedQuery();
// Runs sql on the shared query: opened when it starts with "select "
// (any case; its rows stay in SharedQuery()), else executed.
void RunSQL(const std::string& sql);

}  // namespace brask::shell
