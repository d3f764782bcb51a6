// libpelta: the native methods of net.quillfen.pelta.AvifDecoder over libavif (dav1d, libyuv).
// Every method runs on the calling Java thread, keeps no global state and throws no Java exception.

#include <avif/avif.h>
#include <jni.h>

#if defined(__APPLE__)
#include <sys/sysctl.h>
#else
#include <sched.h>
#endif

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

namespace {

// ---------------------------------------------------------------------------------------------
// Repetition count, read from the container: Debian's libavif 0.11.1 does not report it, so the
// colour track's edit list is read here with the meaning later libavif releases give it.

constexpr int kRepetitionCountInfinite = -1;
constexpr int kRepetitionCountUnknown = -2;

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

// ---------------------------------------------------------------------------------------------
// Decoder wrapper, creation and parsing.

struct AvifDecoderWrapper {
    avifDecoder* decoder = nullptr;
    avifCropRect crop = {0, 0, 0, 0};
};

void release_decoder(AvifDecoderWrapper& wrapper) {
    if (wrapper.decoder != nullptr) avifDecoderDestroy(wrapper.decoder);
    wrapper.decoder = nullptr;
}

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

struct ImageRelease {
    void operator()(avifImage* image) const { avifImageDestroy(image); }
};
using OwnedImage = std::unique_ptr<avifImage, ImageRelease>;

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

int resolve_thread_count(jint threads) { return threads == 0 ? processor_count() : int(threads); }

struct EncodedInput {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The bytes must lie inside the direct buffer: libavif reads them in place.
std::optional<EncodedInput> encoded_input(JNIEnv* env, jobject buffer, jint length) {
    if (buffer == nullptr || length < 0) return std::nullopt;
    const void* address = env->GetDirectBufferAddress(buffer);
    const jlong capacity = env->GetDirectBufferCapacity(buffer);
    if (address == nullptr || capacity < jlong(length)) return std::nullopt;
    return EncodedInput{static_cast<const uint8_t*>(address), size_t(length)};
}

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

// ---------------------------------------------------------------------------------------------
// RGBA conversion into the caller's direct buffer.

bool fits(const avifCropRect& rect, jlong capacity) {
    if (capacity < 0) return false;
    const uint64_t pixels = uint64_t(rect.width) * uint64_t(rect.height);
    return pixels <= uint64_t(capacity) / 4;
}

avifResult avif_image_to_rgba(JNIEnv* env, const AvifDecoderWrapper& wrapper, jobject rgba) {
    if (!fits(wrapper.crop, env->GetDirectBufferCapacity(rgba))) return AVIF_RESULT_UNKNOWN_ERROR;
    auto* pixels = static_cast<uint8_t*>(env->GetDirectBufferAddress(rgba));

    const avifImage* decoded = wrapper.decoder->image;
    const avifCropRect& rect = wrapper.crop;
    const bool whole = rect.x == 0 && rect.y == 0 && rect.width == decoded->width &&
                       rect.height == decoded->height;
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
    rgb.rowBytes = converted->width * 4;
    return avifImageYUVToRGB(converted, &rgb);
}

// ---------------------------------------------------------------------------------------------
// JNI helpers: every lookup and store is followed by an exception check.

// Clears a pending exception so that none reaches the caller; a lookup that produced nothing
// without raising one fails as well.
bool jni_failed(JNIEnv* env, bool produced_nothing = false) {
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return true;
    }
    return produced_nothing;
}

bool find_class(JNIEnv* env, const char* name, jclass& out) {
    out = env->FindClass(name);
    return !jni_failed(env, out == nullptr);
}

bool find_field(JNIEnv* env, jclass cls, const char* name, const char* signature, jfieldID& out) {
    out = env->GetFieldID(cls, name, signature);
    return !jni_failed(env, out == nullptr);
}

bool store_int(JNIEnv* env, jobject target, jfieldID field, jint value) {
    env->SetIntField(target, field, value);
    return !jni_failed(env);
}

bool store_boolean(JNIEnv* env, jobject target, jfieldID field, bool value) {
    env->SetBooleanField(target, field, value ? JNI_TRUE : JNI_FALSE);
    return !jni_failed(env);
}

bool store_object(JNIEnv* env, jobject target, jfieldID field, jobject value) {
    env->SetObjectField(target, field, value);
    return !jni_failed(env);
}

jint clamp_to_jint(uint32_t value) { return value > uint32_t(INT_MAX) ? INT_MAX : jint(value); }

struct ImageFields {
    jfieldID width, height, depth, alpha_present;
};

bool find_image_fields(JNIEnv* env, jclass cls, ImageFields& fields) {
    return find_field(env, cls, "width", "I", fields.width) &&
           find_field(env, cls, "height", "I", fields.height) &&
           find_field(env, cls, "depth", "I", fields.depth) &&
           find_field(env, cls, "alphaPresent", "Z", fields.alpha_present);
}

bool store_image_fields(JNIEnv* env, jobject target, const ImageFields& fields,
                        const AvifDecoderWrapper& wrapper) {
    return store_int(env, target, fields.width, clamp_to_jint(wrapper.crop.width)) &&
           store_int(env, target, fields.height, clamp_to_jint(wrapper.crop.height)) &&
           store_int(env, target, fields.depth, jint(wrapper.decoder->image->depth)) &&
           store_boolean(env, target, fields.alpha_present, wrapper.decoder->alphaPresent);
}

jlong to_handle(AvifDecoderWrapper* wrapper) {
    return static_cast<jlong>(reinterpret_cast<uintptr_t>(wrapper));
}

AvifDecoderWrapper& from_handle(jlong handle) {
    return *reinterpret_cast<AvifDecoderWrapper*>(static_cast<uintptr_t>(handle));
}

// Builds the decoder behind a handle and fills the Java object's fields; null on any failure.
OwnedWrapper create_filled_decoder(JNIEnv* env, jobject self, const EncodedInput& input,
                                   jint threads) {
    OwnedWrapper wrapper(new (std::nothrow) AvifDecoderWrapper());
    if (!wrapper) return nullptr;
    if (!create_decoder_and_parse(*wrapper, input, resolve_thread_count(threads))) return nullptr;

    jclass cls;
    ImageFields image;
    jfieldID frame_count_field, repetition_count_field, durations_field;
    if (!find_class(env, "net/quillfen/pelta/AvifDecoder", cls) ||
        !find_image_fields(env, cls, image) ||
        !find_field(env, cls, "frameCount", "I", frame_count_field) ||
        !find_field(env, cls, "repetitionCount", "I", repetition_count_field) ||
        !find_field(env, cls, "frameDurations", "[D", durations_field)) {
        return nullptr;
    }

    const avifDecoder& decoder = *wrapper->decoder;
    const int frame_count = decoder.imageCount;
    if (!store_image_fields(env, self, image, *wrapper) ||
        !store_int(env, self, repetition_count_field, repetition_count(decoder, input)) ||
        !store_int(env, self, frame_count_field, frame_count)) {
        return nullptr;
    }

    if (frame_count < 0) return nullptr;
    std::unique_ptr<double[]> durations(new (std::nothrow) double[size_t(frame_count)]);
    if (!durations) return nullptr;
    for (int i = 0; i < frame_count; ++i) {
        avifImageTiming timing;
        if (avifDecoderNthImageTiming(&decoder, uint32_t(i), &timing) != AVIF_RESULT_OK) {
            return nullptr;
        }
        durations[size_t(i)] = timing.duration;
    }

    jdoubleArray array = env->NewDoubleArray(frame_count);
    if (array == nullptr) return nullptr;  // the virtual machine's pending error stays in place
    env->SetDoubleArrayRegion(array, 0, frame_count, durations.get());
    if (jni_failed(env) || !store_object(env, self, durations_field, array)) return nullptr;
    return wrapper;
}

avifResult to_avif_result(jint code) {
    // Codes outside the enumeration get the text libavif gives any unknown code.
    if (code < AVIF_RESULT_OK || code > AVIF_RESULT_INCOMPATIBLE_IMAGE) {
        return AVIF_RESULT_UNKNOWN_ERROR;
    }
    return static_cast<avifResult>(code);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Exported methods.

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
    void* env = nullptr;
    if (vm->GetEnv(&env, JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
    return JNI_VERSION_1_6;
}

JNIEXPORT jboolean JNICALL Java_net_quillfen_pelta_AvifDecoder_isAvifImage(JNIEnv* env, jobject,
                                                                           jobject data,
                                                                           jint length) {
    auto input = encoded_input(env, data, length);
    if (!input) return JNI_FALSE;
    const avifROData bytes = {input->data, input->size};
    return avifPeekCompatibleFileType(&bytes) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_net_quillfen_pelta_AvifDecoder_getInfo(JNIEnv* env, jobject,
                                                                       jobject data, jint length,
                                                                       jobject info) {
    auto input = encoded_input(env, data, length);
    if (!input) return JNI_FALSE;
    ScopedWrapper scoped;
    if (!create_decoder_and_parse(scoped.wrapper, *input, 1)) return JNI_FALSE;

    jclass cls;
    ImageFields fields;
    if (!find_class(env, "net/quillfen/pelta/AvifDecoder$Info", cls) ||
        !find_image_fields(env, cls, fields) ||
        !store_image_fields(env, info, fields, scoped.wrapper)) {
        return JNI_FALSE;
    }
    return JNI_TRUE;
}

JNIEXPORT jboolean JNICALL Java_net_quillfen_pelta_AvifDecoder_decode(JNIEnv* env, jobject,
                                                                      jobject data, jint length,
                                                                      jobject rgba, jint threads) {
    if (threads < 0) return JNI_FALSE;
    auto input = encoded_input(env, data, length);
    if (!input) return JNI_FALSE;
    ScopedWrapper scoped;
    if (!create_decoder_and_parse(scoped.wrapper, *input, resolve_thread_count(threads))) {
        return JNI_FALSE;
    }
    if (avifDecoderNextImage(scoped.wrapper.decoder) != AVIF_RESULT_OK) return JNI_FALSE;
    return avif_image_to_rgba(env, scoped.wrapper, rgba) == AVIF_RESULT_OK ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jlong JNICALL Java_net_quillfen_pelta_AvifDecoder_createDecoder(JNIEnv* env, jobject self,
                                                                          jobject data, jint length,
                                                                          jint threads) {
    if (threads < 0) return 0;
    auto input = encoded_input(env, data, length);
    if (!input) return 0;
    OwnedWrapper wrapper = create_filled_decoder(env, self, *input, threads);
    return wrapper ? to_handle(wrapper.release()) : 0;
}

JNIEXPORT jint JNICALL Java_net_quillfen_pelta_AvifDecoder_nextFrame(JNIEnv* env, jobject,
                                                                     jlong handle, jobject rgba) {
    AvifDecoderWrapper& wrapper = from_handle(handle);
    const avifResult result = avifDecoderNextImage(wrapper.decoder);
    if (result != AVIF_RESULT_OK) return result;
    return avif_image_to_rgba(env, wrapper, rgba);
}

JNIEXPORT jint JNICALL Java_net_quillfen_pelta_AvifDecoder_nextFrameIndex(JNIEnv*, jobject,
                                                                          jlong handle) {
    return from_handle(handle).decoder->imageIndex + 1;
}

JNIEXPORT jint JNICALL Java_net_quillfen_pelta_AvifDecoder_nthFrame(JNIEnv* env, jobject,
                                                                    jlong handle, jint n,
                                                                    jobject rgba) {
    AvifDecoderWrapper& wrapper = from_handle(handle);
    const avifResult result = avifDecoderNthImage(wrapper.decoder, uint32_t(n));
    if (result != AVIF_RESULT_OK) return result;
    return avif_image_to_rgba(env, wrapper, rgba);
}

JNIEXPORT jstring JNICALL Java_net_quillfen_pelta_AvifDecoder_resultToString(JNIEnv* env, jobject,
                                                                             jint code) {
    return env->NewStringUTF(avifResultToString(to_avif_result(code)));
}

JNIEXPORT jstring JNICALL Java_net_quillfen_pelta_AvifDecoder_versionString(JNIEnv* env, jobject) {
    char codecs[256];
    avifCodecVersions(codecs);
    char text[512];
    std::snprintf(text, sizeof text, "libavif: %s. Codecs: %s. libyuv: %d.", avifVersion(), codecs,
                  int(avifLibYUVVersion()));
    return env->NewStringUTF(text);
}

JNIEXPORT void JNICALL Java_net_quillfen_pelta_AvifDecoder_destroyDecoder(JNIEnv*, jobject,
                                                                          jlong handle) {
    if (handle == 0) return;
    WrapperRelease()(&from_handle(handle));
}

}  // extern "C"
