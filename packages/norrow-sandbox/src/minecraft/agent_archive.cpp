#include "minecraft/agent_archive.h"

namespace norrow {

// The agent is built separately; this build ships none, so the cached archive is empty.
std::string_view embedded_agent_archive() { return {}; }

}  // namespace norrow
