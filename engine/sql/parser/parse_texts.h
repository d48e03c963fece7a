// The words the SQL parser names in its errors: "Expected " W " but
// instead found " token, or "Missing " W at the end of the text. Kept in
// one table so that every message of the dialect is found in one place.
#pragma once

namespace brdb::parsetext {

inline constexpr const char* kStatementKeywords =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, "
    "IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT";
inline constexpr const char* kCreateKinds = "TABLE, INDEX, UNIQUE, or NOCASE";
inline constexpr const char* kDropKinds = "TABLE or INDEX";
inline constexpr const char* kEndOfStatement = "end of statement";
inline constexpr const char* kTableName = "table name";
inline constexpr const char* kCorrelationName = "table correlation name";
inline constexpr const char* kColumnName = "column name";
inline constexpr const char* kIndexName = "index name";
inline constexpr const char* kFileName = "file name";
inline constexpr const char* kInteger = "Integer";
inline constexpr const char* kString = "String";
inline constexpr const char* kLocaleCode = "locale code";
inline constexpr const char* kLocaleConstant = "locale constant";
inline constexpr const char* kValuesOrSelect = "VALUES or SELECT";
inline constexpr const char* kUpdateTableName = "UPDATE table name";
inline constexpr const char* kUpdateCorrelationName = "UPDATE table correlation name";
inline constexpr const char* kIntervalOrFlush = "INTERVAL and/or FLUSH";
inline constexpr const char* kCompression = "FULL, DUPBYTE, TRAILBYTE, or NONE";
inline constexpr const char* kCharCase = "UPPER, LOWER, or NOCHANGE";
inline constexpr const char* kDefaultExpression = "default expression";
inline constexpr const char* kMinimumExpression = "minimum expression";
inline constexpr const char* kMaximumExpression = "maximum expression";
inline constexpr const char* kMajorOrMinor = "MAJOR or MINOR";
inline constexpr const char* kDateFormat = "date format string";
inline constexpr const char* kTimeFormat = "time format string";
inline constexpr const char* kNestedTooDeeply = "SQL statement nested too deeply";
inline constexpr const char* kDuplicateCorrelation = "Duplicate table or table correlation name ";

}  // namespace brdb::parsetext
