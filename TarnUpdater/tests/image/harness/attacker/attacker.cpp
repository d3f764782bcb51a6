// The local attacker of the image update's harness tests, run as the harness's second user in
// "admin": one step per run, the test decides when.
//   attacker exchange A B              swaps two entries in one step (renameat2 RENAME_EXCHANGE)
//   attacker hold-lock LOCK READY RELEASE
//                                      holds flock on a read-only descriptor of LOCK, writes READY,
//                                      lets go once RELEASE exists (at most 60 seconds)
//   attacker decoy FOLDER MARKER       makes FOLDER with a "helper.app" whose TarnUpdater appends
//                                      its user id to MARKER, and a "new.app" of its own
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

int fail(const std::string& what) {
    std::fprintf(stderr, "attacker: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

void write(const fs::path& path, const std::string& text, fs::perms mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, mode);
}

int exchange(const std::string& a, const std::string& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
        return fail("exchange " + a + " " + b);
    }
    return 0;
}

int holdLock(const std::string& lock, const std::string& ready, const std::string& release) {
    int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return fail("lock " + lock);
    write(ready, "held", fs::perms(0644));
    for (int waited = 0; waited < 6000 && !fs::exists(release); ++waited) ::usleep(10000);
    return 0;
}

int decoy(const fs::path& folder, const std::string& marker) {
    const fs::perms open = fs::perms(0755);
    fs::create_directory(folder);
    fs::permissions(folder, open);
    write(folder / "helper.app/Contents/MacOS/TarnUpdater",
          "#!/bin/sh\n/usr/bin/id -u >> '" + marker + "'\nexit 0\n", open);
    write(folder / "helper.app/Contents/Info.plist", "<plist><dict></dict></plist>\n", open);
    write(folder / "new.app/Contents/Info.plist",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
          "<key>CFBundleIdentifier</key><string>local.tarn.launcher</string>"
          "<key>CFBundleExecutable</key><string>Tarn (Gannet)</string>"
          "<key>CFBundleShortVersionString</key><string>1.2.394</string></dict></plist>\n",
          open);
    write(folder / "new.app/Contents/MacOS/Tarn (Gannet)", "#!/bin/sh\necho attacker\n", open);
    write(folder / "new.app/Contents/Resources/resource", "attacker", open);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_directory()) fs::permissions(entry.path(), open);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "exchange") return exchange(args[1], args[2]);
    if (args.size() == 4 && args[0] == "hold-lock") return holdLock(args[1], args[2], args[3]);
    if (args.size() == 3 && args[0] == "decoy") return decoy(args[1], args[2]);
    std::fprintf(stderr,
                 "usage: attacker exchange A B | hold-lock LOCK READY RELEASE | decoy "
                 "FOLDER MARKER\n");
    return 64;
}
