#include "util/log.h"

#include <gtest/gtest.h>

#include <atomic>

namespace norrow::log {
namespace {

// Counts how often it is asked about call sites and which events arrive.
class CountingSink : public Sink {
  public:
    std::atomic<int> judged{0};
    std::atomic<int> events{0};
    Interest register_callsite(const Metadata& m) override {
        ++judged;
        return m.level >= Level::Warn ? Interest::Always : Interest::Never;
    }
    bool enabled(const Metadata&) override { return true; }
    std::optional<Level> max_level_hint() override { return Level::Info; }
    void event(const Event&) override { ++events; }
};

TEST(LogTest, FirstInstalledSinkWinsAndCallSitesAreJudgedOnce) {
    auto sink = std::make_shared<CountingSink>();
    ASSERT_TRUE(set_global_default(sink));
    EXPECT_FALSE(set_global_default(std::make_shared<CountingSink>()));
    EXPECT_EQ(global_sink(), sink.get());

    for (int i = 0; i < 3; ++i) NORROW_WARN("norrow_sandbox::backend", "x");
    for (int i = 0; i < 3; ++i) NORROW_LOG(Info, "norrow_sandbox::backend", message("y"));
    for (int i = 0; i < 3; ++i) NORROW_LOG(Debug, "norrow_sandbox::backend", message("z"));

    EXPECT_EQ(sink->events, 3);
    // The WARN and INFO sites are asked once each; DEBUG is below the hint and never asked.
    EXPECT_EQ(sink->judged, 2);
}

}  // namespace
}  // namespace norrow::log
