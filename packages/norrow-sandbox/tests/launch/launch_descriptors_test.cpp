// A launch whose paths lie in thousands of folders, through the builder and the macOS spawn path,
// inside a host that has only the usual soft limit of descriptors and uses them meanwhile.
//
// The program counts the folder descriptors (O_PATH) that are open: open, openat and close are
// defined here and forward to the C library, so the engine, linked into the program, calls them.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

#include "backend/macos/macos_env.h"
#include "backend/pathset/path_snapshot.h"
#include "minecraft/command_builder.h"
#include "minecraft/launch_fixture.h"
#include "platform/confstr.h"
#include "util/runtime.h"

namespace norrow {
namespace {

// Which descriptors are folder descriptors, how many are open, and the most open at once.
std::array<std::atomic<bool>, 1 << 16> folder_descriptor{};
std::atomic<int> open_folder_descriptors{0};
std::atomic<int> peak_folder_descriptors{0};

void note_opened(int fd, int flags) {
    if (fd < 0 || static_cast<size_t>(fd) >= folder_descriptor.size() || !(flags & O_PATH)) return;
    folder_descriptor[fd] = true;
    int now = ++open_folder_descriptors;
    int peak = peak_folder_descriptors.load();
    while (now > peak && !peak_folder_descriptors.compare_exchange_weak(peak, now)) {
    }
}

void note_closed(int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= folder_descriptor.size()) return;
    if (folder_descriptor[fd].exchange(false)) --open_folder_descriptors;
}

mode_t mode_argument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

template <class F>
F next_symbol(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace
}  // namespace norrow

extern "C" {

int open(const char* path, int flags, ...) {
    static auto real = norrow::next_symbol<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    mode_t mode = norrow::mode_argument(flags, args);
    va_end(args);
    int fd = real(path, flags, mode);
    norrow::note_opened(fd, flags);
    return fd;
}

int openat(int folder, const char* path, int flags, ...) {
    static auto real = norrow::next_symbol<int (*)(int, const char*, int, ...)>("openat");
    va_list args;
    va_start(args, flags);
    mode_t mode = norrow::mode_argument(flags, args);
    va_end(args);
    int fd = real(folder, path, flags, mode);
    norrow::note_opened(fd, flags);
    return fd;
}

int close(int fd) {
    static auto real = norrow::next_symbol<int (*)(int)>("close");
    norrow::note_closed(fd);
    return real(fd);
}

}  // extern "C"

namespace norrow::testing {
namespace {

constexpr rlim_t kHostSoftLimit = 1024;
constexpr int kFolders = 2000;

// The soft limit of descriptors lowered for the life of the object.
class SoftDescriptorLimit {
  public:
    explicit SoftDescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(soft, saved_.rlim_max);
        set_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0 && lowered.rlim_cur == soft;
    }
    ~SoftDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    SoftDescriptorLimit(const SoftDescriptorLimit&) = delete;
    SoftDescriptorLimit& operator=(const SoftDescriptorLimit&) = delete;
    bool set() const { return set_; }

  private:
    rlimit saved_{};
    bool set_ = false;
};

// A thread of the host that opens and closes the null device until stopped, counting refusals.
class NullDeviceOpener {
  public:
    NullDeviceOpener()
        : thread_([this] {
              while (!stop_) {
                  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                  if (fd >= 0)
                      ::close(fd);
                  else if (errno == EMFILE)
                      ++refused_;
              }
          }) {}
    ~NullDeviceOpener() { stop(); }
    NullDeviceOpener(const NullDeviceOpener&) = delete;
    NullDeviceOpener& operator=(const NullDeviceOpener&) = delete;

    long stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return refused_;
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long> refused_{0};
    std::thread thread_;
};

class LaunchDescriptorsTest : public LaunchFixture {
  protected:
    void SetUp() override {
        // The skins folder exists, so the builder hands its view on.
        for (const char* dir : {"/user-temp", "/user-cache", "/libraries", "/assets/skins"})
            make_dir(root + dir);
        platform::set_darwin_user_dirs(root + "/user-temp/", root + "/user-cache/");
        make_link("/usr/bin/true", jre + "/bin/java");
    }
    void TearDown() override { platform::set_darwin_user_dirs("/tmp/", "/var/tmp/"); }
};

TEST_F(LaunchDescriptorsTest, ALaunchOverThousandsOfFoldersLeavesTheHostItsDescriptors) {
    // Two files in each folder for the game to read: each folder is looked into twice.
    MinecraftLaunch launch = base_launch();
    for (int i = 0; i < kFolders; ++i) {
        const std::string folder = root + "/libraries/lib-" + std::to_string(i);
        make_dir(folder);
        for (const char* name : {"/a.jar", "/b.jar"}) {
            write_file(folder + name, "x");
            launch.extra_read_only_paths.push_back(folder + name);
        }
    }
    auto env = create_default_env();
    ASSERT_TRUE(env) << env.error().text();
    auto runtime = Runtime::current_thread();

    SoftDescriptorLimit limit(kHostSoftLimit);
    ASSERT_TRUE(limit.set());
    peak_folder_descriptors = open_folder_descriptors.load();
    NullDeviceOpener host;

    auto command = minecraft_command_builder(std::move(launch), *runtime);
    ASSERT_TRUE(command) << command.error().text();
    ASSERT_TRUE(command->resolved_rules);
    // The builder's views are done with: the one it hands on holds no descriptor.
    EXPECT_EQ(open_folder_descriptors.load(), 0);
    EXPECT_EQ(command->read_only_paths.size(), 2 * kFolders + 3);

    auto child = (*env)->spawn(std::move(*command), *runtime);
    ASSERT_TRUE(child) << child.error().text();
    auto status = wait_child(*child, *runtime);
    const long refused = host.stop();
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(*status, 0);

    EXPECT_EQ(refused, 0);
    EXPECT_EQ(open_folder_descriptors.load(), 0);
    // Every step looks into more folders than it may hold descriptors of.
    EXPECT_EQ(peak_folder_descriptors.load(),
              static_cast<int>(PathSnapshot::kMaxFolderDescriptors));
}

}  // namespace
}  // namespace norrow::testing
