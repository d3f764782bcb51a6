// RGBA conversion of the crop rectangle, through a view of the decoded image when it is smaller.

#include "rgba_conversion.h"

#include <memory>

namespace pelta {
namespace {

struct ImageRelease {
    void operator()(avifImage* image) const { avifImageDestroy(image); }
};
using OwnedImage = std::unique_ptr<avifImage, ImageRelease>;

}  // namespace

bool rgba_fits(const avifCropRect& rect, int64_t capacity) {
    if (capacity < 0) return false;
    const uint64_t pixels = uint64_t(rect.width) * uint64_t(rect.height);
    // Dividing the capacity keeps the check free of overflow: the product of two 32-bit sides fits
    // in 64 bits, but four times that product may not. A 3 x 1 rectangle needs 12 bytes; a
    // capacity of 11 gives 11 / 4 = 2, and 3 <= 2 refuses it.
    return pixels <= uint64_t(capacity) / 4;
}

avifResult convert_to_rgba(const AvifDecoderWrapper& wrapper, uint8_t* pixels) {
    const avifImage* decoded = wrapper.decoder->image;
    const avifCropRect& rect = wrapper.crop;
    const bool whole = rect.x == 0 && rect.y == 0 && rect.width == decoded->width &&
                       rect.height == decoded->height;
    // The view borrows the decoded image's planes without copying them, and must outlive the
    // conversion below, hence its declaration outside the branch.
    OwnedImage view;
    const avifImage* converted = decoded;
    if (!whole) {
        view.reset(avifImageCreateEmpty());
        if (!view) return AVIF_RESULT_OUT_OF_MEMORY;
        const avifResult result = avifImageSetViewRect(view.get(), decoded, &rect);
        if (result != AVIF_RESULT_OK) return result;
        converted = view.get();
    }

    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, converted);
    rgb.depth = 8;
    rgb.format = AVIF_RGB_FORMAT_RGBA;
#if AVIF_VERSION >= 1000000
    rgb.maxThreads = wrapper.decoder->maxThreads;  // the conversion is threaded from 1.0 on
#endif
    rgb.pixels = pixels;
    // The width is the crop's when a view is in use, which keeps the output rows packed.
    rgb.rowBytes = converted->width * 4;
    return avifImageYUVToRGB(converted, &rgb);
}

}  // namespace pelta
