#include "backend/macos/macos_env.h"

#include <fcntl.h>

#include "backend/macos/macos_spawn.h"

namespace norrow {

Result<SandboxChild> MacosEnv::spawn(SandboxCommand command, Runtime& /*runtime*/) {
    return macos_env_spawn(*this, std::move(command));
}

Result<std::shared_ptr<MacosEnv>> create_macos_env(HelperProvider /*provider*/) {
    // Close-on-exec like every descriptor of ours; the spawn path duplicates it onto the slots.
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return fail(Error::last_os().context("opening /dev/null"));
    return std::make_shared<MacosEnv>(tarn::base::UniqueFd(fd));
}

Result<SharedEnv> create_env(HelperProvider provider) {
    return create_macos_env(provider).map(
        [](std::shared_ptr<MacosEnv> env) -> SharedEnv { return env; });
}

Result<SharedEnv> create_default_env() { return create_env(default_helper_command); }

}  // namespace norrow
