/*
 * Maps a statement kind code to its SQL words through a table whose order must match the codes in
 * stmtkind.
 */
#include "engine/sql/query/statement_kind.h"

namespace brdb {

std::string StatementKindName(uint8_t kind) {
  static const char* const kNames[] = {
      "SELECT",         "INSERT",       "UPDATE",       "DELETE",        "CREATE TABLE",
      "ALTER TABLE",    "EMPTY TABLE",  "OPTIMIZE TABLE", "EXPORT TABLE", "IMPORT TABLE",
      "VERIFY TABLE",   "REPAIR TABLE", "UPGRADE TABLE", "DROP TABLE",    "RENAME TABLE",
      "CREATE INDEX",   "DROP INDEX",   "START TRANSACTION", "ROLLBACK",  "COMMIT",
      "BACKUP",         "RESTORE"};
  // Code 5 reads entry 4, CREATE TABLE; 0 and codes above 22 give UNKNOWN.
  if (kind >= 1 && kind <= sizeof kNames / sizeof kNames[0]) return kNames[kind - 1];
  return "UNKNOWN";
}

}  // namespace brdb
