// Stand-in for the system log (os_log / NSLog): one line on standard error per call, in one write.
// Leaves out log levels, subsystems, categories and the persistent store.
#pragma once

#include <string_view>

namespace tarn::mac {

void systemLog(std::string_view line);

}  // namespace tarn::mac
