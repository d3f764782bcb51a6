// Stand-in for BSD stat -f FORMAT [-L] FILE...: the format escapes %u %g %Su %Sg %p %Lp %z %N
// and %%. Leaves out the default output, -x, -s, -n, field widths and the time formats.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tools/support/tool_output.h"

namespace {

// A 32-bit value needs at most 11 octal digits, so 16 characters hold it with the terminator.
std::string octal(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%o", value);
    return text;
}

// Walks the format once and copies ordinary characters through. Names and paths put into the
// result are not scanned again, so a '%' in a file name stays as it is.
std::string formatted(const std::string& format, const std::string& path,
                      const struct stat& status) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A '%' at the very end has no directive after it and is copied literally.
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        // 'S' and 'L' are prefixes that take one more character: "%Su" gives the directive "Su",
        // while "%u" gives "u". Without this step "%Su" would print as "%S" followed by a plain
        // "u".
        std::string directive(1, format[++i]);
        if ((directive == "S" || directive == "L") && i + 1 < format.size())
            directive += format[++i];
        if (directive == "u") {
            out += std::to_string(status.st_uid);
        } else if (directive == "g") {
            out += std::to_string(status.st_gid);
        } else if (directive == "Su") {
            // An owner without a passwd entry gives null; the number is printed instead.
            passwd* user = getpwuid(status.st_uid);
            out += user != nullptr ? user->pw_name : std::to_string(status.st_uid);
        } else if (directive == "Sg") {
            group* entry = getgrgid(status.st_gid);
            out += entry != nullptr ? entry->gr_name : std::to_string(status.st_gid);
        } else if (directive == "p") {
            // Includes the file type bits: a regular file with mode 0644 prints 100644 here and
            // 644 under %Lp, which masks them off.
            out += octal(status.st_mode);
        } else if (directive == "Lp") {
            out += octal(status.st_mode & 07777);
        } else if (directive == "z") {
            out += std::to_string(status.st_size);
        } else if (directive == "N") {
            out += path;
        } else if (directive == "%") {
            out += '%';
        } else {
            // An unknown directive is given back with its '%', prefix included, so "%Sz" prints as
            // "%Sz".
            out += "%" + directive;
        }
    }
    return out;
}

}  // namespace

// Prints one line for each file it can examine. A file that fails is reported and the rest still
// run, but the exit status becomes 1.
int main(int argc, char** argv) {
    tarn::tools::recordInvocation(argc, argv);
    using namespace tarn;
    std::vector<std::string> arguments = tools::argumentsOf(argc, argv);
    std::string format;
    bool follow = false;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-f" && i + 1 < arguments.size()) {
            format = arguments[++i];
        } else if (argument.starts_with("-f") && argument.size() > 2) {
            // The attached form: "-f%u" means the same as "-f %u". A bare "-f" in last place
            // matches neither form and ends as an illegal option.
            format = argument.substr(2);
        } else if (argument == "-L") {
            follow = true;
        } else if (argument == "--") {
            // Takes everything after "--" as paths, even names that begin with '-'.
            paths.insert(paths.end(), arguments.begin() + static_cast<long>(i) + 1,
                         arguments.end());
            break;
        } else if (!argument.empty() && argument.front() == '-' && argument != "-") {
            return tools::fail("stat", "illegal option -- " + argument, 1);
        } else {
            paths.push_back(argument);
        }
    }
    if (format.empty() || paths.empty())
        return tools::fail("stat", "usage: stat -f format [-L] file ...", 1);
    int status = 0;
    for (const std::string& path : paths) {
        struct stat info {};
        // Without -L a symbolic link is described itself; with it, the file the link leads to.
        if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) {
            tools::fail("stat", path + ": stat: " + std::strerror(errno));
            status = 1;
            continue;
        }
        tools::print(formatted(format, path, info) + "\n");
    }
    return status;
}
