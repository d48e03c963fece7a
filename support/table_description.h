// The table description mini-language of the command-line driver and the
// tests: fields, then ";" and indexes, e.g.
//   "Name:s20,Value:i,Notes:m;ByValue:Value:u,ByName:Name+Value"
// Field types: s<size> string, c<size> fixed-length string, h small
// integer, i integer, l large integer, f float, b boolean, d date, t
// timestamp, n[<scale>] BCD number, m memo, a auto-increment integer, g
// graphic BLOB. Rules may follow the type: req (required), upper or lower
// (character case), min=<v>, max=<v>, def=<v> (default), as in
// "Qty:i:min=0:max=100"; their values hold no ",", ":" or ";". An index is
// name:field[+field...][:u] (u = unique). Fields are numbered 1, 2, ...
// in the order given; the primary index is the default one.
#pragma once

#include <cstdint>
#include <string>

#include "engine/cursor/data_cursor.h"

namespace brask::testing {

// The create arguments of a description; std::invalid_argument naming the
// part that does not parse.
brdb::TCreateTableArgs ParseTableDescription(const std::string& description);

// One field of a description ("Total:i", "Label:s30") under the given
// field number, for definitions built beside a table's own.
brdb::TFieldDefinition ParseFieldDescription(uint16_t number, const std::string& description);

}  // namespace brask::testing
