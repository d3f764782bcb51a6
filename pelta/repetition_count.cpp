// The ISO box reader behind the repetition count: a bounds-checked walk over the boxes of the
// movie box down to the colour track's header and edit list.

#include "repetition_count.h"

#include <climits>
#include <cstdint>
#include <optional>

namespace pelta {
namespace {

constexpr uint32_t fourcc(const char (&name)[5]) {
    return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) |
           (uint32_t(uint8_t(name[2])) << 8) | uint32_t(uint8_t(name[3]));
}

// A bounds-checked big-endian cursor over bytes it does not own.
class ByteCursor {
  public:
    ByteCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t remaining() const { return size_ - pos_; }
    const uint8_t* here() const { return data_ + pos_; }

    bool skip(size_t count) {
        if (count > remaining()) return false;
        pos_ += count;
        return true;
    }
    bool read_u8(uint8_t& out) { return read_be(1, out); }
    bool read_u32(uint32_t& out) { return read_be(4, out); }
    bool read_u64(uint64_t& out) { return read_be(8, out); }

  private:
    template <typename T>
    bool read_be(size_t count, T& out) {
        if (count > remaining()) return false;
        T value = 0;
        for (size_t i = 0; i < count; ++i) value = T(value << 8) | data_[pos_ + i];
        pos_ += count;
        out = value;
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

struct Box {
    uint32_t type = 0;
    const uint8_t* payload = nullptr;
    size_t payload_size = 0;
};

// Walks the boxes that fill one byte range. Each step consumes at least a header, so a walk
// ends after at most size / 8 steps; a malformed header ends it (malformed() then says so).
class BoxWalker {
  public:
    BoxWalker(const uint8_t* data, size_t size) : cursor_(data, size) {}

    bool next(Box& box) {
        if (cursor_.remaining() == 0 || malformed_) return false;
        const uint8_t* start = cursor_.here();
        const size_t available = cursor_.remaining();
        uint32_t size32 = 0;
        uint64_t size = 0;
        size_t header = 8;
        if (!cursor_.read_u32(size32) || !cursor_.read_u32(box.type)) return fail();
        if (size32 == 1) {
            header = 16;
            if (!cursor_.read_u64(size)) return fail();
        } else if (size32 == 0) {
            size = available;  // the box runs to the end of its container
        } else {
            size = size32;
        }
        if (size < header || size > available) return fail();
        box.payload = start + header;
        box.payload_size = size_t(size) - header;
        cursor_.skip(box.payload_size);
        return true;
    }
    bool malformed() const { return malformed_; }

  private:
    bool fail() {
        malformed_ = true;
        return false;
    }

    ByteCursor cursor_;
    bool malformed_ = false;
};

// A full box's payload after its version and flags.
struct FullBox {
    uint8_t version = 0;
    uint32_t flags = 0;
    ByteCursor body{nullptr, 0};
};

std::optional<FullBox> open_full_box(const Box& box) {
    ByteCursor cursor(box.payload, box.payload_size);
    uint32_t version_and_flags = 0;
    if (!cursor.read_u32(version_and_flags)) return std::nullopt;
    FullBox full;
    full.version = uint8_t(version_and_flags >> 24);
    full.flags = version_and_flags & 0xFFFFFFu;
    full.body = ByteCursor(box.payload + 4, box.payload_size - 4);
    return full;
}

std::optional<Box> find_child(const Box& parent, uint32_t type, size_t skip_first = 0) {
    if (skip_first > parent.payload_size) return std::nullopt;
    BoxWalker walker(parent.payload + skip_first, parent.payload_size - skip_first);
    Box child;
    while (walker.next(child)) {
        if (child.type == type) return child;
    }
    return std::nullopt;
}

constexpr uint64_t kIndefiniteDuration = UINT64_MAX;

struct EditList {
    bool valid = false;
    bool repeating = false;
    uint64_t segment_duration = 0;
};

struct TrackFacts {
    bool is_colour = false;  // has an AV1 sample entry and is no auxiliary (alpha) track
    bool has_duration = false;
    uint64_t duration = 0;  // tkhd duration in movie timescale units, or kIndefiniteDuration
    bool has_edit_box = false;
    EditList edit_list;
};

std::optional<uint64_t> read_track_duration(const Box& tkhd) {
    auto full = open_full_box(tkhd);
    if (!full) return std::nullopt;
    if (full->version == 1) {
        uint64_t duration = 0;
        if (!full->body.skip(8 + 8 + 4 + 4) || !full->body.read_u64(duration)) return std::nullopt;
        return duration;
    }
    uint32_t duration = 0;
    if (!full->body.skip(4 + 4 + 4 + 4) || !full->body.read_u32(duration)) return std::nullopt;
    return duration == UINT32_MAX ? kIndefiniteDuration : duration;
}

// One edit list with one entry is the only shape that carries a repetition; flag 1 repeats it.
EditList read_edit_list(const Box& edts) {
    EditList result;
    BoxWalker walker(edts.payload, edts.payload_size);
    Box child;
    std::optional<Box> elst;
    while (walker.next(child)) {
        if (child.type != fourcc("elst")) continue;
        if (elst) return result;  // two edit lists
        elst = child;
    }
    if (walker.malformed() || !elst) return result;
    auto full = open_full_box(*elst);
    if (!full) return result;
    if ((full->flags & 1) == 0) {
        result.valid = true;
        return result;
    }
    uint32_t entry_count = 0;
    if (!full->body.read_u32(entry_count) || entry_count != 1) return result;
    uint64_t segment_duration = 0;
    if (full->version == 1) {
        if (!full->body.read_u64(segment_duration)) return result;
    } else if (full->version == 0) {
        uint32_t duration32 = 0;
        if (!full->body.read_u32(duration32)) return result;
        segment_duration = duration32;
    } else {
        return result;
    }
    if (segment_duration == 0) return result;
    result.valid = true;
    result.repeating = true;
    result.segment_duration = segment_duration;
    return result;
}

bool has_av1_sample_entry(const Box& trak) {
    auto mdia = find_child(trak, fourcc("mdia"));
    auto minf = mdia ? find_child(*mdia, fourcc("minf")) : std::nullopt;
    auto stbl = minf ? find_child(*minf, fourcc("stbl")) : std::nullopt;
    auto stsd = stbl ? find_child(*stbl, fourcc("stsd")) : std::nullopt;
    // stsd: version and flags, entry count, then the sample entries as boxes.
    return stsd && find_child(*stsd, fourcc("av01"), 8).has_value();
}

bool is_auxiliary(const Box& trak) {
    auto tref = find_child(trak, fourcc("tref"));
    return tref && find_child(*tref, fourcc("auxl")).has_value();
}

TrackFacts read_track(const Box& trak) {
    TrackFacts facts;
    facts.is_colour = has_av1_sample_entry(trak) && !is_auxiliary(trak);
    if (auto tkhd = find_child(trak, fourcc("tkhd"))) {
        if (auto duration = read_track_duration(*tkhd)) {
            facts.has_duration = true;
            facts.duration = *duration;
        }
    }
    if (auto edts = find_child(trak, fourcc("edts"))) {
        facts.has_edit_box = true;
        facts.edit_list = read_edit_list(*edts);
    }
    return facts;
}

// The edit list repeats sufficiently often to fill the track duration; the count excludes the
// first play. Edit lists that later libavif rejects outright are reported as unknown here.
int repetition_count_of(const TrackFacts& track) {
    if (!track.has_edit_box || !track.edit_list.valid) return kRepetitionCountUnknown;
    if (!track.edit_list.repeating) return 0;
    if (!track.has_duration) return kRepetitionCountUnknown;
    if (track.duration == kIndefiniteDuration) return kRepetitionCountInfinite;
    if (track.duration == 0) return kRepetitionCountUnknown;
    const uint64_t segment = track.edit_list.segment_duration;
    const uint64_t plays = track.duration / segment + (track.duration % segment != 0 ? 1 : 0);
    const uint64_t repetitions = plays - 1;
    return repetitions > uint64_t(INT_MAX) ? kRepetitionCountInfinite : int(repetitions);
}

}  // namespace

// Follows libavif's choice of source: a major brand "avif" selects the primary item (a still
// image, repetition count 0); otherwise the first colour track is decoded when there is one.
int read_repetition_count(const uint8_t* data, size_t size) {
    BoxWalker top(data, size);
    Box box;
    std::optional<Box> moov;
    uint32_t major_brand = 0;
    bool first = true;
    while (top.next(box)) {
        if (first && box.type == fourcc("ftyp")) {
            ByteCursor brand(box.payload, box.payload_size);
            brand.read_u32(major_brand);
        }
        first = false;
        if (box.type == fourcc("moov")) {
            moov = box;
            break;
        }
    }
    if (major_brand == fourcc("avif") || !moov) return 0;
    BoxWalker tracks(moov->payload, moov->payload_size);
    while (tracks.next(box)) {
        if (box.type != fourcc("trak")) continue;
        const TrackFacts track = read_track(box);
        if (track.is_colour) return repetition_count_of(track);
    }
    return 0;
}

}  // namespace pelta
