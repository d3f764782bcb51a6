#pragma once

#include <string>

#include "util/error.h"

namespace norrow {

// Creates a folder with all its missing parents. An existing folder is no error, and neither is the
// empty path, which names the current folder. A failure is the system's own mkdir error; a path
// holding a NUL byte, which no system call can name, fails with EINVAL before anything is made.
Status create_dir_all(const std::string& path);

}  // namespace norrow
