#include "ffi/child_exit_status.h"

#include "base/child_wait.h"

namespace norrow::ffi {

ChildExitStatus encode_exit_status(std::optional<int> wait_status) {
    ChildExitStatus out{};
    if (!wait_status) return out;
    out.exited = 1;
    const std::optional<int> code = tarn::base::exit_status_of(*wait_status);
    if (!code) return out;  // ended by a signal, whose number is not reported
    out.has_code = 1;
    out.success = *code == 0 ? 1 : 0;
    out.code = *code;
    return out;
}

}  // namespace norrow::ffi
