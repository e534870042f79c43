#pragma once

#include <optional>
#include <string>

namespace sim {

// The reader's return codes by name, and the Portuguese message of each.
std::optional<int> codeFromText(const std::string& text); // a number or a code's name
const char* messageOf(int code);                           // nullptr for an unknown code

} // namespace sim
