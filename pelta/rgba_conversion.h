#pragma once
// The decoded frame's crop rectangle as 8-bit RGBA in the caller's memory.

#include <avif/avif.h>

#include <cstdint>

#include "avif_decoder.h"

namespace pelta {

// Whether width x height x 4 bytes of the rectangle fit; a negative capacity (a buffer that is
// not direct) never does.
bool rgba_fits(const avifCropRect& rect, int64_t capacity);

// Converts the decoder's current image into pixels, rows packed at the rectangle's width x 4;
// the caller has checked that they fit.
avifResult convert_to_rgba(const AvifDecoderWrapper& wrapper, uint8_t* pixels);

}  // namespace pelta
