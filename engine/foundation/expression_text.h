// Expression trees written back as text.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/exp_token.h"

namespace brdb {

// The reading text of a tree, as query plans and messages show it: no
// parentheses, operators and operands joined by blanks, functions as
// NAME(args). Not meant to be parsed again. Empty for nullptr.
void TokenTreeToText(const TExpToken* token, std::string& text);
std::string TokenTreeToText(const TExpToken* token);

// A text that parses back (with the options the tree was parsed with)
// into a tree equal by SameTokenTrees: every operator node is put in
// parentheses, names in brackets and constants in their literal forms.
// Sub-select placeholders are written as their statement text.
std::string TokenTreeToExpressionText(const TExpToken* token);

}  // namespace brdb
