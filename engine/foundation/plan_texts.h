// The texts that query plans and generated SQL print for optimisation
// levels, join kinds, set operations and field types. An unknown code
// gives the empty string.
#pragma once

#include <cstdint>
#include <string>

namespace brdb {

// 0 "UN-OPTIMIZED", 1 "PARTIALLY-OPTIMIZED", 2 "OPTIMIZED".
std::string OptimizationLevelText(int level);
// 0 "CARTESIAN JOIN", 1 "INNER JOIN", 2 "LEFT OUTER JOIN".
std::string JoinTypeText(int joinKind);
// 1 "UNION", 2 "UNION ALL", 3 "INTERSECT", 4 "INTERSECT ALL", 5 "EXCEPT",
// 6 "EXCEPT ALL".
std::string SetOperationText(int operation);
// The SQL type name of an engine field type and sub-type, e.g.
// "VARCHAR(20)" for a string of size 21, "DECIMAL(0,2)" for a BCD of
// scale 2.
std::string SQLTypeText(uint16_t type, uint16_t subType, uint16_t size, uint8_t scale);

}  // namespace brdb
