#pragma once

#include <cstdint>

namespace norrow {

// One standard stream of a child.
enum class StdioMode : uint8_t {
    Null = 0,     // the null device (a MacosEnv uses its own descriptor of it)
    Inherit = 1,  // the calling process's own stream
    Piped = 2,    // a new pipe; the child object keeps the parent's end
};

}  // namespace norrow
