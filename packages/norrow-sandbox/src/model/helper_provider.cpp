/*
 * On Linux /proc/self/exe leads to the running program, so the helper is the same executable
 * started with one marker argument.
 */
#include "model/helper_provider.h"

namespace norrow {

ProcessCommand default_helper_command() { return {"/proc/self/exe", {"--norrow-sandbox-helper"}}; }

}  // namespace norrow
