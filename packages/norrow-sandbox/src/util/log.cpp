/*
 * Holds the process-wide sink and decides which call sites reach it. Installation publishes a raw
 * pointer that logging threads read without taking the lock, while the shared pointer beside it
 * keeps the sink alive. A call site caches the sink's interest, then dispatch delivers its events.
 */
#include "util/log.h"

#include <mutex>

namespace norrow::log {
namespace {

struct GlobalSink {
    std::mutex install_lock;
    std::shared_ptr<Sink> owner;
    std::atomic<Sink*> sink{nullptr};
};

GlobalSink& global() {
    static GlobalSink* g = new GlobalSink;  // never destroyed: events may arrive during exit
    return *g;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Trace:
            return "TRACE";
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO";
        case Level::Warn:
            return "WARN";
        case Level::Error:
            return "ERROR";
    }
    return "?";
}

bool set_global_default(std::shared_ptr<Sink> sink) {
    auto& g = global();
    std::lock_guard lock(g.install_lock);
    if (g.owner || !sink) return false;
    g.owner = std::move(sink);
    // Runs before the pointer is published, so no event from dispatch can arrive ahead of it.
    g.owner->on_install();
    // Pairs with the acquire load in global_sink: a thread that sees the pointer also sees the
    // sink fully set up.
    g.sink.store(g.owner.get(), std::memory_order_release);
    return true;
}

Sink* global_sink() { return global().sink.load(std::memory_order_acquire); }

bool Callsite::enabled() {
    Sink* sink = global_sink();
    if (!sink) return false;  // nothing judged before a sink exists
    uint8_t cached = interest_.load(std::memory_order_relaxed);
    if (cached == kUnjudged) {
        Interest interest = Interest::Never;
        auto hint = sink->max_level_hint();
        // Levels rise from Trace to Error, so with a hint of Info, Debug (1 < 2) stays Never
        // without asking the sink.
        if (!hint || metadata_.level >= *hint) interest = sink->register_callsite(metadata_);
        cached = static_cast<uint8_t>(interest);
        interest_.store(cached, std::memory_order_relaxed);
    }
    switch (static_cast<Interest>(cached)) {
        case Interest::Never:
            return false;
        case Interest::Always:
            return true;
        case Interest::Sometimes:
            return sink->enabled(metadata_);
    }
    return false;
}

void dispatch(Callsite& callsite, const std::vector<Field>& fields) {
    if (Sink* sink = global_sink()) sink->event(Event{callsite.metadata(), fields});
}

}  // namespace norrow::log
