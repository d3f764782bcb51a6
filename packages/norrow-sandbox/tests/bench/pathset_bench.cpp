// Figures for the path checks a launch makes: check_path against a launch-sized rule set, building
// a large PathSet, and building rule sets of a launch's size and far larger.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "backend/pathset/blocked_paths.h"
#include "backend/pathset/path.h"
#include "backend/pathset/path_rule_set.h"
#include "backend/pathset/path_set.h"
#include "backend/pathset/path_snapshot.h"
#include "util/temp_dir.h"

namespace norrow {
namespace {

// A home folder with a game instance, and the rules a launch builds for it: every blocked row,
// the search path's folders and a few unblocks of the launcher's own files (about 110 rules).
struct LaunchRules {
    // Every rule is rooted in the temporary home, so the figures do not hang on what the real home
    // folder holds. Of the paths under it, only the folders made here exist.
    LaunchRules() {
        std::string pattern = "/tmp/norrow-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        home = TempDir(canonicalize(pattern).value_or(pattern));
        for (const char* dir : {"/.ssh", "/Library", "/Library/Keychains", "/game", "/game/mods",
                                "/game/saves", "/.config"}) {
            ::mkdir((home.path() + dir).c_str(), 0700);
        }
        for (std::string_view row : kHomeBlockedPaths) {
            rule_set_add(rules, {PathAccessKind::HardBlock, path_join(home.path(), row)});
        }
        std::string library = path_join(home.path(), "Library");
        for (std::string_view row : kLibraryBlockedPaths) {
            rule_set_add(rules, {PathAccessKind::HardBlock, path_join(library, row)});
        }
        // The reference is not const so that each rule can be moved into the set instead of
        // copied.
        for (PathAccess& rule :
             search_path_rules("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/usr/games", game())) {
            rule_set_add(rules, std::move(rule));
        }
        // "/.config/tarn" is not among the folders made above, so this also adds an unblock for a
        // missing path.
        for (const char* own : {"/game", "/game/mods", "/game/saves", "/.config/tarn"}) {
            rule_set_add(rules, {PathAccessKind::Unblock, home.path() + own});
        }
        // A second rule for a path the loop above has just unblocked.
        rule_set_add(rules, {PathAccessKind::HardBlockWrite, home.path() + "/game/mods"});
    }
    std::string game() const { return home.path() + "/game"; }

    TempDir home;
    PathRuleSet rules;
};

// "world1" does not exist, but its parent does and has an unblock of its own. The rules are built
// before the loop, so only the check is timed.
void BM_CheckPathAllowed(benchmark::State& state) {
    LaunchRules launch;
    std::string request = launch.game() + "/saves/world1";
    for (auto _ : state) benchmark::DoNotOptimize(check_path(launch.rules, request));
    state.counters["rules"] = static_cast<double>(launch.rules.entries().size());
}
BENCHMARK(BM_CheckPathAllowed);

// Asks for the existing folder itself, while the unblock lies one level below it, at
// "/.config/tarn".
void BM_CheckPathRefusedFolder(benchmark::State& state) {
    LaunchRules launch;
    std::string request = launch.home.path() + "/.config";
    for (auto _ : state) benchmark::DoNotOptimize(check_path(launch.rules, request));
    state.counters["rules"] = static_cast<double>(launch.rules.entries().size());
}
BENCHMARK(BM_CheckPathRefusedFolder);

// Three components are missing below "/game", against one in BM_CheckPathAllowed.
void BM_CheckPathMissingTail(benchmark::State& state) {
    LaunchRules launch;
    std::string request = launch.game() + "/not/there/yet.dat";
    for (auto _ : state) benchmark::DoNotOptimize(check_path(launch.rules, request));
}
BENCHMARK(BM_CheckPathMissingTail);

// Paths as a launch's class path and folders produce them: many siblings, some nesting.
std::vector<std::string> many_paths(size_t count) {
    std::vector<std::string> paths;
    paths.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // The bare `i` in the path keeps these distinct even where group and artifact repeat: 1010
        // gives group40/artifact1/1010/lib.jar.
        std::string p = "/home/player/.tarn/libraries/group" + std::to_string(i % 97) +
                        "/artifact" + std::to_string(i % 1009) + "/" + std::to_string(i) +
                        "/lib.jar";
        // Every 50th path is a bare group folder, an ancestor of other paths: 50 gives group50,
        // which contains the path made for 147. With 10000 paths these folders also repeat, as 0
        // and 4850 both give group0.
        if (i % 50 == 0) p = "/home/player/.tarn/libraries/group" + std::to_string(i % 97);
        paths.push_back(std::move(p));
    }
    return paths;
}

void BM_PathSetInsertShuffled(benchmark::State& state) {
    std::vector<std::string> paths = many_paths(static_cast<size_t>(state.range(0)));
    // The fixed seed keeps the order the same from run to run, so results can be compared.
    std::shuffle(paths.begin(), paths.end(), std::mt19937(42));
    for (auto _ : state) {
        // A fresh set each time, so an iteration covers growth from empty and also the set's
        // destruction.
        PathSet set;
        for (const std::string& p : paths) path_set_insert(set, p);
        benchmark::DoNotOptimize(set.paths().size());
    }
    // Counts the paths offered, not those the set holds at the end, so the rate is per insert
    // call.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PathSetInsertShuffled)->Arg(10000);

// Takes the same paths as the shuffled run, so the two differ only in insertion order. Sorting
// uses path_compare, not plain string order, and happens before the timing.
void BM_PathSetInsertSorted(benchmark::State& state) {
    std::vector<std::string> paths = many_paths(static_cast<size_t>(state.range(0)));
    std::sort(paths.begin(), paths.end(),
              [](const std::string& a, const std::string& b) { return path_compare(a, b) < 0; });
    for (auto _ : state) {
        PathSet set;
        for (const std::string& p : paths) path_set_insert(set, p);
        benchmark::DoNotOptimize(set.paths().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PathSetInsertSorted)->Arg(10000);

void BM_PathSetInsertDisjoint(benchmark::State& state) {
    std::vector<std::string> paths;
    for (int64_t i = 0; i < state.range(0); ++i) {
        // 7919 and 10007 are coprime, so the numbers are scattered yet do not repeat while the
        // count is at most 10007: 0, 1, 2 give d0, d7919, d5831. A larger argument would bring
        // duplicates. The "/file" ending keeps any path from being an ancestor of another.
        paths.push_back("/data/d" + std::to_string(i * 7919 % 10007) + "/file");
    }
    for (auto _ : state) {
        PathSet set;
        for (const std::string& p : paths) path_set_insert(set, p);
        benchmark::DoNotOptimize(set.paths().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PathSetInsertDisjoint)->Arg(10000);

// Blocking rules on missing paths, added in no order through one view: the cost of ordering them.
void BM_RuleSetAddShuffled(benchmark::State& state) {
    std::vector<std::string> paths;
    for (int64_t i = 0; i < state.range(0); ++i) {
        paths.push_back("/no-such-norrow-bench/d" + std::to_string(i * 7919 % 10007) + "/.ssh");
    }
    for (auto _ : state) {
        // Shared by all the rules of one iteration, but made anew for the next, so no iteration
        // starts with a view that has already been used.
        PathSnapshot view;
        PathRuleSet set;
        for (const std::string& p : paths) rule_set_add(set, {PathAccessKind::HardBlock, p}, view);
        benchmark::DoNotOptimize(set.entries().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// 110 is about the size of the rule set LaunchRules builds; 10000 shows how the cost grows far
// beyond it.
BENCHMARK(BM_RuleSetAddShuffled)->Arg(110)->Arg(10000);

}  // namespace
}  // namespace norrow

BENCHMARK_MAIN();
