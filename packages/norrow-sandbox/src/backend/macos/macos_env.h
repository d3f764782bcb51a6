#pragma once
// The macOS environment: every command it spawns runs under a Seatbelt profile made for that
// launch.

#include <memory>
#include <string_view>

#include "base/unique_fd.h"
#include "model/helper_provider.h"
#include "model/sandbox_env.h"

namespace norrow {

class MacosEnv final : public SandboxEnv {
  public:
    explicit MacosEnv(tarn::base::UniqueFd null_fd) : null_fd_(std::move(null_fd)) {}
    std::string_view debug_name() const override { return "MacosEnv"; }
    Result<SandboxChild> spawn(SandboxCommand command, Runtime& runtime) override;
    // "/dev/null", open for reading and writing; every Null stream of its commands goes to it.
    int null_fd() const { return null_fd_.get(); }

  private:
    tarn::base::UniqueFd null_fd_;
};

// Opens the null device; the provider is dropped unused.
Result<std::shared_ptr<MacosEnv>> create_macos_env(HelperProvider provider);
// The platform environment, which here is always a MacosEnv.
Result<SharedEnv> create_env(HelperProvider provider);
Result<SharedEnv> create_default_env();

}  // namespace norrow
