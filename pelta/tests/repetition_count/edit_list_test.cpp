// The repetition rules: the colour track's edit list and track duration give the count.

#include <gtest/gtest.h>

#include <climits>

#include "iso_boxes.h"

namespace pelta::test {
namespace {

// In the 64-bit duration of a version 1 track header this value marks an indefinite track, so the
// infinite count is expected.
constexpr uint64_t kAllOnes64 = UINT64_MAX;
// Its meaning depends on the field's width: indefinite in a version 0 header, an ordinary duration
// in a version 1 header.
constexpr uint32_t kAllOnes32 = UINT32_MAX;
// Held in 64 bits so that the rows below can add 1 and 2 without overflowing an int.
constexpr uint64_t kIntMax = uint64_t(INT_MAX);

// Puts the edit list, well formed or not, into the edit box of a lone colour track. The track
// header is always version 1, so cases with a 32-bit duration or no header build their track by
// hand.
Bytes with_edit(uint64_t duration, const Bytes& elst) {
    return sequence(movie({colour_track(duration, edit_box({elst}))}));
}

class EditListTest : public testing::TestWithParam<FileCase> {};

TEST_P(EditListTest, GivesTheRepetitionCount) {
    EXPECT_EQ(repetition_count_of(GetParam().file), GetParam().expected);
}

// The expected count is the track duration divided by the segment, rounded up, less one for the
// first play: 10 / 3 rounds up to 4 plays, so 3 repetitions. A track shorter than its segment
// still plays once, giving 0. A duration of INT_MAX + 1 with segment 1 gives exactly INT_MAX; one
// more no longer fits the int result and counts as infinite.
const FileCase kRepeatingEdits[] = {
    {"SegmentEqualsTheTrack", with_edit(3, edit_list_v0(kRepeat, {3})), 0},
    {"ThreeSegments", with_edit(9, edit_list_v0(kRepeat, {3})), 2},
    {"PartOfASegmentIsOnePlay", with_edit(10, edit_list_v0(kRepeat, {3})), 3},
    {"TrackShorterThanTheSegment", with_edit(2, edit_list_v0(kRepeat, {3})), 0},
    {"Version1EditList", with_edit(30, edit_list_v1(kRepeat, {3})), 9},
    {"Version1SegmentAbove32Bits", with_edit(3ull << 33, edit_list_v1(kRepeat, {1ull << 33})), 2},
    {"IndefiniteTrack", with_edit(kAllOnes64, edit_list_v0(kRepeat, {3})),
     kRepetitionCountInfinite},
    {"Version1TrackOf32BitAllOnesIsACount",
     with_edit(kAllOnes32, edit_list_v0(kRepeat, {0x10000000})), 15},
    {"LargestInt", with_edit(kIntMax + 1, edit_list_v0(kRepeat, {1})), INT_MAX},
    {"OneMoreThanAnIntHolds", with_edit(kIntMax + 2, edit_list_v0(kRepeat, {1})),
     kRepetitionCountInfinite},
    {"FarMoreThanAnIntHolds", with_edit(1ull << 40, edit_list_v1(kRepeat, {1})),
     kRepetitionCountInfinite},
    {"OtherFlagBitsIgnored", with_edit(9, edit_list_v0(kRepeat | 0x10, {3})), 2},
};
// Without a name generator gtest numbers the cases by table position, so a row inserted in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Repeating, EditListTest, testing::ValuesIn(kRepeatingEdits));

const FileCase kVersion0TrackHeaders[] = {
    {"ThreeSegments",
     sequence(
         movie({track({track_header_v0(9), edit_box({edit_list_v0(kRepeat, {3})}), av1_media()})})),
     2},
    {"AllOnesIsIndefinite",
     sequence(movie({track(
         {track_header_v0(kAllOnes32), edit_box({edit_list_v0(kRepeat, {3})}), av1_media()})})),
     kRepetitionCountInfinite},
};
INSTANTIATE_TEST_SUITE_P(Version0TrackHeader, EditListTest,
                         testing::ValuesIn(kVersion0TrackHeaders));

// An edit list without the repeat flag plays once, whatever its entries and the track say.
const FileCase kNotRepeating[] = {
    {"OneEntry", with_edit(9, edit_list_v0(0, {3})), 0},
    {"TwoEntries", with_edit(9, edit_list_v0(0, {3, 3})), 0},
    {"NoEntryCount", with_edit(9, full_box("elst", 0, 0, {})), 0},
    {"UnknownVersion", with_edit(9, full_box("elst", 2, 0, u32(1))), 0},
    {"ZeroTrack", with_edit(0, edit_list_v0(0, {3})), 0},
    {"NoTrackHeader", sequence(movie({track({edit_box({edit_list_v0(0, {3})}), av1_media()})})), 0},
};
// Several of these shapes come back in the next table with the repeat flag set and are unknown
// there: two entries, version 2, a zero track, no track header. Together the tables require that a
// clear flag settles the answer as 0 before those defects count.
INSTANTIATE_TEST_SUITE_P(NotRepeating, EditListTest, testing::ValuesIn(kNotRepeating));

// Shapes that carry no count: later libavif rejects them, so the count is unknown.
const FileCase kUnknown[] = {
    {"NoEditBox", sequence(movie({track({track_header_v1(9), av1_media()})})),
     kRepetitionCountUnknown},
    {"EditBoxWithoutEditList", sequence(movie({colour_track(9, edit_box({}))})),
     kRepetitionCountUnknown},
    {"EditBoxWithOtherBoxesOnly", sequence(movie({colour_track(9, edit_box({box("free", {})}))})),
     kRepetitionCountUnknown},
    {"TwoEditLists",
     sequence(movie(
         {colour_track(9, edit_box({edit_list_v0(kRepeat, {3}), edit_list_v0(kRepeat, {3})}))})),
     kRepetitionCountUnknown},
    {"TwoEntries", with_edit(9, edit_list_v0(kRepeat, {3, 3})), kRepetitionCountUnknown},
    {"ZeroEntryCountBeforeAnEntry",
     with_edit(9, full_box("elst", 0, kRepeat, join({u32(0), u32(3), u32(0), u16(1), u16(0)}))),
     kRepetitionCountUnknown},
    {"ZeroSegment", with_edit(9, edit_list_v0(kRepeat, {0})), kRepetitionCountUnknown},
    {"ZeroTrack", with_edit(0, edit_list_v0(kRepeat, {3})), kRepetitionCountUnknown},
    {"Version2EditList",
     with_edit(9, full_box("elst", 2, kRepeat, join({u32(1), u32(3), u32(0), u16(1), u16(0)}))),
     kRepetitionCountUnknown},
    {"NoTrackHeader",
     sequence(movie({track({edit_box({edit_list_v0(kRepeat, {3})}), av1_media()})})),
     kRepetitionCountUnknown},
    {"TrackHeaderCutBeforeItsDuration",
     sequence(movie({track({full_box("tkhd", 1, 7, zeros(8 + 8 + 4 + 4 + 7)),
                            edit_box({edit_list_v0(kRepeat, {3})}), av1_media()})})),
     kRepetitionCountUnknown},
    {"EditListWithoutVersionAndFlags", with_edit(9, box("elst", zeros(3))),
     kRepetitionCountUnknown},
    // The box after it starts with bytes that would read as one entry of a nonzero segment.
    {"EditListCutBeforeTheBoxAfterIt",
     sequence(movie({colour_track(
         9, edit_box({full_box("elst", 0, kRepeat, {}), large_box("free", zeros(4))}))})),
     kRepetitionCountUnknown},
    {"EditListCutInsideItsSegment",
     with_edit(9, full_box("elst", 1, kRepeat, join({u32(1), u32(0)}))), kRepetitionCountUnknown},
};
// The cut boxes stop just short of a needed field: the track header holds 7 of the 8 duration
// bytes, and the version 1 edit list 4 of its 8 segment bytes. Where a 64-bit box follows the cut
// list, reading on would take its size field 1 as the entry count and its type as a huge segment,
// giving 0 instead of unknown.
INSTANTIATE_TEST_SUITE_P(Unknown, EditListTest, testing::ValuesIn(kUnknown));

}  // namespace
}  // namespace pelta::test
