#pragma once
// The repetition count of an AVIF file, read from its ISO boxes: libavif before 1.0 does not report
// it, so the colour track's edit list is read here with the meaning later libavif releases give it.

#include <cstddef>
#include <cstdint>

namespace pelta {

constexpr int kRepetitionCountInfinite = -1;
constexpr int kRepetitionCountUnknown = -2;

// How often the decoded track plays after its first play: 0 for a still image (major brand "avif",
// no movie box or no colour track) and for an edit list that does not repeat, a count or
// kRepetitionCountInfinite for a repeating one, kRepetitionCountUnknown when the edit list is
// missing or of a shape that carries no count. Reads only the given bytes; keeps no state.
int read_repetition_count(const uint8_t* data, size_t size);

}  // namespace pelta
