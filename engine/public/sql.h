// The engine's public face: SQL statements and their parameters.
#pragma once

#include "engine/sql/param_block.h"              // TParamBlock
#include "engine/sql/query/statement_kind.h"     // stmtkind codes
#include "engine/sql/query_statement.h"          // TQueryStatement
#include "engine/sql/sql_value_text.h"           // the plain text of a stored value
