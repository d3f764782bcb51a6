// Which part of the file the count comes from: the primary item of a major brand "avif" file (a
// still image), else the first AV1 track that is not an auxiliary (alpha) track.

#include <gtest/gtest.h>

#include "iso_boxes.h"

namespace pelta::test {
namespace {

// The header duration is 9, so a repeating edit of 3 passed in here would give 2 if this track
// were wrongly chosen. The reference to track 1 is what sets it apart from a colour track.
Bytes alpha_track(const Bytes& edts) {
    return track({track_header_v1(9), auxiliary_reference(), edts, av1_media()});
}

// Duration and segment give a track a recognisable count: 9 and 3 make 2, 12 and 3 make 3. The
// expected number then shows which track was read.
Bytes track_of(std::string_view sample_entry, uint64_t duration, uint32_t segment) {
    return track({track_header_v1(duration), edit_box({edit_list_v0(kRepeat, {segment})}),
                  media(sample_entry)});
}

class TrackChoiceTest : public testing::TestWithParam<FileCase> {};

TEST_P(TrackChoiceTest, GivesTheRepetitionCount) {
    EXPECT_EQ(repetition_count_of(GetParam().file), GetParam().expected);
}

// The file type helper lists "avif" among the compatible brands even when the major brand is
// "avis", so the sequence rows also check that only the major brand makes a file a still.
const FileCase kFileTypes[] = {
    {"Sequence", sequence(movie({repeating_track()})), 2},
    {"MajorBrandAvifIsAStill", join({file_type("avif"), movie({repeating_track()})}), 0},
    {"NoFileTypeBox", movie({repeating_track()}), 2},
    {"MajorBrandOnlyFromAFirstFileTypeBox",
     join({box("free", {}), file_type("avif"), movie({repeating_track()})}), 2},
    {"FileTypeBoxTooShortForABrand", join({box("ftyp", text("av")), movie({repeating_track()})}),
     2},
    {"NoMovieBox", join({file_type("avis"), box("meta", zeros(12)), box("mdat", zeros(16))}), 0},
    {"MovieBoxAfterOtherBoxes",
     join({file_type("avis"), box("meta", zeros(12)), box("mdat", zeros(16)),
           movie({repeating_track()})}),
     2},
};
INSTANTIATE_TEST_SUITE_P(FileType, TrackChoiceTest, testing::ValuesIn(kFileTypes));

// A file in which no track qualifies expects 0, while a chosen track without a usable edit list
// expects unknown. In the first row the skipped alpha track would give 2, so unknown proves that
// the second track was used.
const FileCase kTracks[] = {
    {"AlphaTrackIsSkipped",
     sequence(movie({alpha_track(edit_box({edit_list_v0(kRepeat, {3})})),
                     track({track_header_v1(9), av1_media()})})),
     kRepetitionCountUnknown},
    {"ColourTrackAfterAnAlphaTrack",
     sequence(movie({alpha_track(edit_box({})), repeating_track()})), 2},
    {"FirstColourTrackCounts", sequence(movie({repeating_track(), track_of("av01", 12, 3)})), 2},
    {"OtherCodecIsSkipped", sequence(movie({track_of("hvc1", 9, 3), track_of("av01", 12, 3)})), 3},
    {"OnlyAnAlphaTrack", sequence(movie({alpha_track(edit_box({edit_list_v0(kRepeat, {3})}))})), 0},
    {"NoTracks", sequence(movie({})), 0},
    {"OtherBoxesBetweenTracks",
     sequence(movie({box("udta", zeros(4)), track_of("hvc1", 9, 3), box("free", zeros(2)),
                     repeating_track()})),
     2},
    {"Av1EntryOutsideTheSampleDescription",
     sequence(movie({track({track_header_v1(9), edit_box({edit_list_v0(kRepeat, {3})}),
                            box("mdia", box("minf", box("stbl", box("av01", zeros(8)))))})})),
     0},
    {"ReferenceOtherThanAuxiliary",
     sequence(movie({track({track_header_v1(9), box("tref", box("cdsc", u32(1))),
                            edit_box({edit_list_v0(kRepeat, {3})}), av1_media()})})),
     2},
};
INSTANTIATE_TEST_SUITE_P(Tracks, TrackChoiceTest, testing::ValuesIn(kTracks));

// Calls the reader directly because the shared helper passes a non-null pointer even for an empty
// file.
TEST(RepetitionCountTest, EmptyInputIsAStill) { EXPECT_EQ(read_repetition_count(nullptr, 0), 0); }

}  // namespace
}  // namespace pelta::test
