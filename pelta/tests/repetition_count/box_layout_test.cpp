// Box headers: 64-bit sizes, size 0 "to the end", sizes that do not fit their container and cut
// headers, at the top level and nested. The colour track in these files repeats twice when its
// boxes can be read; a box that cannot be read ends the walk of its container.

#include <gtest/gtest.h>

#include "iso_boxes.h"

namespace pelta::test {
namespace {

const Bytes kMovieHeader = full_box("mvhd", 1, 0, zeros(108));
const Bytes kEditList = edit_list_v0(kRepeat, {3});
const Bytes kEditListPayload(kEditList.begin() + 8, kEditList.end());

Bytes in_movie(const Bytes& contents) {
    return sequence(box("moov", join({kMovieHeader, contents})));
}

Bytes track_with_edit_box(const Bytes& edts) {
    return track({track_header_v1(9), edts, av1_media()});
}

// The colour track and the boxes around it, every one with a 64-bit size.
Bytes large_sizes_everywhere() {
    const Bytes edts = large_box("edts", large_box("elst", kEditListPayload));
    const Bytes trak = large_box("trak", join({track_header_v1(9), edts, av1_media()}));
    return join({file_type("avis"), large_box("moov", join({kMovieHeader, trak}))});
}

// The movie box with a 64-bit size that is the true one plus extra.
Bytes movie_with_large_size(uint64_t extra) {
    const Bytes contents = join({kMovieHeader, repeating_track()});
    return join(
        {file_type("avis"), u32(1), text("moov"), u64(16 + contents.size() + extra), contents});
}

// A track whose size field claims more than the movie box holds, with a box after the movie box.
Bytes track_longer_than_its_movie() {
    const Bytes trak = repeating_track();
    const Bytes overlong =
        join({u32(uint32_t(trak.size() + 4)), Bytes(trak.begin() + 4, trak.end())});
    return join({in_movie(overlong), box("mdat", zeros(16))});
}

// An edit list whose size field claims more than its edit box holds; the track goes on after it.
Bytes edit_list_longer_than_its_edit_box() {
    const Bytes overlong =
        join({u32(uint32_t(kEditList.size() + 8)), Bytes(kEditList.begin() + 4, kEditList.end())});
    return in_movie(track_with_edit_box(box("edts", overlong)));
}

Bytes cut(Bytes bytes, size_t removed) {
    bytes.resize(bytes.size() - removed);
    return bytes;
}

class BoxLayoutTest : public testing::TestWithParam<FileCase> {};

TEST_P(BoxLayoutTest, GivesTheRepetitionCount) {
    EXPECT_EQ(repetition_count_of(GetParam().file), GetParam().expected);
}

const FileCase kLargeSizes[] = {
    {"AtEveryLevel", large_sizes_everywhere(), 2},
    {"OnTheEditListOnly",
     in_movie(track_with_edit_box(edit_box({large_box("elst", kEditListPayload)}))), 2},
    {"EqualToItsHeader",
     join({file_type("avis"), large_box("free", {}), movie({repeating_track()})}), 2},
    {"BelowItsHeader",
     join({file_type("avis"), u32(1), text("free"), u64(15), movie({repeating_track()})}), 0},
    {"OneByteBeyondTheFile", movie_with_large_size(1), 0},
    {"Above32Bits", movie_with_large_size(uint64_t(1) << 32), 0},
    {"CutInsideTheSize", join({file_type("avis"), u32(1), text("moov"), u32(0)}), 0},
};
INSTANTIATE_TEST_SUITE_P(LargeSize, BoxLayoutTest, testing::ValuesIn(kLargeSizes));

const FileCase kSizeZero[] = {
    {"MovieBoxRunsToTheEndOfTheFile",
     join({file_type("avis"), box_to_end("moov", join({kMovieHeader, repeating_track()}))}), 2},
    {"TrackRunsToTheEndOfTheMovie",
     in_movie(box_to_end("trak", join({track_header_v1(9), edit_box({kEditList}), av1_media()}))),
     2},
    {"EditListRunsToTheEndOfItsEditBox",
     in_movie(track_with_edit_box(edit_box({box_to_end("elst", kEditListPayload)}))), 2},
    {"EditBoxSwallowsTheMediaAfterIt",
     in_movie(track({track_header_v1(9), box_to_end("edts", join({kEditList, av1_media()}))})), 0},
};
INSTANTIATE_TEST_SUITE_P(SizeZero, BoxLayoutTest, testing::ValuesIn(kSizeZero));

const FileCase kBadSizes[] = {
    {"SizeOfJustAHeader", join({file_type("avis"), box("free", {}), movie({repeating_track()})}),
     2},
    {"SizeBelowAHeaderBeforeTheMovie",
     join({file_type("avis"), box_sized(7, "free", {}), movie({repeating_track()})}), 0},
    {"MovieBoxCutShort", cut(sequence(movie({repeating_track()})), 1), 0},
    {"HeaderCutBeforeTheMovie", join({file_type("avis"), u32(200), text("m")}), 0},
    {"BytesAfterTheMovieAreNotRead",
     join({sequence(movie({repeating_track()})), u32(3), text("x")}), 2},
    {"TrackLongerThanItsMovie", track_longer_than_its_movie(), 0},
    {"MalformedBoxBeforeTheTrack", in_movie(join({box_sized(3, "free", {}), repeating_track()})),
     0},
    {"MalformedBoxAfterTheColourTrack",
     in_movie(join({repeating_track(), box_sized(3, "free", {})})), 2},
    {"EditListLongerThanItsEditBox", edit_list_longer_than_its_edit_box(), kRepetitionCountUnknown},
    {"MalformedBoxAfterTheEditList",
     in_movie(track_with_edit_box(edit_box({kEditList, box_sized(3, "free", {})}))),
     kRepetitionCountUnknown},
    {"MalformedBoxInTheMediaBox",
     in_movie(track({track_header_v1(9), edit_box({kEditList}),
                     box("mdia", join({box_sized(3, "free", {}), av1_media()}))})),
     0},
};
INSTANTIATE_TEST_SUITE_P(BadSize, BoxLayoutTest, testing::ValuesIn(kBadSizes));

}  // namespace
}  // namespace pelta::test
