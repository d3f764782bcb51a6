#pragma once
// Small hand-built ISO box files: a movie box with tracks that each carry a track header, an
// optional edit box and an AV1 (or other) sample description, nested as an AVIF sequence nests
// them.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include "repetition_count.h"

namespace pelta::test {

using Bytes = std::vector<uint8_t>;

inline Bytes u16(uint16_t value) { return {uint8_t(value >> 8), uint8_t(value)}; }

inline Bytes u32(uint32_t value) {
    return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

inline Bytes u64(uint64_t value) {
    Bytes high = u32(uint32_t(value >> 32));
    const Bytes low = u32(uint32_t(value));
    high.insert(high.end(), low.begin(), low.end());
    return high;
}

inline Bytes zeros(size_t count) { return Bytes(count, 0); }

inline Bytes text(std::string_view chars) { return Bytes(chars.begin(), chars.end()); }

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A box with a 32-bit size.
inline Bytes box(std::string_view type, const Bytes& payload) {
    return join({u32(uint32_t(8 + payload.size())), text(type), payload});
}

// A box with size field 1 and the size in 64 bits after the type.
inline Bytes large_box(std::string_view type, const Bytes& payload) {
    return join({u32(1), text(type), u64(16 + payload.size()), payload});
}

// A box with size field 0: it runs to the end of whatever holds it.
inline Bytes box_to_end(std::string_view type, const Bytes& payload) {
    return join({u32(0), text(type), payload});
}

// A box whose size field says what the caller wants, whatever follows.
inline Bytes box_sized(uint32_t size, std::string_view type, const Bytes& payload) {
    return join({u32(size), text(type), payload});
}

inline Bytes full_box(std::string_view type, uint8_t version, uint32_t flags,
                      const Bytes& payload) {
    return box(type, join({u32(uint32_t(version) << 24 | flags), payload}));
}

inline Bytes file_type(std::string_view major_brand) {
    return box("ftyp", join({text(major_brand), u32(0), text("avif"), text("msf1"), text("miaf")}));
}

// Track headers: version 1 holds a 64-bit duration, version 0 a 32-bit one.
inline Bytes track_header_v1(uint64_t duration) {
    return full_box("tkhd", 1, 7, join({u64(0), u64(0), u32(1), u32(0), u64(duration), zeros(60)}));
}

inline Bytes track_header_v0(uint32_t duration) {
    return full_box("tkhd", 0, 7, join({u32(0), u32(0), u32(1), u32(0), u32(duration), zeros(60)}));
}

constexpr uint32_t kRepeat = 1;  // edit list flag: the edits repeat

// Edit lists of one entry per segment duration (media time 0, rate 1.0).
inline Bytes edit_list_v0(uint32_t flags, std::initializer_list<uint32_t> segments) {
    Bytes entries = u32(uint32_t(segments.size()));
    for (uint32_t segment : segments) {
        entries = join({entries, u32(segment), u32(0), u16(1), u16(0)});
    }
    return full_box("elst", 0, flags, entries);
}

inline Bytes edit_list_v1(uint32_t flags, std::initializer_list<uint64_t> segments) {
    Bytes entries = u32(uint32_t(segments.size()));
    for (uint64_t segment : segments) {
        entries = join({entries, u64(segment), u64(0), u16(1), u16(0)});
    }
    return full_box("elst", 1, flags, entries);
}

inline Bytes edit_box(std::initializer_list<Bytes> children) { return box("edts", join(children)); }

// mdia > minf > stbl > stsd with one sample entry of the given type, among the boxes a real
// track has around them.
inline Bytes media(std::string_view sample_entry) {
    const Bytes stsd = full_box("stsd", 0, 0, join({u32(1), box(sample_entry, zeros(78))}));
    const Bytes stbl = box("stbl", join({stsd, full_box("stts", 0, 0, u32(0))}));
    const Bytes minf =
        box("minf", join({full_box("vmhd", 0, 1, zeros(8)), box("dinf", zeros(0)), stbl}));
    return box("mdia", join({full_box("mdhd", 0, 0, zeros(20)), box("hdlr", zeros(24)), minf}));
}

inline Bytes av1_media() { return media("av01"); }

// The reference that marks an alpha track as auxiliary to track 1.
inline Bytes auxiliary_reference() { return box("tref", box("auxl", u32(1))); }

inline Bytes track(std::initializer_list<Bytes> children) { return box("trak", join(children)); }

// An AV1 colour track with the given duration and edit box.
inline Bytes colour_track(uint64_t duration, const Bytes& edts) {
    return track({track_header_v1(duration), edts, av1_media()});
}

inline Bytes movie(std::initializer_list<Bytes> tracks) {
    return box("moov", join({full_box("mvhd", 1, 0, zeros(108)), join(tracks)}));
}

// An image sequence: major brand "avis", then the movie box.
inline Bytes sequence(const Bytes& moov) { return join({file_type("avis"), moov}); }

// A colour track of duration 9 whose one edit of 3 repeats: 2 repetitions.
inline Bytes repeating_track() { return colour_track(9, edit_box({edit_list_v0(kRepeat, {3})})); }

// The reader over an exact-size copy, so that a read past the end is a heap overflow.
inline int repetition_count_of(const Bytes& file) {
    const auto exact = std::make_unique<uint8_t[]>(file.size());
    std::copy(file.begin(), file.end(), exact.get());
    return read_repetition_count(exact.get(), file.size());
}

struct FileCase {
    const char* name;
    Bytes file;
    int expected;
};

// Shown as the parameter, and so in the names CTest gives the cases.
inline void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

}  // namespace pelta::test
