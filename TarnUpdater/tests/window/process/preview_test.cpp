// The preview form run as a process: the installing state and its PNG picture.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "tests/window/support/window_support.h"

namespace tarn::window_test {
namespace {

// The members are destroyed in reverse order: first the updater process, then the socket, then the
// folder that holds the socket and the output files.
struct PreviewRun {
    TempFolder folder{"tarn-window-preview-"};
    ControlListener control{folder.path() / "control.sock"};
    std::optional<Process> updater;

    void start(const std::vector<std::string>& arguments) {
        // The LeakSanitizer options matter when the updater is built with that sanitizer. A leak
        // report would turn the exit status nonzero and fail closeAndExpectQuit();
        // print_suppressions=0 keeps matched suppressions out of the captured stderr.
        updater.emplace(updaterExecutable(TARN_UPDATER_BUNDLE), arguments,
                        std::map<std::string, std::string>{
                            {"TARN_UPDATER_CONTROL", control.socketPath().string()},
                            {"LSAN_OPTIONS", std::string("print_suppressions=0:suppressions=") +
                                                 TARN_WINDOW_LSAN_SUPPRESSIONS}},
                        folder.path(), "updater");
        ASSERT_TRUE(control.accept(10s)) << updater->errors();
    }

    // Closes the window and expects the application to quit with status 0.
    void closeAndExpectQuit() {
        // The order follows the shutdown: the answer to the close, then the end of the connection,
        // then the exit status. Waiting for the end first would read past the close event and lose
        // it for waitFor().
        control.send("close");
        auto closed = control.waitFor([](const json& e) { return e["event"] == "close"; }, 5s);
        ASSERT_TRUE(closed);
        EXPECT_EQ((*closed)["closed"], true);
        EXPECT_TRUE(control.waitForEnd(10s));
        EXPECT_EQ(updater->wait(10s), std::optional<int>(0)) << updater->errors();
    }
};

// Progress is animated as in the preparing state, but close is enabled: the preview runs no job
// that must not be interrupted.
const WindowState previewState{"installing", "animating", "hidden", "retry",
                               "hidden",     "open",      "enabled"};

// Collects names without descending into subfolders. The set makes the comparison independent of
// the order in which the directory is read.
std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(WindowPreview, WritesAPictureOfTheInstallingWindow) {
    PreviewRun run;
    fs::path picture = run.folder.path() / "preview.png";
    run.start({"--preview", picture.string()});
    auto state = run.control.waitForStatus("installing", 10s);
    ASSERT_TRUE(state);
    EXPECT_EQ(windowState(*state), previewState);

    // Polls for at most 100 × 50 ms = 5 s, and leaves early once the file exists.
    for (int i = 0; i < 100 && !fs::exists(picture); ++i) std::this_thread::sleep_for(50ms);
    // Existence does not show that the picture is complete, so the writer gets a little more time
    // before the file is decoded.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(fs::exists(picture));

    cairo_surface_t* image = cairo_image_surface_create_from_png(picture.c_str());
    // Cairo hands back an error surface rather than null when the file is missing or no valid PNG,
    // so the status has to be checked before the pixels are used.
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(image), 460);
    EXPECT_EQ(cairo_image_surface_get_height(image), 270);
    // Cairo requires a flush before the pixel memory is read directly.
    cairo_surface_flush(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    // Rows are addressed by the stride, since Cairo may pad a row beyond its 460 × 4 = 1840 bytes.
    int stride = cairo_image_surface_get_stride(image);
    std::set<uint32_t> colours;
    size_t differing = 0;
    // The top left pixel serves as the sample of the background against which the others are
    // compared.
    uint32_t corner = *reinterpret_cast<const uint32_t*>(data);
    for (int y = 0; y < 270; ++y) {
        for (int x = 0; x < 460; ++x) {
            uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
            colours.insert(pixel);
            if (pixel != corner) ++differing;
        }
    }
    cairo_surface_destroy(image);
    // Not blank: the icon, the texts and the bar stand out from the dark background.
    EXPECT_GT(colours.size(), 20u);
    // The picture has 460 × 270 = 124200 pixels, so this asks for a little over 1.6 percent to
    // differ from the background.
    EXPECT_GT(differing, 2000u);
    // The mask drops the top byte, which holds alpha or is unused, and leaves red, green and blue,
    // each 0x32.
    EXPECT_EQ(corner & 0xffffffu, 0x323232u) << std::hex << corner;

    run.closeAndExpectQuit();
}

TEST(WindowPreview, WithoutPathShowsInstallingAndWritesNothing) {
    PreviewRun run;
    run.start({"--preview"});
    auto state = run.control.waitForStatus("installing", 10s);
    ASSERT_TRUE(state);
    EXPECT_EQ(windowState(*state), previewState);
    // That something is not written can be shown only by waiting; checking right after the state
    // event could pass before a late write.
    std::this_thread::sleep_for(1500ms);
    // The listing is exact, so a picture under any name would fail it. The three entries are the
    // control socket and the two output files Process creates for the name "updater".
    EXPECT_EQ(entriesOf(run.folder.path()),
              (std::set<std::string>{"control.sock", "updater.err", "updater.out"}));
    run.closeAndExpectQuit();
}

// A surplus path does not lead to the invalid state: the window appears as usual, but neither path
// is written.
TEST(WindowPreview, WithTwoPathsWritesNothing) {
    PreviewRun run;
    fs::path first = run.folder.path() / "first.png";
    fs::path second = run.folder.path() / "second.png";
    run.start({"--preview", first.string(), second.string()});
    auto state = run.control.waitForStatus("installing", 10s);
    ASSERT_TRUE(state);
    EXPECT_EQ(windowState(*state), previewState);
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    run.closeAndExpectQuit();
}

// Both checks are needed: the unchanged target shows that the link was not followed, and the
// remaining link shows that it was not replaced by a new file.
TEST(WindowPreview, DoesNotWriteThroughALinkInThePicturesPlace) {
    PreviewRun run;
    fs::path elsewhere = run.folder.path() / "elsewhere.txt";
    writeFile(elsewhere, "unchanged");
    fs::path picture = run.folder.path() / "preview.png";
    fs::create_symlink(elsewhere, picture);
    run.start({"--preview", picture.string()});
    ASSERT_TRUE(run.control.waitForStatus("installing", 10s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(readFile(elsewhere), "unchanged");
    EXPECT_TRUE(fs::is_symlink(picture));
    run.closeAndExpectQuit();
}

// Opening a FIFO for writing normally blocks until a reader opens it, and this test never opens
// one. An updater stuck in that open would not answer the close at the end.
TEST(WindowPreview, AFifoInThePicturesPlaceIsAFailedWriteNotAFrozenWindow) {
    PreviewRun run;
    fs::path picture = run.folder.path() / "preview.png";
    ASSERT_EQ(mkfifo(picture.c_str(), 0644), 0);
    run.start({"--preview", picture.string()});
    ASSERT_TRUE(run.control.waitForStatus("installing", 10s));
    std::this_thread::sleep_for(1500ms);  // past the snapshot
    EXPECT_EQ(fs::status(picture).type(), fs::file_type::fifo);
    run.closeAndExpectQuit();
}

// Asks the running updater for a description of its window and compares it piece by piece. The
// references below point into the received event, so layout must outlive them.
TEST(WindowPreview, LaysTheWindowOutAsOneCentredStack) {
    PreviewRun run;
    run.start({"--preview"});
    ASSERT_TRUE(run.control.waitForStatus("installing", 10s));
    run.control.send("layout");
    auto layout = run.control.waitFor([](const json& e) { return e["event"] == "layout"; }, 5s);
    ASSERT_TRUE(layout);
    const json& window = *layout;
    EXPECT_EQ(window["title"], "Tarn Updater");
    EXPECT_EQ(window["content"], json::array({460, 270}));
    EXPECT_EQ(window["style"], json({{"titled", true},
                                     {"closable", true},
                                     {"resizable", false},
                                     {"miniaturizable", false}}));
    EXPECT_EQ(window["buffered"], true);
    EXPECT_EQ(window["deferred"], false);
    EXPECT_EQ(window["releasedWhenClosed"], false);
    EXPECT_EQ(window["appearance"], "darkAqua");
    EXPECT_EQ(window["centred"], true);
    EXPECT_EQ(window["key"], true);

    const json& content = window["contentView"];
    // Compares the whole array, so an added, missing or reordered constraint fails. The stack is
    // 400 wide in a content width of 460, which leaves 30 on each side when centred.
    EXPECT_EQ(content["constraints"], json::parse(R"([
        {"first":"stack","attribute":"centerX","second":"view","secondAttribute":"centerX","constant":0.0,"active":true},
        {"first":"stack","attribute":"centerY","second":"view","secondAttribute":"centerY","constant":0.0,"active":true},
        {"first":"stack","attribute":"width","second":"","secondAttribute":"","constant":400.0,"active":true}])"));
    ASSERT_EQ(content["subviews"].size(), 1u);
    const json& stack = content["subviews"][0];
    EXPECT_EQ(stack["kind"], "stack");
    EXPECT_EQ(stack["orientation"], "vertical");
    EXPECT_EQ(stack["spacing"], 16.0);
    EXPECT_EQ(stack["autoresizing"], false);

    const json& arranged = stack["arranged"];
    // ASSERT rather than EXPECT, because the code below indexes up to arranged[5] and a const json
    // array must not be read out of range.
    ASSERT_EQ(arranged.size(), 6u);
    std::vector<std::string> order;
    for (const json& view : arranged) order.push_back(view["identifier"]);
    EXPECT_EQ(order,
              (std::vector<std::string>{"icon", "title", "status", "progress", "retry", "open"}));
    const json& icon = arranged[0];
    EXPECT_EQ(icon["frame"], json::array({64, 64}));
    EXPECT_EQ(icon["constraints"].size(), 2u);
    EXPECT_EQ(icon["constraints"][0]["constant"], 64.0);
    EXPECT_EQ(icon["constraints"][1]["attribute"], "height");
    EXPECT_TRUE(fs::exists(icon["image"].get<std::string>()));
    // Expected texts come from the localization file, so a change of wording there does not break
    // this test.
    EXPECT_EQ(arranged[1]["text"], textOf("title"));
    EXPECT_EQ(arranged[1]["font"], json({{"size", 24.0}, {"bold", true}}));
    EXPECT_EQ(arranged[2]["alignment"], "center");
    EXPECT_EQ(arranged[2]["color"], "secondaryLabel");
    EXPECT_EQ(arranged[2]["wraps"], true);
    EXPECT_EQ(arranged[3]["style"], "bar");
    EXPECT_EQ(arranged[3]["indeterminate"], true);
    EXPECT_EQ(arranged[3]["constraints"][0]["constant"], 360.0);
    EXPECT_EQ(arranged[4]["title"], textOf("retry"));
    // Both buttons are hidden in this state yet remain in the arranged list, which is why six
    // views are expected.
    EXPECT_EQ(arranged[4]["hidden"], true);
    EXPECT_EQ(arranged[5]["title"], textOf("open"));
    EXPECT_EQ(arranged[5]["hidden"], true);
    run.closeAndExpectQuit();
}

// The counterpart of the refusal in the preparing state: the reply is "now" instead of "cancel".
// The process ends by itself afterwards, so closeAndExpectQuit(), which would send another
// command, is not used.
TEST(WindowPreview, QuitRequestIsGrantedWhileNotBusy) {
    PreviewRun run;
    run.start({"--preview"});
    ASSERT_TRUE(run.control.waitForStatus("installing", 10s));
    run.control.send("quit");
    auto answer = run.control.waitFor([](const json& e) { return e["event"] == "terminate"; }, 5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["reply"], "now");
    EXPECT_TRUE(run.control.waitForEnd(10s));
    EXPECT_EQ(run.updater->wait(10s), std::optional<int>(0));
}

}  // namespace
}  // namespace tarn::window_test
