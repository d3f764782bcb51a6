// Cost of the bridge over libavif: the same decode to RGBA through libpelta (called from Java
// code in an embedded JVM) and as a direct sequence of libavif calls, on a 3840x2160 still and a
// 30-frame 1920x1080 animation, at 1 and 8 threads.

#include <avif/avif.h>
#include <benchmark/benchmark.h>
#include <jni.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Fixtures: Y4M pictures encoded by avifenc in a fresh temporary folder.

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "pelta-bench-XXXXXX").string();
        // mkdtemp writes the generated name over the X characters in place, so the pattern must be
        // writable and holds the real folder name afterwards.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        // The overload taking an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A 4:2:0 picture with texture at several scales, moving with the frame number.
void write_y4m(const fs::path& path, int width, int height, int frames) {
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 W" << width << " H" << height << " F30:1 Ip A1:1 C420jpeg\n";
    std::vector<char> luma(size_t(width) * height);
    // Both sides must be even, since the halves are truncated here while the header announces the
    // full size.
    std::vector<char> chroma(size_t(width / 2) * (height / 2));
    for (int f = 0; f < frames; ++f) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The fine part is an XOR pattern of 0 to 31 that shifts by 4 pixels a frame; the
                // coarse part steps by 16 for each 64-pixel block and shifts by 8. At x = 64, y =
                // 0, frame 0, fine is 0, coarse is 16 and the slope (x + y) / 32 adds 2, giving
                // 18. Sums above 255 wrap through the mask.
                const int fine = ((x + f * 4) ^ y) & 0x1F;
                const int coarse = ((x + f * 8) / 64 + y / 64) * 16;
                luma[size_t(y) * width + x] = char((fine + coarse + (x + y) / 32) & 0xFF);
            }
        }
        out << "FRAME\n";
        out.write(luma.data(), std::streamsize(luma.size()));
        for (int plane = 0; plane < 2; ++plane) {
            for (int y = 0; y < height / 2; ++y) {
                for (int x = 0; x < width / 2; ++x) {
                    // The first chroma plane runs down from 128 to 97 in 16-row bands and is the
                    // same in all frames; the second runs up from 128 to 159 in 16-column bands
                    // and moves on by one band a frame.
                    chroma[size_t(y) * (width / 2) + x] =
                        char(plane ? 128 + (x / 16 + f) % 32 : 128 - (y / 16) % 32);
                }
            }
            out.write(chroma.data(), std::streamsize(chroma.size()));
        }
    }
}

// Runs the encoder without a shell, so paths and options reach it unchanged, and blocks until it
// has ended. Any outcome other than a normal exit with status 0 throws.
void run_avifenc(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(PELTA_AVIFENC));
    // These pointers borrow the strings in arguments, which stay alive until the child has
    // replaced its image; the const_cast only satisfies execv's signature.
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child leaves through _exit, so that it neither runs the parent's exit handlers nor
        // flushes stdio buffers copied by the fork. Status 127 makes the parent throw below.
        if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
        execv(PELTA_AVIFENC, argv.data());
        _exit(127);
    }
    int status = 0;
    // The order matters: a failed fork stops the test before waitpid could be called with -1, and
    // the exit status is read only once the child is known to have exited normally.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        throw std::runtime_error("avifenc failed");
    }
}

// A file that cannot be opened gives an empty vector rather than an error.
std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The size and frame count are those requested from the encoder, not read back from the file, so
// frames serves as the expected result of a full walk. Decoders and Java buffers point straight
// into encoded, which must therefore not be resized or freed while they are in use.
struct Fixture {
    std::vector<uint8_t> encoded;
    uint32_t width;
    uint32_t height;
    int frames;
};

Fixture make_fixture(const TempFolder& folder, const std::string& name, int width, int height,
                     int frames) {
    const fs::path y4m = folder.path() / (name + ".y4m");
    const fs::path avif = folder.path() / (name + ".avif");
    write_y4m(y4m, width, height, frames);
    // Equal minimum and maximum quantizers leave the encoder no range to vary the quality in.
    run_avifenc({"--speed", "10", "--jobs", "all", "--min", "25", "--max", "25", y4m.string(),
                 avif.string()});
    return Fixture{read_file(avif), uint32_t(width), uint32_t(height), frames};
}

// ---------------------------------------------------------------------------------------------
// The direct libavif sequence, with the bridge's decoder settings.

struct DecoderRelease {
    void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};

// Converts the whole image without looking at a crop. The caller provides width x height x 4
// bytes; nothing here checks the size.
bool convert(const avifDecoder& decoder, uint8_t* pixels) {
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, decoder.image);
    rgb.depth = 8;
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.pixels = pixels;
    rgb.rowBytes = decoder.image->width * 4;
    return avifImageYUVToRGB(decoder.image, &rgb) == AVIF_RESULT_OK;
}

// Returns a decoder that is ready for avifDecoderNextImage, or null when the input is refused. The
// memory reader does not copy the encoded bytes, so the fixture must outlive the decoder.
std::unique_ptr<avifDecoder, DecoderRelease> parsed(const Fixture& fixture, int threads) {
    std::unique_ptr<avifDecoder, DecoderRelease> decoder(avifDecoderCreate());
    decoder->maxThreads = threads;
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    // Clearing just these two bits accepts files without a pixi property or with an invalid clap
    // property, while the other strictness checks stay as the library set them.
    decoder->strictFlags &= ~avifStrictFlags(AVIF_STRICT_PIXI_REQUIRED | AVIF_STRICT_CLAP_VALID);
    if (avifDecoderSetIOMemory(decoder.get(), fixture.encoded.data(), fixture.encoded.size()) !=
            AVIF_RESULT_OK ||
        avifDecoderParse(decoder.get()) != AVIF_RESULT_OK) {
        return nullptr;
    }
    return decoder;
}

// Builds a new decoder on each call, so the measured time covers creation, parsing, the first
// frame's decoding, its conversion and the decoder's release.
bool libavif_decode_first(const Fixture& fixture, int threads, uint8_t* pixels) {
    auto decoder = parsed(fixture, threads);
    return decoder && avifDecoderNextImage(decoder.get()) == AVIF_RESULT_OK &&
           convert(*decoder, pixels);
}

int libavif_decode_all(const Fixture& fixture, int threads, uint8_t* pixels) {
    auto decoder = parsed(fixture, threads);
    // -1 can never equal a fixture's frame count, so callers see a parsing failure as a mismatch.
    if (!decoder) return -1;
    int frames = 0;
    // The loop stops at the end of the sequence and on an error alike; the callers tell them apart
    // by the count. If the 11th of 30 frames fails, the result is 10. Each frame overwrites the
    // one before it in pixels.
    while (avifDecoderNextImage(decoder.get()) == AVIF_RESULT_OK && convert(*decoder, pixels)) {
        ++frames;
    }
    return frames;
}

// ---------------------------------------------------------------------------------------------
// The embedded JVM and the Java entry points of the bridge.

struct Jvm {
    JavaVM* vm = nullptr;
    // A JNIEnv is valid only on its own thread, here the one that created the JVM, so the bridge
    // benchmarks must run on that thread. The class below is a local reference belonging to it
    // too.
    JNIEnv* env = nullptr;
    jclass bench = nullptr;
    jmethodID decode_once = nullptr;
    jmethodID decode_all = nullptr;
};

Jvm start_jvm() {
    std::string class_path = std::string("-Djava.class.path=") + PELTA_CLASSES;
    std::string library_path = std::string("-Djava.library.path=") + PELTA_LIBRARY_DIR;
    // The options point into the two strings above, which must stay alive until JNI_CreateJavaVM
    // has returned.
    JavaVMOption options[] = {{class_path.data(), nullptr}, {library_path.data(), nullptr}};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_6;
    args.nOptions = 2;
    args.options = options;
    Jvm jvm;
    void* env = nullptr;
    if (JNI_CreateJavaVM(&jvm.vm, &env, &args) != JNI_OK) throw std::runtime_error("no JVM");
    jvm.env = static_cast<JNIEnv*>(env);
    jvm.bench = jvm.env->FindClass("net/quillfen/pelta/DecodeBench");
    if (jvm.bench == nullptr) throw std::runtime_error("DecodeBench not found");
    // The signature must match the Java method exactly: encoded buffer, its length, output buffer,
    // thread count. This one returns a boolean, the next one an int holding the frame count.
    jvm.decode_once = jvm.env->GetStaticMethodID(jvm.bench, "decodeOnce",
                                                 "(Ljava/nio/ByteBuffer;ILjava/nio/ByteBuffer;I)Z");
    jvm.decode_all = jvm.env->GetStaticMethodID(jvm.bench, "decodeAllFrames",
                                                "(Ljava/nio/ByteBuffer;ILjava/nio/ByteBuffer;I)I");
    if (jvm.decode_once == nullptr || jvm.decode_all == nullptr) {
        throw std::runtime_error("DecodeBench methods not found");
    }
    return jvm;
}

// Members are initialised in the order of declaration, and that order carries weight: the folder
// must exist before the fixtures are written to it, and the encoder processes are forked before
// the JVM starts its threads. Destruction goes the other way, so the folder is removed last.
struct Setup {
    TempFolder folder;
    Fixture still = make_fixture(folder, "still", 3840, 2160, 1);
    Fixture animation = make_fixture(folder, "animation", 1920, 1080, 30);
    Jvm jvm = start_jvm();
    // Sized for the larger fixture, 3840 x 2160 x 4 = 33,177,600 bytes. An animation frame needs
    // 8,294,400 and fills just the front. Both sides of the comparison write here.
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(3840) * 2160 * 4);
};

// Points to the Setup in main and is valid only between its assignment there and its reset; the
// benchmark functions have no other way to the JVM and the pixels.
Setup* setup = nullptr;

// Wraps the memory without copying it, so the memory must outlive the Java object. Constness is
// lost on the way: the Java side must not write to a buffer made from encoded bytes. The caller
// releases the returned local reference.
jobject direct_buffer(const void* address, size_t size) {
    return setup->jvm.env->NewDirectByteBuffer(const_cast<void*>(address), jlong(size));
}

void set_label(benchmark::State& state, const Fixture& fixture, int threads) {
    state.SetLabel(std::to_string(fixture.width) + "x" + std::to_string(fixture.height) + ", " +
                   std::to_string(fixture.frames) + " frame(s), " + std::to_string(threads) +
                   " thread(s)");
}

void libavif_decode(benchmark::State& state, const Fixture* fixture, int threads) {
    for (auto _ : state) {
        if (!libavif_decode_first(*fixture, threads, setup->pixels.data())) {
            state.SkipWithError("libavif decode failed");
        }
    }
    set_label(state, *fixture, threads);
}

void bridge_decode(benchmark::State& state, const Fixture* fixture, int threads) {
    JNIEnv* env = setup->jvm.env;
    // The buffers are made once, before the timed loop, so the loop measures the call and not the
    // wrapping.
    jobject data = direct_buffer(fixture->encoded.data(), fixture->encoded.size());
    jobject rgba = direct_buffer(setup->pixels.data(), setup->pixels.size());
    for (auto _ : state) {
        if (!env->CallStaticBooleanMethod(setup->jvm.bench, setup->jvm.decode_once, data,
                                          jint(fixture->encoded.size()), rgba, jint(threads))) {
            state.SkipWithError("bridge decode failed");
        }
    }
    // No return to Java code frees local references here, and the library may call this function
    // several times per benchmark, so they would pile up without these deletions.
    env->DeleteLocalRef(data);
    env->DeleteLocalRef(rgba);
    set_label(state, *fixture, threads);
}

void libavif_all_frames(benchmark::State& state, const Fixture* fixture, int threads) {
    for (auto _ : state) {
        // Comparing the count keeps a walk that broke off early from passing as a fast one.
        if (libavif_decode_all(*fixture, threads, setup->pixels.data()) != fixture->frames) {
            state.SkipWithError("libavif frame walk failed");
        }
    }
    set_label(state, *fixture, threads);
}

void bridge_all_frames(benchmark::State& state, const Fixture* fixture, int threads) {
    JNIEnv* env = setup->jvm.env;
    jobject data = direct_buffer(fixture->encoded.data(), fixture->encoded.size());
    jobject rgba = direct_buffer(setup->pixels.data(), setup->pixels.size());
    for (auto _ : state) {
        // The Java method walks all frames within one call, so the JNI entry from this side is
        // paid once per iteration, not once per frame.
        if (env->CallStaticIntMethod(setup->jvm.bench, setup->jvm.decode_all, data,
                                     jint(fixture->encoded.size()), rgba,
                                     jint(threads)) != fixture->frames) {
            state.SkipWithError("bridge frame walk failed");
        }
    }
    env->DeleteLocalRef(data);
    env->DeleteLocalRef(rgba);
    set_label(state, *fixture, threads);
}

// One pair a iteration, in alternating order, so that drifting machine load falls on both sides;
// the counters give the mean times and the bridge's ratio over libavif.
template <typename Direct, typename Bridge>
void paired(benchmark::State& state, const Fixture& fixture, int threads, Direct direct,
            Bridge bridge) {
    using clock = std::chrono::steady_clock;
    // The benchmark's own timer spans both sides of a pair, so each side is accumulated separately
    // here.
    clock::duration direct_total{}, bridge_total{};
    bool direct_first = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            // With direct_first set, side 0 runs libavif and side 1 the bridge; with it cleared,
            // side 0 compares true to false and the bridge goes first.
            const bool run_direct = (side == 0) == direct_first;
            const auto start = clock::now();
            const bool ok = run_direct ? direct() : bridge();
            (run_direct ? direct_total : bridge_total) += clock::now() - start;
            if (!ok) state.SkipWithError(run_direct ? "libavif failed" : "bridge failed");
        }
        direct_first = !direct_first;
    }
    const double n = double(state.iterations());
    const double direct_ms = std::chrono::duration<double, std::milli>(direct_total).count() / n;
    const double bridge_ms = std::chrono::duration<double, std::milli>(bridge_total).count() / n;
    state.counters["libavif_ms"] = direct_ms;
    state.counters["bridge_ms"] = bridge_ms;
    // This is the ratio of the totals, as the iteration count cancels out: means of 12 ms and 10
    // ms give 1.2. Slow iterations therefore weigh more than they would in a mean of per-pair
    // ratios.
    state.counters["ratio"] = bridge_ms / direct_ms;
    set_label(state, fixture, threads);
}

void paired_decode(benchmark::State& state, const Fixture* fixture, int threads) {
    JNIEnv* env = setup->jvm.env;
    jobject data = direct_buffer(fixture->encoded.data(), fixture->encoded.size());
    jobject rgba = direct_buffer(setup->pixels.data(), setup->pixels.size());
    // The lambdas capture by reference, which holds because paired calls them only before it
    // returns.
    paired(
        state, *fixture, threads,
        [&] { return libavif_decode_first(*fixture, threads, setup->pixels.data()); },
        [&] {
            return env->CallStaticBooleanMethod(setup->jvm.bench, setup->jvm.decode_once, data,
                                                jint(fixture->encoded.size()), rgba,
                                                jint(threads)) == JNI_TRUE;
        });
    env->DeleteLocalRef(data);
    env->DeleteLocalRef(rgba);
}

void paired_all_frames(benchmark::State& state, const Fixture* fixture, int threads) {
    JNIEnv* env = setup->jvm.env;
    jobject data = direct_buffer(fixture->encoded.data(), fixture->encoded.size());
    jobject rgba = direct_buffer(setup->pixels.data(), setup->pixels.size());
    paired(
        state, *fixture, threads,
        [&] {
            // Both sides are held to the same frame count, so a pair is compared over equal work.
            return libavif_decode_all(*fixture, threads, setup->pixels.data()) == fixture->frames;
        },
        [&] {
            return env->CallStaticIntMethod(setup->jvm.bench, setup->jvm.decode_all, data,
                                            jint(fixture->encoded.size()), rgba,
                                            jint(threads)) == fixture->frames;
        });
    env->DeleteLocalRef(data);
    env->DeleteLocalRef(rgba);
}

// Each bridge case runs right after its libavif twin; the paired cases give the ratios.
void register_pairs() {
    struct Case {
        const char* name;
        // The pointer is kept by the registered benchmark after this function returns, so it has
        // to point into the long-lived Setup, as both entries below do.
        const Fixture* fixture;
    };
    const Case decodes[] = {{"still", &setup->still}, {"animation", &setup->animation}};
    for (int threads : {1, 8}) {
        for (const Case& c : decodes) {
            const std::string suffix =
                std::string("/") + c.name + "/threads:" + std::to_string(threads);
            // The fixture and thread count are stored with the benchmark and passed after the
            // state on each run. Wall time is used because decoding may run on worker threads,
            // whose CPU time the default main-thread measurement would miss.
            benchmark::RegisterBenchmark(("decode/libavif" + suffix).c_str(), libavif_decode,
                                         c.fixture, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("decode/bridge" + suffix).c_str(), bridge_decode,
                                         c.fixture, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        const std::string suffix = "/animation/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark(("all_frames/libavif" + suffix).c_str(), libavif_all_frames,
                                     &setup->animation, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("all_frames/bridge" + suffix).c_str(), bridge_all_frames,
                                     &setup->animation, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (int threads : {1, 8}) {
        const std::string suffix = "/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark(("paired/decode/still" + suffix).c_str(), paired_decode,
                                     &setup->still, threads)
            ->Iterations(30)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("paired/decode/animation" + suffix).c_str(), paired_decode,
                                     &setup->animation, threads)
            ->Iterations(100)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("paired/all_frames/animation" + suffix).c_str(),
                                     paired_all_frames, &setup->animation, threads)
            ->Iterations(10)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so a mistyped one ends the program here, before
    // any fixture is encoded or the JVM started.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Setup fixtures;
    // Must come before register_pairs, which takes the addresses of the fixtures through this
    // pointer.
    setup = &fixtures;
    register_pairs();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Cleared while fixtures is still alive, so the pointer never dangles; the temporary folder
    // goes when main returns.
    setup = nullptr;
    // The JVM cannot be restarted in this process and is left to end with it.
    return 0;
}
