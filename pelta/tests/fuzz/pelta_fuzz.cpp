// libFuzzer target: arbitrary bytes through libpelta's exported JNI methods, with a JNI
// environment of our own so that no virtual machine is needed.
//
// Input: one control byte, then the encoded file. The control byte picks the thread count, the
// output buffer's size relative to the image, and which JNI call (if any) fails with a pending
// exception, so the bridge's failure paths are reached as well as its decoding paths.

#include <jni.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

extern "C" {
jboolean Java_net_quillfen_pelta_AvifDecoder_isAvifImage(JNIEnv*, jobject, jobject, jint);
jboolean Java_net_quillfen_pelta_AvifDecoder_getInfo(JNIEnv*, jobject, jobject, jint, jobject);
jboolean Java_net_quillfen_pelta_AvifDecoder_decode(JNIEnv*, jobject, jobject, jint, jobject, jint);
jlong Java_net_quillfen_pelta_AvifDecoder_createDecoder(JNIEnv*, jobject, jobject, jint, jint);
jint Java_net_quillfen_pelta_AvifDecoder_nextFrame(JNIEnv*, jobject, jlong, jobject);
jint Java_net_quillfen_pelta_AvifDecoder_nextFrameIndex(JNIEnv*, jobject, jlong);
jint Java_net_quillfen_pelta_AvifDecoder_nthFrame(JNIEnv*, jobject, jlong, jint, jobject);
jstring Java_net_quillfen_pelta_AvifDecoder_resultToString(JNIEnv*, jobject, jint);
jstring Java_net_quillfen_pelta_AvifDecoder_versionString(JNIEnv*, jobject);
void Java_net_quillfen_pelta_AvifDecoder_destroyDecoder(JNIEnv*, jobject, jlong);
}

namespace {

// What a java.nio direct buffer (or a heap buffer, address null) shows through JNI.
struct FakeBuffer {
    void* address;
    jlong capacity;
};

// A Java object as a bag of fields; field ids index into it.
enum Field { kWidth, kHeight, kDepth, kAlphaPresent, kFrameCount, kRepetitionCount, kDurations };
struct FakeObject {
    jint ints[7] = {};
    jboolean alpha = JNI_FALSE;
    jobject durations = nullptr;
};

struct FakeArray {
    std::vector<jdouble> values;
};

// The state behind the fake environment for one input.
struct FakeVm {
    int calls = 0;
    int fail_at = -1;  // the JNI call number that raises an exception, -1 for none
    bool pending = false;
    std::deque<FakeArray> arrays;
    std::deque<std::string> strings;
    int class_token = 0;

    // Counts a call that may fail; true when this one raises.
    bool raises() {
        if (calls++ == fail_at) pending = true;
        return pending;
    }
};

FakeVm* vm_of(JNIEnv* env) {
    return static_cast<FakeVm*>(const_cast<void*>(env->functions->reserved0));
}

int field_index(jfieldID id) { return int(reinterpret_cast<uintptr_t>(id)) - 1; }

void* JNICALL get_direct_buffer_address(JNIEnv*, jobject buffer) {
    return buffer ? reinterpret_cast<FakeBuffer*>(buffer)->address : nullptr;
}
jlong JNICALL get_direct_buffer_capacity(JNIEnv*, jobject buffer) {
    auto* b = reinterpret_cast<FakeBuffer*>(buffer);
    return b && b->address ? b->capacity : -1;
}
jclass JNICALL find_class(JNIEnv* env, const char*) {
    FakeVm* vm = vm_of(env);
    return vm->raises() ? nullptr : reinterpret_cast<jclass>(&vm->class_token);
}
jfieldID JNICALL get_field_id(JNIEnv* env, jclass, const char* name, const char*) {
    static const char* const names[] = {"width",         "height",     "depth",
                                        "alphaPresent",  "frameCount", "repetitionCount",
                                        "frameDurations"};
    FakeVm* vm = vm_of(env);
    if (vm->raises()) return nullptr;
    for (int i = 0; i < 7; ++i) {
        if (std::strcmp(names[i], name) == 0) return reinterpret_cast<jfieldID>(uintptr_t(i + 1));
    }
    vm->pending = true;  // NoSuchFieldError
    return nullptr;
}
void JNICALL set_int_field(JNIEnv* env, jobject object, jfieldID field, jint value) {
    if (!vm_of(env)->raises())
        reinterpret_cast<FakeObject*>(object)->ints[field_index(field)] = value;
}
void JNICALL set_boolean_field(JNIEnv* env, jobject object, jfieldID, jboolean value) {
    if (!vm_of(env)->raises()) reinterpret_cast<FakeObject*>(object)->alpha = value;
}
void JNICALL set_object_field(JNIEnv* env, jobject object, jfieldID, jobject value) {
    if (!vm_of(env)->raises()) reinterpret_cast<FakeObject*>(object)->durations = value;
}
jdoubleArray JNICALL new_double_array(JNIEnv* env, jsize length) {
    FakeVm* vm = vm_of(env);
    if (vm->raises() || length < 0) return nullptr;  // OutOfMemoryError stays pending
    vm->arrays.push_back(FakeArray{std::vector<jdouble>(size_t(length))});
    return reinterpret_cast<jdoubleArray>(&vm->arrays.back());
}
void JNICALL set_double_array_region(JNIEnv* env, jdoubleArray array, jsize start, jsize length,
                                     const jdouble* values) {
    if (vm_of(env)->raises()) return;
    auto& target = reinterpret_cast<FakeArray*>(array)->values;
    if (start < 0 || length < 0 || size_t(start) + size_t(length) > target.size()) {
        __builtin_trap();  // the bridge must stay inside the array it made
    }
    std::memcpy(target.data() + start, values, size_t(length) * sizeof(jdouble));
}
jstring JNICALL new_string_utf(JNIEnv* env, const char* text) {
    FakeVm* vm = vm_of(env);
    if (vm->raises()) return nullptr;
    vm->strings.emplace_back(text);
    return reinterpret_cast<jstring>(&vm->strings.back());
}
jboolean JNICALL exception_check(JNIEnv* env) { return vm_of(env)->pending ? JNI_TRUE : JNI_FALSE; }
void JNICALL exception_clear(JNIEnv* env) { vm_of(env)->pending = false; }

JNINativeInterface_ make_table(FakeVm& vm) {
    JNINativeInterface_ table{};
    table.reserved0 = &vm;
    table.GetDirectBufferAddress = get_direct_buffer_address;
    table.GetDirectBufferCapacity = get_direct_buffer_capacity;
    table.FindClass = find_class;
    table.GetFieldID = get_field_id;
    table.SetIntField = set_int_field;
    table.SetBooleanField = set_boolean_field;
    table.SetObjectField = set_object_field;
    table.NewDoubleArray = new_double_array;
    table.SetDoubleArrayRegion = set_double_array_region;
    table.NewStringUTF = new_string_utf;
    table.ExceptionCheck = exception_check;
    table.ExceptionClear = exception_clear;
    return table;
}

constexpr uint64_t kMaxOutputBytes = 64u << 20;  // larger images get a buffer that is too small
constexpr uint8_t kGuard = 0xA5;

// An output buffer of the image's size (or one byte less), followed by guard bytes.
struct Output {
    std::vector<uint8_t> bytes;
    FakeBuffer buffer;

    Output(const FakeObject& fields, bool one_short) {
        const uint64_t needed =
            uint64_t(uint32_t(fields.ints[kWidth])) * uint64_t(uint32_t(fields.ints[kHeight])) * 4;
        uint64_t size = needed > kMaxOutputBytes ? 16 : needed;
        if (one_short && size > 0) --size;
        bytes.assign(size_t(size) + 16, kGuard);
        buffer = FakeBuffer{bytes.data(), jlong(size)};
    }
    jobject object() { return reinterpret_cast<jobject>(&buffer); }
    ~Output() {
        for (size_t i = size_t(buffer.capacity); i < bytes.size(); ++i) {
            if (bytes[i] != kGuard) __builtin_trap();  // written past the buffer's capacity
        }
    }
};

void decode_frames(JNIEnv* env, jlong handle, const FakeObject& fields, bool one_short) {
    Output output(fields, one_short);
    jobject rgba = output.object();

    const int frames = fields.ints[kFrameCount] < 8 ? fields.ints[kFrameCount] : 8;
    for (int i = 0; i <= frames; ++i) {
        if (Java_net_quillfen_pelta_AvifDecoder_nextFrame(env, nullptr, handle, rgba) != 0) break;
    }
    (void)Java_net_quillfen_pelta_AvifDecoder_nextFrameIndex(env, nullptr, handle);
    (void)Java_net_quillfen_pelta_AvifDecoder_nthFrame(env, nullptr, handle,
                                                       fields.ints[kFrameCount] - 1, rgba);
    (void)Java_net_quillfen_pelta_AvifDecoder_nthFrame(env, nullptr, handle, 0, rgba);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    std::vector<uint8_t> file(data + 1, data + size);  // exact-size copy so overreads are caught
    const jint length = jint(file.size());

    FakeVm vm;
    vm.fail_at = (control & 0x0F) == 0 ? -1 : (control & 0x0F) - 1;
    const jint threads = (control & 0x30) == 0x30 ? 2 : 1;
    const bool one_short = (control & 0x40) != 0;
    JNINativeInterface_ table = make_table(vm);
    JNIEnv env_storage{};
    env_storage.functions = &table;
    JNIEnv* env = &env_storage;

    FakeBuffer input{file.empty() ? nullptr : file.data(), jlong(file.size())};
    auto* encoded = reinterpret_cast<jobject>(&input);

    (void)Java_net_quillfen_pelta_AvifDecoder_isAvifImage(env, nullptr, encoded, length);

    FakeObject info;
    const bool have_info = Java_net_quillfen_pelta_AvifDecoder_getInfo(
        env, nullptr, encoded, length, reinterpret_cast<jobject>(&info));
    vm.pending = false;

    FakeObject decoder;
    const jlong handle = Java_net_quillfen_pelta_AvifDecoder_createDecoder(
        env, reinterpret_cast<jobject>(&decoder), encoded, length, threads);
    vm.pending = false;
    if (handle != 0) {
        if (decoder.durations == nullptr) __builtin_trap();  // a handle comes with its durations
        decode_frames(env, handle, decoder, one_short);
        Java_net_quillfen_pelta_AvifDecoder_destroyDecoder(env, nullptr, handle);
    }

    if (have_info) {
        Output output(info, one_short);
        (void)Java_net_quillfen_pelta_AvifDecoder_decode(env, nullptr, encoded, length,
                                                         output.object(), threads);
    }
    (void)Java_net_quillfen_pelta_AvifDecoder_resultToString(env, nullptr, jint(control) - 100);
    return 0;
}
