// Names as the program's objects compare and list them (components,
// fields, parameters, definitions, functions): ASCII letters compare
// without case, every other byte exactly, so a name never depends on the
// process locale; a list of names is one text with ";" between them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brask::os {

// Whether a and b are the same name: equal except for the case of ASCII
// letters.
bool SameText(std::string_view a, std::string_view b);

// The names of a ";"-separated list, each without the blanks around it;
// empty names are left out ("a; ;b;" gives a, b).
std::vector<std::string> SplitNames(std::string_view names);

}  // namespace brask::os
