#pragma once
// The libavif decoder behind a decoder handle: creation with the bridge's settings, parsing of
// the encoded bytes in place, the crop rectangle and the repetition count.

#include <avif/avif.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pelta {

struct AvifDecoderWrapper {
    avifDecoder* decoder = nullptr;
    avifCropRect crop = {0, 0, 0, 0};
};

void release_decoder(AvifDecoderWrapper& wrapper);

struct WrapperRelease {
    void operator()(AvifDecoderWrapper* wrapper) const {
        release_decoder(*wrapper);
        delete wrapper;
    }
};
using OwnedWrapper = std::unique_ptr<AvifDecoderWrapper, WrapperRelease>;

// A wrapper that lives for one call.
struct ScopedWrapper {
    AvifDecoderWrapper wrapper;
    ~ScopedWrapper() { release_decoder(wrapper); }
};

// The encoded file, read in place: libavif keeps reading it for as long as the decoder lives.
struct EncodedInput {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// 0 means one thread per processor: on Linux, those the calling thread may run on.
int resolve_thread_count(int threads);

// Fills the wrapper's decoder and crop rectangle; on failure the decoder may be left for the
// wrapper's owner to release.
bool create_decoder_and_parse(AvifDecoderWrapper& wrapper, const EncodedInput& input, int threads);

// The repetition count of the parsed file.
int repetition_count(const avifDecoder& decoder, const EncodedInput& input);

}  // namespace pelta
