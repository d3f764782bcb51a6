/*
 * Moves a descriptor off numbers 0 to 2 with F_DUPFD_CLOEXEC, which picks the lowest free number
 * from 3 up.
 */
#include "model/standard_slots.h"

#include <fcntl.h>
#include <unistd.h>

namespace norrow {

Result<tarn::base::UniqueFd> above_standard_slots(tarn::base::UniqueFd fd) {
    if (fd.get() > STDERR_FILENO) return fd;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return fail(Error::last_os());
    return tarn::base::UniqueFd(moved);
}

}  // namespace norrow
