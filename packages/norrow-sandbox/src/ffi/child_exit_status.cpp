#include "ffi/child_exit_status.h"

namespace norrow::ffi {

ChildExitStatus encode_exit_status(std::optional<int> wait_status) {
    ChildExitStatus out{};
    if (!wait_status) return out;
    out.exited = 1;
    unsigned word = static_cast<unsigned>(*wait_status);
    if ((word & 0x7f) != 0) return out;  // ended by a signal, whose number is not reported
    int code = static_cast<int>((word >> 8) & 0xff);
    out.has_code = 1;
    out.success = code == 0 ? 1 : 0;
    out.code = code;
    return out;
}

}  // namespace norrow::ffi
