// The kinds of SQL statement and their names. The query component picks
// its callbacks by these codes, so they never change.
#pragma once

#include <cstdint>
#include <string>

namespace brdb {

namespace stmtkind {
inline constexpr uint8_t None = 0;
inline constexpr uint8_t Select = 1, Insert = 2, Update = 3, Delete = 4;
inline constexpr uint8_t CreateTable = 5, AlterTable = 6, EmptyTable = 7, OptimizeTable = 8,
                         ExportTable = 9, ImportTable = 10, VerifyTable = 11, RepairTable = 12,
                         UpgradeTable = 13, DropTable = 14, RenameTable = 15, CreateIndex = 16,
                         DropIndex = 17;
inline constexpr uint8_t StartTransaction = 18, Rollback = 19, Commit = 20;
// Names only: no statement of these kinds exists.
inline constexpr uint8_t Backup = 21, Restore = 22;
}  // namespace stmtkind

// "SELECT", "CREATE TABLE", ...; "UNKNOWN" for any other code.
std::string StatementKindName(uint8_t kind);

}  // namespace brdb
