// libpelta: the native methods of net.quillfen.pelta.AvifDecoder over libavif (dav1d, libyuv).
// Every method runs on the calling Java thread, keeps no global state and throws no Java exception.

#include <avif/avif.h>
#include <jni.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "avif_decoder.h"
#include "rgba_conversion.h"

namespace {

using pelta::AvifDecoderWrapper;
using pelta::convert_to_rgba;
using pelta::create_decoder_and_parse;
using pelta::EncodedInput;
using pelta::OwnedWrapper;
using pelta::repetition_count;
using pelta::resolve_thread_count;
using pelta::rgba_fits;
using pelta::ScopedWrapper;
using pelta::WrapperRelease;

// The bytes must lie inside the direct buffer: libavif reads them in place.
std::optional<EncodedInput> encoded_input(JNIEnv* env, jobject buffer, jint length) {
    // A negative length must stop here, since the cast to `size_t` below would make it huge.
    if (buffer == nullptr || length < 0) return std::nullopt;
    const void* address = env->GetDirectBufferAddress(buffer);
    const jlong capacity = env->GetDirectBufferCapacity(buffer);
    // For an object that is not a direct buffer JNI gives a null address or a capacity of -1, and
    // both are refused. Comparing as `jlong` keeps that -1 negative.
    if (address == nullptr || capacity < jlong(length)) return std::nullopt;
    return EncodedInput{static_cast<const uint8_t*>(address), size_t(length)};
}

// The caller's output buffer: its capacity is checked before its address is read.
avifResult avif_image_to_rgba(JNIEnv* env, const AvifDecoderWrapper& wrapper, jobject rgba) {
    if (!rgba_fits(wrapper.crop, env->GetDirectBufferCapacity(rgba))) {
        return AVIF_RESULT_UNKNOWN_ERROR;
    }
    return convert_to_rgba(wrapper, static_cast<uint8_t*>(env->GetDirectBufferAddress(rgba)));
}

// ---------------------------------------------------------------------------------------------
// JNI helpers: every lookup and store is followed by an exception check.

// Clears a pending exception so that none reaches the caller; a lookup that produced nothing
// without raising one fails as well.
bool jni_failed(JNIEnv* env, bool produced_nothing = false) {
    // Most JNI functions must not be called while an exception is pending, so it is cleared before
    // the caller goes on.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return true;
    }
    return produced_nothing;
}

// Returns true on success, the reverse of `jni_failed`, so calls can be chained with `&&`. The
// class is a local reference that is valid until the native method returns.
bool find_class(JNIEnv* env, const char* name, jclass& out) {
    out = env->FindClass(name);
    return !jni_failed(env, out == nullptr);
}

// A wrong name or signature raises NoSuchFieldError in the virtual machine, which ends up here as
// a plain false.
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

// A Java int ends at 2147483647, so a width of 3000000000 is stored as that maximum and not as a
// negative number.
jint clamp_to_jint(uint32_t value) { return value > uint32_t(INT_MAX) ? INT_MAX : jint(value); }

// Both `AvifDecoder` and its `Info` class have these four fields, but an ID is valid only for the
// class it was looked up in.
struct ImageFields {
    jfieldID width, height, depth, alpha_present;
};

// Stops at the first failure and leaves the remaining IDs unset, so `fields` may be used only
// after true.
bool find_image_fields(JNIEnv* env, jclass cls, ImageFields& fields) {
    return find_field(env, cls, "width", "I", fields.width) &&
           find_field(env, cls, "height", "I", fields.height) &&
           find_field(env, cls, "depth", "I", fields.depth) &&
           find_field(env, cls, "alphaPresent", "Z", fields.alpha_present);
}

// Needs a parsed decoder. The size is that of the crop rectangle, not of the coded image. If a
// store fails, the values already written stay in the Java object.
bool store_image_fields(JNIEnv* env, jobject target, const ImageFields& fields,
                        const AvifDecoderWrapper& wrapper) {
    return store_int(env, target, fields.width, clamp_to_jint(wrapper.crop.width)) &&
           store_int(env, target, fields.height, clamp_to_jint(wrapper.crop.height)) &&
           store_int(env, target, fields.depth, jint(wrapper.decoder->image->depth)) &&
           store_boolean(env, target, fields.alpha_present, wrapper.decoder->alphaPresent);
}

// Going through `uintptr_t` avoids sign extension where pointers have 32 bits; `from_handle` takes
// the same steps back.
jlong to_handle(AvifDecoderWrapper* wrapper) {
    return static_cast<jlong>(reinterpret_cast<uintptr_t>(wrapper));
}

// The handle must be non-zero, come from `to_handle` and not have been destroyed yet, as it is
// dereferenced without a check.
AvifDecoderWrapper& from_handle(jlong handle) {
    return *reinterpret_cast<AvifDecoderWrapper*>(static_cast<uintptr_t>(handle));
}

// Builds the decoder behind a handle and fills the Java object's fields; null on any failure.
OwnedWrapper create_filled_decoder(JNIEnv* env, jobject self, const EncodedInput& input,
                                   jint threads) {
    // A failed allocation gives null here, so no C++ exception crosses into Java. From this point
    // each early return also releases the decoder.
    OwnedWrapper wrapper(new (std::nothrow) AvifDecoderWrapper());
    if (!wrapper) return nullptr;
    if (!create_decoder_and_parse(*wrapper, input, resolve_thread_count(threads))) return nullptr;

    jclass cls;
    ImageFields image;
    jfieldID frame_count_field, repetition_count_field, durations_field;
    // All lookups come before the first store, so a missing field leaves the Java object
    // unchanged.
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

    // A negative count would turn into a huge array size. Zero is fine and gives an empty Java
    // array.
    if (frame_count < 0) return nullptr;
    std::unique_ptr<double[]> durations(new (std::nothrow) double[size_t(frame_count)]);
    if (!durations) return nullptr;
    for (int i = 0; i < frame_count; ++i) {
        avifImageTiming timing;
        if (avifDecoderNthImageTiming(&decoder, uint32_t(i), &timing) != AVIF_RESULT_OK) {
            return nullptr;
        }
        // Durations are in seconds, as libavif computes them from the file's timescale.
        durations[size_t(i)] = timing.duration;
    }

    jdoubleArray array = env->NewDoubleArray(frame_count);
    if (array == nullptr) return nullptr;  // the virtual machine's pending error stays in place
    // Copies the values into the Java array, so the native buffer can be freed on return.
    env->SetDoubleArrayRegion(array, 0, frame_count, durations.get());
    if (jni_failed(env) || !store_object(env, self, durations_field, array)) return nullptr;
    return wrapper;
}

// The code comes from Java and can be any int, so its range is checked before it becomes an
// enumeration value.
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
    // The environment itself is not used; the call only makes sure that the virtual machine
    // supports JNI 1.6 before that version is reported.
    if (vm->GetEnv(&env, JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
    return JNI_VERSION_1_6;
}

JNIEXPORT jboolean JNICALL Java_net_quillfen_pelta_AvifDecoder_isAvifImage(JNIEnv* env, jobject,
                                                                           jobject data,
                                                                           jint length) {
    auto input = encoded_input(env, data, length);
    if (!input) return JNI_FALSE;
    const avifROData bytes = {input->data, input->size};
    // Looks only at the file type at the start of the data and creates no decoder, so true does
    // not promise that the image can be decoded.
    return avifPeekCompatibleFileType(&bytes) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_net_quillfen_pelta_AvifDecoder_getInfo(JNIEnv* env, jobject,
                                                                       jobject data, jint length,
                                                                       jobject info) {
    auto input = encoded_input(env, data, length);
    if (!input) return JNI_FALSE;
    ScopedWrapper scoped;
    // Only the container is parsed and no frame is decoded, so one thread is enough. `scoped`
    // releases the decoder on each return below.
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
    // Negative counts are refused, while 0 goes on to `resolve_thread_count` and becomes the
    // number of processors.
    if (threads < 0) return JNI_FALSE;
    auto input = encoded_input(env, data, length);
    if (!input) return JNI_FALSE;
    ScopedWrapper scoped;
    if (!create_decoder_and_parse(scoped.wrapper, *input, resolve_thread_count(threads))) {
        return JNI_FALSE;
    }
    // On a freshly parsed decoder this decodes the first frame, which is the one an animated file
    // yields here.
    if (avifDecoderNextImage(scoped.wrapper.decoder) != AVIF_RESULT_OK) return JNI_FALSE;
    return avif_image_to_rgba(env, scoped.wrapper, rgba) == AVIF_RESULT_OK ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jlong JNICALL Java_net_quillfen_pelta_AvifDecoder_createDecoder(JNIEnv* env, jobject self,
                                                                          jobject data, jint length,
                                                                          jint threads) {
    if (threads < 0) return 0;
    auto input = encoded_input(env, data, length);
    if (!input) return 0;
    // The decoder goes on reading the Java buffer after this call and no global reference is
    // taken. The caller must keep the buffer alive and unchanged until `destroyDecoder`.
    OwnedWrapper wrapper = create_filled_decoder(env, self, *input, threads);
    // `release` hands ownership to the Java side; from then on only `destroyDecoder` frees the
    // wrapper. 0 stands for failure.
    return wrapper ? to_handle(wrapper.release()) : 0;
}

JNIEXPORT jint JNICALL Java_net_quillfen_pelta_AvifDecoder_nextFrame(JNIEnv* env, jobject,
                                                                     jlong handle, jobject rgba) {
    AvifDecoderWrapper& wrapper = from_handle(handle);
    // The decoder advances before the output buffer is checked, so after a failed conversion the
    // next call moves on to the following frame.
    const avifResult result = avifDecoderNextImage(wrapper.decoder);
    if (result != AVIF_RESULT_OK) return result;
    return avif_image_to_rgba(env, wrapper, rgba);
}

JNIEXPORT jint JNICALL Java_net_quillfen_pelta_AvifDecoder_nextFrameIndex(JNIEnv*, jobject,
                                                                          jlong handle) {
    // libavif starts `imageIndex` at -1, so this is 0 before the first frame and 1 once frame 0
    // has been decoded.
    return from_handle(handle).decoder->imageIndex + 1;
}

JNIEXPORT jint JNICALL Java_net_quillfen_pelta_AvifDecoder_nthFrame(JNIEnv* env, jobject,
                                                                    jlong handle, jint n,
                                                                    jobject rgba) {
    AvifDecoderWrapper& wrapper = from_handle(handle);
    // Moves the same position that `nextFrame` uses: after frame 5 has been fetched here,
    // `nextFrame` goes on with frame 6.
    const avifResult result = avifDecoderNthImage(wrapper.decoder, uint32_t(n));
    if (result != AVIF_RESULT_OK) return result;
    return avif_image_to_rgba(env, wrapper, rgba);
}

JNIEXPORT jstring JNICALL Java_net_quillfen_pelta_AvifDecoder_resultToString(JNIEnv* env, jobject,
                                                                             jint code) {
    return env->NewStringUTF(avifResultToString(to_avif_result(code)));
}

JNIEXPORT jstring JNICALL Java_net_quillfen_pelta_AvifDecoder_versionString(JNIEnv* env, jobject) {
    // libavif expects room for 256 bytes here and is not told the size, so the array must not
    // shrink.
    char codecs[256];
    avifCodecVersions(codecs);
    char text[512];
    std::snprintf(text, sizeof text, "libavif: %s. Codecs: %s. libyuv: %d.", avifVersion(), codecs,
                  int(avifLibYUVVersion()));
    return env->NewStringUTF(text);
}

JNIEXPORT void JNICALL Java_net_quillfen_pelta_AvifDecoder_destroyDecoder(JNIEnv*, jobject,
                                                                          jlong handle) {
    // `createDecoder` returns 0 on failure, so destroying such a handle does nothing.
    if (handle == 0) return;
    // Uses the same deleter as `OwnedWrapper`: first the libavif decoder, then the wrapper that
    // points to it. The handle must not be used again afterwards.
    WrapperRelease()(&from_handle(handle));
}

}  // extern "C"
