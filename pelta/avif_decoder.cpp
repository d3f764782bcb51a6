// Decoder creation and parsing with the bridge's settings.

#include "avif_decoder.h"

#if defined(__APPLE__)
#include <sys/sysctl.h>
#else
#include <sched.h>
#endif

#include "repetition_count.h"

namespace pelta {
namespace {

int processor_count() {
#if defined(__APPLE__)
    int count = 1;
    size_t size = sizeof count;
    (void)sysctlbyname("hw.logicalcpu", &count, &size, nullptr, 0);
    return count;
#else
    cpu_set_t mask;  // 1024 processors, 128 bytes
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return 1;
    return CPU_COUNT(&mask);
#endif
}

avifCropRect crop_rectangle(const avifImage& image) {
    if (image.transformFlags & AVIF_TRANSFORM_CLAP) {
        avifCropRect rect;
        avifDiagnostics dropped = {};  // libavif keeps only a first message, so it reads this
        if (avifCropRectConvertCleanApertureBox(&rect, &image.clap, image.width, image.height,
                                                image.yuvFormat, &dropped)) {
            return rect;
        }
    }
    return avifCropRect{0, 0, image.width, image.height};
}

}  // namespace

void release_decoder(AvifDecoderWrapper& wrapper) {
    if (wrapper.decoder != nullptr) avifDecoderDestroy(wrapper.decoder);
    wrapper.decoder = nullptr;
}

int resolve_thread_count(int threads) { return threads == 0 ? processor_count() : threads; }

// The repetition count as libavif reports it; releases before 1.0 do not, so there it is read from
// the container's edit list.
int repetition_count(const avifDecoder& decoder, const EncodedInput& input) {
#if AVIF_VERSION >= 1000000
    (void)input;
    return decoder.repetitionCount;
#else
    (void)decoder;
    return read_repetition_count(input.data, input.size);
#endif
}

bool create_decoder_and_parse(AvifDecoderWrapper& wrapper, const EncodedInput& input, int threads) {
    wrapper.decoder = avifDecoderCreate();
    if (wrapper.decoder == nullptr) return false;

    avifDecoder& decoder = *wrapper.decoder;
    decoder.maxThreads = threads;
    decoder.ignoreExif = AVIF_TRUE;
    decoder.ignoreXMP = AVIF_TRUE;
    decoder.strictFlags &= ~avifStrictFlags(AVIF_STRICT_PIXI_REQUIRED | AVIF_STRICT_CLAP_VALID);

    if (avifDecoderSetIOMemory(&decoder, input.data, input.size) != AVIF_RESULT_OK) return false;
    if (avifDecoderParse(&decoder) != AVIF_RESULT_OK) return false;

    wrapper.crop = crop_rectangle(*decoder.image);
    return true;
}

}  // namespace pelta
