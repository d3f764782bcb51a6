#pragma once
// What happens in one folder, as the kernel reports it: "+name" when an entry is made, "-name"
// when one is removed, in order.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarn::testing {

class FolderEvents {
  public:
    explicit FolderEvents(const std::string& dir) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_DELETE) < 0) {
            throw std::runtime_error("cannot watch " + dir);
        }
    }
    ~FolderEvents() { ::close(fd_); }
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // The next event; waits for one, but gives "<nothing>" rather than hang a broken run.
    std::string next() {
        if (queued_.empty()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 60000) > 0) read_events();
        }
        if (queued_.empty()) return "<nothing>";
        std::string event = queued_.front();
        queued_.pop_front();
        return event;
    }

    // Every event reported so far that next() has not handed out.
    std::vector<std::string> pending() {
        read_events();
        std::vector<std::string> out(queued_.begin(), queued_.end());
        queued_.clear();
        return out;
    }

  private:
    void read_events() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                const std::string name(buffer + at + sizeof event);
                queued_.push_back(((event.mask & IN_CREATE) ? "+" : "-") + name);
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
    }

    int fd_;
    std::deque<std::string> queued_;
};

}  // namespace tarn::testing
