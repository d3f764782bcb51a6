#pragma once
// A test sink that keeps every event it is given as "LEVEL target: fields" lines.
// The process keeps its first sink, so every test of a program shares this one; call
// LogCapture::install() in each test that reads lines, then take() what it emitted.

#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "util/log.h"

namespace norrow::testing {

class LogCapture : public log::Sink {
  public:
    static LogCapture& install() {
        static std::shared_ptr<LogCapture> instance = [] {
            auto sink = std::make_shared<LogCapture>();
            log::set_global_default(sink);
            return sink;
        }();
        instance->take();
        return *instance;
    }

    log::Interest register_callsite(const log::Metadata&) override { return log::Interest::Always; }
    bool enabled(const log::Metadata&) override { return true; }
    void event(const log::Event& event) override {
        std::string line = std::string(log::level_name(event.metadata.level)) + " " +
                           std::string(event.metadata.target) + ":";
        for (const auto& f : event.fields) {
            line += " ";
            if (f.name != "message") line += f.name + "=";
            if (auto* m = std::get_if<log::Formatted>(&f.value))
                line += m->text;
            else if (auto* s = std::get_if<std::string>(&f.value))
                line += *s;
            else
                line += "<value>";
        }
        std::lock_guard guard(lock_);
        lines_.push_back(std::move(line));
    }

    std::vector<std::string> take() {
        std::lock_guard guard(lock_);
        return std::exchange(lines_, {});
    }

  private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace norrow::testing
