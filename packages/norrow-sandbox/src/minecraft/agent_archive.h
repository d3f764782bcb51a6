#pragma once
// The sandbox agent's Java archive, carried in the library from its build.

#include <string_view>

namespace norrow {

// The archive's bytes (empty in this build).
std::string_view embedded_agent_archive();

}  // namespace norrow
