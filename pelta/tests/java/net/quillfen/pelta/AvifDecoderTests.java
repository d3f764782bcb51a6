package net.quillfen.pelta;

import java.nio.ByteBuffer;
import java.util.Arrays;
import java.util.Objects;

/**
 * Drives libpelta through the real JVM. One group a run: java ... AvifDecoderTests GROUP.
 * Prints one line per check and a closing "N passed, N failed"; exits 1 when any check failed.
 */
public final class AvifDecoderTests {
    private static final int OK = 0;
    private static final int UNKNOWN_ERROR = 1;
    private static final int NO_IMAGES_REMAINING = 16;
    private static final byte GUARD = (byte) 0xA5;

    private int passed;
    private int failed;
    private final Fixtures fixtures;

    private AvifDecoderTests(Fixtures fixtures) {
        this.fixtures = fixtures;
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 1) {
            System.err.println("usage: AvifDecoderTests GROUP");
            System.exit(64);
        }
        int failedCount;
        try (Fixtures fixtures = new Fixtures()) {
            AvifDecoderTests tests = new AvifDecoderTests(fixtures);
            tests.run(args[0]);
            System.out.println(tests.passed + " passed, " + tests.failed + " failed");
            failedCount = tests.passed == 0 ? 1 : tests.failed;
        }
        System.exit(failedCount == 0 ? 0 : 1);
    }

    private void run(String group) throws Exception {
        switch (group) {
            case "texts" -> texts();
            case "file_type" -> fileType();
            case "info" -> info();
            case "pixels" -> pixels();
            case "crop" -> crop();
            case "buffers" -> buffers();
            case "threads" -> threads();
            case "handle_still" -> handleStill();
            case "animation" -> animation();
            case "repetition" -> repetition();
            case "damaged" -> damaged();
            default -> throw new IllegalArgumentException("unknown group " + group);
        }
    }

    // ----------------------------------------------------------------------------------------
    // Checks

    private void check(String what, Object expected, Object actual) {
        if (Objects.deepEquals(expected, actual)) {
            passed++;
            System.out.println("ok   " + what);
        } else {
            failed++;
            System.out.println("FAIL " + what + ": expected " + show(expected) + ", got "
                    + show(actual));
        }
    }

    private static String show(Object value) {
        if (value instanceof double[] d) return Arrays.toString(d);
        if (value instanceof byte[] b) return "byte[" + b.length + "]";
        return String.valueOf(value);
    }

    private void checkPixels(String what, Fixtures.Picture expected, byte[] actual) {
        if (Arrays.equals(expected.rgba, actual)) {
            check(what, true, true);
            return;
        }
        int at = Arrays.mismatch(expected.rgba, actual);
        check(what + " (first difference at byte " + at + ")", true, false);
    }

    /** Within the loss of a lossy encode: every channel close, on average very close. */
    private void checkPixelsNear(String what, Fixtures.Picture expected, byte[] actual, int maxDiff,
                                 double maxMean) {
        check(what + ": size", expected.rgba.length, actual.length);
        long sum = 0;
        int worst = 0;
        for (int i = 0; i < actual.length; ++i) {
            int d = Math.abs((expected.rgba[i] & 0xFF) - (actual[i] & 0xFF));
            sum += d;
            worst = Math.max(worst, d);
        }
        double mean = (double) sum / actual.length;
        check(what + ": largest channel difference " + worst + " <= " + maxDiff, true,
                worst <= maxDiff);
        check(what + ": mean difference " + mean + " <= " + maxMean, true, mean <= maxMean);
    }

    private static ByteBuffer output(int size) {
        ByteBuffer buffer = ByteBuffer.allocateDirect(size);
        for (int i = 0; i < size; ++i) buffer.put(i, GUARD);
        return buffer;
    }

    /** A direct buffer of exactly size bytes with guard bytes after it in the same memory. */
    private static ByteBuffer[] guardedOutput(int size, int guard) {
        ByteBuffer whole = output(size + guard);
        ByteBuffer exact = whole.duplicate().position(0).limit(size).slice();
        return new ByteBuffer[] {exact, whole};
    }

    private void checkGuard(String what, ByteBuffer whole, int from) {
        boolean intact = true;
        for (int i = from; i < whole.capacity(); ++i) intact &= whole.get(i) == GUARD;
        check(what + ": no byte written past the image", true, intact);
    }

    private static AvifDecoder.Info info(byte[] avif) {
        AvifDecoder.Info info = new AvifDecoder.Info();
        info.width = -7;
        return AvifDecoder.getInfo(Fixtures.direct(avif), avif.length, info) ? info : null;
    }

    private static String describe(AvifDecoder.Info info) {
        if (info == null) return "no info";
        return info.width + "x" + info.height + " depth " + info.depth + " alpha "
                + info.alphaPresent;
    }

    private static String describe(AvifDecoder decoder) {
        return decoder.width + "x" + decoder.height + " depth " + decoder.depth + " alpha "
                + decoder.alphaPresent + " frames " + decoder.frameCount + " repetitions "
                + decoder.repetitionCount + " durations " + Arrays.toString(decoder.frameDurations);
    }

    private static AvifDecoder sentinelDecoder() {
        AvifDecoder decoder = new AvifDecoder();
        decoder.width = -7;
        decoder.frameCount = -7;
        decoder.repetitionCount = -7;
        return decoder;
    }

    // ----------------------------------------------------------------------------------------
    // Fixtures used by several groups

    private byte[] losslessStill(String name, Fixtures.Picture picture, boolean alpha,
            Object... options)
            throws Exception {
        Object[] arguments = new Object[options.length + 2];
        arguments[0] = "--lossless";
        System.arraycopy(options, 0, arguments, 1, options.length);
        arguments[arguments.length - 1] = fixtures.writePng(name + ".png", picture, alpha);
        return fixtures.encode(name + ".avif", arguments);
    }

    /** Three lossless frames lasting 1, 3 and 2 ticks of a 30 Hz timescale. */
    private byte[] losslessAnimation(Fixtures.Picture[] frames) throws Exception {
        int[] ticks = {1, 3, 2};
        Object[] arguments = new Object[3 + frames.length * 3];
        arguments[0] = "--lossless";
        arguments[1] = "--timescale";
        arguments[2] = 30;
        for (int i = 0; i < frames.length; ++i) {
            arguments[3 + i * 3] = "--duration";
            arguments[4 + i * 3] = ticks[i];
            arguments[5 + i * 3] = fixtures.writePng("frame" + i + ".png", frames[i], false);
        }
        return fixtures.encode("animation.avif", arguments);
    }

    private byte[] y4mSequence(String name, int frames) throws Exception {
        return fixtures.encode(name + ".avif", "--min", 25, "--max", 25,
                fixtures.writeY4m(name + ".y4m", 32, 24, frames));
    }

    // ----------------------------------------------------------------------------------------
    // Groups

    private void texts() throws Exception {
        Object[][] results = {
            {0, "OK"}, {1, "Unknown Error"}, {16, "No images remaining"}, {20, "Truncated data"},
            {26, "Out of memory"}, {99, "Unknown Error"}, {-3, "Unknown Error"},
        };
        for (Object[] row : results) {
            check("resultToString(" + row[0] + ")", row[1],
                    AvifDecoder.resultToString((Integer) row[0]));
        }

        // avifenc prints the same library's version text and codec list.
        String banner = Fixtures.run(fixtures.avifencPath(), "--version");
        int open = banner.indexOf('(');
        int close = banner.lastIndexOf(')', banner.indexOf('\n'));
        String version = banner.substring("Version: ".length(), open - 1);
        String codecs = banner.substring(open + 1, close);
        String libyuv = banner.replaceAll("(?s).*libyuv : available \\((\\d+)\\).*", "$1");
        String text = AvifDecoder.versionString();
        check("versionString starts with \"libavif: \"", true, text.startsWith("libavif: "));
        check("versionString", "libavif: " + version + ". Codecs: " + codecs + ". libyuv: " + libyuv
                + ".",
                text);
        check("versionString names dav1d", true, text.contains("dav1d"));
    }

    private void fileType() throws Exception {
        Fixtures.Picture picture = Fixtures.pattern(16, 16, 0, false);
        byte[] still = losslessStill("still", picture, false);
        byte[] sequence = y4mSequence("sequence", 2);
        byte[] png = java.nio.file.Files.readAllBytes(fixtures.folder().resolve("still.png"));
        check("isAvifImage(still)", true, AvifDecoder.isAvifImage(Fixtures.direct(still),
                still.length));
        check("isAvifImage(sequence)", true,
                AvifDecoder.isAvifImage(Fixtures.direct(sequence), sequence.length));
        int ftyp = Fixtures.top(still, "ftyp").size;
        check("isAvifImage(the ftyp box alone)", true,
                AvifDecoder.isAvifImage(Fixtures.direct(still), ftyp));
        check("isAvifImage(part of the ftyp box)", false,
                AvifDecoder.isAvifImage(Fixtures.direct(still), ftyp - 1));
        check("isAvifImage(png)", false, AvifDecoder.isAvifImage(Fixtures.direct(png), png.length));
        check("isAvifImage(length 0)", false, AvifDecoder.isAvifImage(Fixtures.direct(still), 0));
        check("isAvifImage(heap buffer)", false, AvifDecoder.isAvifImage(ByteBuffer.wrap(still),
                still.length));
        check("isAvifImage(negative length)", false, AvifDecoder.isAvifImage(Fixtures.direct(still),
                -1));
        check("isAvifImage(length past the buffer)", false,
                AvifDecoder.isAvifImage(Fixtures.direct(still), still.length + 1));
    }

    private void info() throws Exception {
        Fixtures.Picture opaque = Fixtures.pattern(64, 48, 0, false);
        Fixtures.Picture translucent = Fixtures.pattern(40, 20, 0, true);
        byte[] still = losslessStill("still", opaque, false);
        byte[] alpha = losslessStill("alpha", translucent, true);
        byte[] deep = fixtures.encode("deep.avif", "--depth", 10, "--min", 20, "--max", 20,
                fixtures.writePng("deep.png", opaque, false));
        byte[] clap = losslessStill("clap", opaque, false, "--crop", "4,2,40,30");
        byte[] badClap = clap.clone();
        Fixtures.setCleanApertureWidth(badClap, 1000);

        Object[][] cases = {
            {"still", still, "64x48 depth 8 alpha false"},
            {"still with alpha", alpha, "40x20 depth 8 alpha true"},
            {"10-bit still", deep, "64x48 depth 10 alpha false"},
            {"clean aperture 40x30 inside 64x48", clap, "40x30 depth 8 alpha false"},
            {"clean aperture libavif rejects", badClap, "64x48 depth 8 alpha false"},
            {"animation without alpha", y4mSequence("sequence", 2), "32x24 depth 8 alpha false"},
        };
        for (Object[] row : cases) {
            check("getInfo(" + row[0] + ")", row[2], describe(info((byte[]) row[1])));
        }
        check("getInfo(heap buffer)", false,
                AvifDecoder.getInfo(ByteBuffer.wrap(still), still.length, new AvifDecoder.Info()));
    }

    private void pixels() throws Exception {
        Fixtures.Picture opaque = Fixtures.pattern(64, 48, 0, false);
        Fixtures.Picture translucent = Fixtures.pattern(40, 20, 0, true);
        Fixtures.Picture smooth = Fixtures.gradient(64, 48);
        byte[] still = losslessStill("still", opaque, false);
        byte[] alpha = losslessStill("alpha", translucent, true);
        byte[] lossy = fixtures.encode("lossy.avif", "--min", 25, "--max", 25,
                fixtures.writePng("lossy.png", smooth, false));

        for (int threads : new int[] {1, 0, 8}) {
            ByteBuffer out = output(opaque.rgba.length);
            check("decode(lossless still, threads " + threads + ")", true,
                    AvifDecoder.decode(Fixtures.direct(still), still.length, out, threads));
            checkPixels("lossless still pixels, threads " + threads, opaque,
                    Fixtures.contents(out, opaque.rgba.length));
        }

        ByteBuffer out = output(translucent.rgba.length);
        check("decode(lossless still with alpha)", true,
                AvifDecoder.decode(Fixtures.direct(alpha), alpha.length, out, 1));
        checkPixels("still with alpha: RGBA exact", translucent,
                Fixtures.contents(out, translucent.rgba.length));

        out = output(smooth.rgba.length);
        check("decode(lossy still)", true, AvifDecoder.decode(Fixtures.direct(lossy), lossy.length,
                out, 1));
        checkPixelsNear("lossy still", smooth, Fixtures.contents(out, smooth.rgba.length), 16, 2.0);
    }

    private void crop() throws Exception {
        Fixtures.Picture picture = Fixtures.pattern(64, 48, 0, false);
        byte[] clap = losslessStill("clap", picture, false, "--crop", "4,2,40,30");
        Fixtures.Picture expected = picture.crop(4, 2, 40, 30);
        int size = 40 * 30 * 4;

        ByteBuffer[] buffers = guardedOutput(size, 64);
        check("decode(clean aperture) into exactly 40 x 30 x 4 bytes", true,
                AvifDecoder.decode(Fixtures.direct(clap), clap.length, buffers[0], 1));
        checkPixels("cropped pixels, rows packed at 160 bytes", expected,
                Fixtures.contents(buffers[0], size));
        checkGuard("decode(clean aperture)", buffers[1], size);

        AvifDecoder decoder = new AvifDecoder();
        long handle = decoder.createDecoder(Fixtures.direct(clap), clap.length, 1);
        check("createDecoder(clean aperture) reports the crop size", "40x30",
                decoder.width + "x" + decoder.height);
        buffers = guardedOutput(size, 64);
        check("nextFrame(clean aperture)", OK, AvifDecoder.nextFrame(handle, buffers[0]));
        checkPixels("nextFrame cropped pixels", expected, Fixtures.contents(buffers[0], size));
        checkGuard("nextFrame(clean aperture)", buffers[1], size);
        buffers = guardedOutput(size, 64);
        check("nthFrame(0, clean aperture)", OK, AvifDecoder.nthFrame(handle, 0, buffers[0]));
        checkPixels("nthFrame cropped pixels", expected, Fixtures.contents(buffers[0], size));
        checkGuard("nthFrame(clean aperture)", buffers[1], size);
        AvifDecoder.destroyDecoder(handle);

        byte[] badClap = clap.clone();
        Fixtures.setCleanApertureWidth(badClap, 1000);
        buffers = guardedOutput(picture.rgba.length, 64);
        check("decode(rejected clean aperture) uses the whole image", true,
                AvifDecoder.decode(Fixtures.direct(badClap), badClap.length, buffers[0], 1));
        checkPixels("whole-image pixels", picture, Fixtures.contents(buffers[0],
                picture.rgba.length));
        checkGuard("decode(rejected clean aperture)", buffers[1], picture.rgba.length);
    }

    private void buffers() throws Exception {
        Fixtures.Picture picture = Fixtures.pattern(24, 16, 0, false);
        byte[] still = losslessStill("still", picture, false);
        int size = picture.rgba.length;

        check("decode into one byte too few", false,
                AvifDecoder.decode(Fixtures.direct(still), still.length, output(size - 1), 1));
        check("decode into a heap buffer", false,
                AvifDecoder.decode(Fixtures.direct(still), still.length, ByteBuffer.allocate(size),
                        1));
        check("decode from a heap buffer", false,
                AvifDecoder.decode(ByteBuffer.wrap(still), still.length, output(size), 1));
        check("decode with a length past the input", false,
                AvifDecoder.decode(Fixtures.direct(still), still.length + 1, output(size), 1));
        check("decode with a negative length", false,
                AvifDecoder.decode(Fixtures.direct(still), -1, output(size), 1));

        AvifDecoder decoder = new AvifDecoder();
        ByteBuffer data = Fixtures.direct(still);
        long handle = decoder.createDecoder(data, still.length, 1);
        check("createDecoder(still)", true, handle != 0);
        ByteBuffer shortOutput = output(size - 1);
        check("nextFrame into one byte too few", UNKNOWN_ERROR, AvifDecoder.nextFrame(handle,
                shortOutput));
        check("the decoder advanced anyway", 1, AvifDecoder.nextFrameIndex(handle));
        boolean untouched = true;
        for (int i = 0; i < size - 1; ++i) untouched &= shortOutput.get(i) == GUARD;
        check("nothing written into the short buffer", true, untouched);
        check("nthFrame into a heap buffer", UNKNOWN_ERROR,
                AvifDecoder.nthFrame(handle, 0, ByteBuffer.allocate(size)));
        ByteBuffer exact = output(size);
        check("nthFrame(0) into an exact buffer", OK, AvifDecoder.nthFrame(handle, 0, exact));
        checkPixels("pixels after the refused calls", picture, Fixtures.contents(exact, size));
        AvifDecoder.destroyDecoder(handle);

        check("createDecoder from a heap buffer", 0L,
                new AvifDecoder().createDecoder(ByteBuffer.wrap(still), still.length, 1));
    }

    private void threads() throws Exception {
        Fixtures.Picture picture = Fixtures.pattern(24, 16, 0, false);
        byte[] still = losslessStill("still", picture, false);

        // A null input proves that nothing was read: reading it would fail inside the VM.
        check("decode(threads -1, no input)", false, AvifDecoder.decode(null, 1 << 20, output(16),
                -1));
        check("decode(threads -1, valid input)", false,
                AvifDecoder.decode(Fixtures.direct(still), still.length,
                        output(picture.rgba.length), -1));
        AvifDecoder decoder = sentinelDecoder();
        check("createDecoder(threads -1, no input)", 0L, decoder.createDecoder(null, 1 << 20, -1));
        check("createDecoder(threads -1, valid input)", 0L,
                decoder.createDecoder(Fixtures.direct(still), still.length, -1));
        check("fields untouched after threads -1", "-7 -7 -7",
                decoder.width + " " + decoder.frameCount + " " + decoder.repetitionCount);

        for (int threads : new int[] {0, 1, 3, 64}) {
            AvifDecoder d = new AvifDecoder();
            long handle = d.createDecoder(Fixtures.direct(still), still.length, threads);
            check("createDecoder(threads " + threads + ")", true, handle != 0);
            ByteBuffer out = output(picture.rgba.length);
            check("nextFrame(threads " + threads + ")", OK, AvifDecoder.nextFrame(handle, out));
            checkPixels("pixels, threads " + threads, picture, Fixtures.contents(out,
                    picture.rgba.length));
            AvifDecoder.destroyDecoder(handle);
        }
    }

    private void handleStill() throws Exception {
        Fixtures.Picture picture = Fixtures.pattern(20, 12, 0, true);
        byte[] still = losslessStill("still", picture, true);
        AvifDecoder decoder = new AvifDecoder();
        long handle = decoder.createDecoder(Fixtures.direct(still), still.length, 1);
        check("createDecoder(still)", true, handle != 0);
        check("still fields", "20x12 depth 8 alpha true frames 1 repetitions 0 durations [1.0]",
                describe(decoder));
        check("nextFrameIndex before the first frame", 0, AvifDecoder.nextFrameIndex(handle));
        ByteBuffer out = output(picture.rgba.length);
        check("first nextFrame", OK, AvifDecoder.nextFrame(handle, out));
        checkPixels("still pixels through a handle", picture, Fixtures.contents(out,
                picture.rgba.length));
        check("nextFrameIndex after the first frame", 1, AvifDecoder.nextFrameIndex(handle));
        check("second nextFrame", NO_IMAGES_REMAINING, AvifDecoder.nextFrame(handle, out));
        check("nthFrame(1) past the end", NO_IMAGES_REMAINING, AvifDecoder.nthFrame(handle, 1,
                out));
        AvifDecoder.destroyDecoder(handle);
        AvifDecoder.destroyDecoder(0);
        check("destroyDecoder(0) does nothing", true, true);
    }

    private void animation() throws Exception {
        Fixtures.Picture[] frames = {
            Fixtures.pattern(32, 24, 0, false), Fixtures.pattern(32, 24, 1, false),
            Fixtures.pattern(32, 24, 2, false),
        };
        byte[] animation = losslessAnimation(frames);
        int size = frames[0].rgba.length;

        AvifDecoder decoder = new AvifDecoder();
        long handle = decoder.createDecoder(Fixtures.direct(animation), animation.length, 2);
        check("createDecoder(animation)", true, handle != 0);
        check("animation fields", "32x24 depth 8 alpha true frames 3 repetitions -2",
                describe(decoder)
                .replaceAll(" durations.*", ""));
        check("frameDurations in seconds", new double[] {1 / 30.0, 3 / 30.0, 2 / 30.0},
                decoder.frameDurations);
        for (int i = 0; i < frames.length; ++i) {
            ByteBuffer out = output(size);
            check("nextFrame #" + i, OK, AvifDecoder.nextFrame(handle, out));
            check("nextFrameIndex after frame " + i, i + 1, AvifDecoder.nextFrameIndex(handle));
            checkPixels("frame " + i + " pixels", frames[i], Fixtures.contents(out, size));
        }
        ByteBuffer out = output(size);
        check("nextFrame after the last frame", NO_IMAGES_REMAINING, AvifDecoder.nextFrame(handle,
                out));

        check("nthFrame(0)", OK, AvifDecoder.nthFrame(handle, 0, out));
        check("nextFrameIndex after nthFrame(0)", 1, AvifDecoder.nextFrameIndex(handle));
        checkPixels("nthFrame(0) pixels", frames[0], Fixtures.contents(out, size));
        out = output(size);
        check("nthFrame(frameCount - 1)", OK, AvifDecoder.nthFrame(handle, decoder.frameCount - 1,
                out));
        check("nextFrameIndex after nthFrame(frameCount - 1)", decoder.frameCount,
                AvifDecoder.nextFrameIndex(handle));
        checkPixels("last frame pixels", frames[2], Fixtures.contents(out, size));
        check("nthFrame(frameCount)", NO_IMAGES_REMAINING, AvifDecoder.nthFrame(handle,
                decoder.frameCount, out));
        check("nthFrame(0) again", OK, AvifDecoder.nthFrame(handle, 0, out));
        check("nextFrame into a heap buffer", UNKNOWN_ERROR, AvifDecoder.nextFrame(handle,
                ByteBuffer.allocate(size)));
        check("the decoder advanced to frame 1", 2, AvifDecoder.nextFrameIndex(handle));
        AvifDecoder.destroyDecoder(handle);

        out = output(size);
        check("decode(animation) writes the first frame", true,
                AvifDecoder.decode(Fixtures.direct(animation), animation.length, out, 1));
        checkPixels("decode(animation) pixels", frames[0], Fixtures.contents(out, size));

        byte[] y4m = y4mSequence("sequence", 4);
        AvifDecoder plain = new AvifDecoder();
        handle = plain.createDecoder(Fixtures.direct(y4m), y4m.length, 1);
        check("sequence without alpha",
                "32x24 depth 8 alpha false frames 4 repetitions -2 durations "
                + Arrays.toString(new double[] {1 / 30.0, 1 / 30.0, 1 / 30.0, 1 / 30.0}),
                        describe(plain));
        AvifDecoder.destroyDecoder(handle);
    }

    private int repetitionCountOf(byte[] avif) {
        AvifDecoder decoder = sentinelDecoder();
        long handle = decoder.createDecoder(Fixtures.direct(avif), avif.length, 1);
        if (handle == 0) return Integer.MIN_VALUE;
        int frames = 0;
        ByteBuffer out = output(decoder.width * decoder.height * 4);
        while (AvifDecoder.nextFrame(handle, out) == OK) frames++;
        AvifDecoder.destroyDecoder(handle);
        check("all " + decoder.frameCount + " frames still decode", decoder.frameCount, frames);
        return decoder.repetitionCount;
    }

    private static final long INDEFINITE = -1L;  // a duration of all ones

    /** The sequence with the box appended to the track, and the track duration set unless null. */
    private byte[] withEditList(byte[] sequence, int track, byte[] edts, Long trackDuration) {
        byte[] edited = Fixtures.insertIntoTrack(sequence, track, edts);
        if (trackDuration != null) Fixtures.setTrackDuration(edited, track, trackDuration);
        return edited;
    }

    private void repetition() throws Exception {
        byte[] still = losslessStill("still", Fixtures.pattern(16, 16, 0, false), false);
        byte[] sequence = y4mSequence("sequence", 3);  // 3 frames of 1 tick: duration 3
        long duration = Fixtures.trackDuration(sequence, 0);
        check("avifenc's track duration", 3L, duration);
        Fixtures.Picture[] frames = {Fixtures.pattern(16, 16, 0, false), Fixtures.pattern(16, 16, 1,
                false)};
        byte[] withAlphaTrack = fixtures.encode("alpha-track.avif", "--timescale", 30,
                fixtures.writePng("a0.png", frames[0], false), fixtures.writePng("a1.png",
                        frames[1], false));
        check("PNG frames give two tracks", 2, Fixtures.tracks(withAlphaTrack).size());

        Object[][] cases = {
            {"still image", still, 0},
            {"sequence without an edit list", sequence, -2},
            {"edit list that does not repeat", withEditList(sequence, 0, Fixtures.editBox(0, 0, 3),
                    null), 0},
            {"repeating, segment = track duration", withEditList(sequence, 0, Fixtures.editBox(0, 1,
                    3), null), 0},
            {"repeating, track = 3 segments", withEditList(sequence, 0, Fixtures.editBox(0, 1, 3),
                    9L), 2},
            {"repeating, track = 3.3 segments", withEditList(sequence, 0, Fixtures.editBox(0, 1, 3),
                    10L), 3},
            {"repeating, version 1 edit list", withEditList(sequence, 0, Fixtures.editBox(1, 1, 3),
                    30L), 9},
            {"repeating, indefinite track duration", withEditList(sequence, 0, Fixtures.editBox(0,
                    1, 3), INDEFINITE), -1},
            {"repeating, more repetitions than an int holds",
                withEditList(sequence, 0, Fixtures.editBox(1, 1, 1), 1L << 40), -1},
            {"repeating, largest int", withEditList(sequence, 0, Fixtures.editBox(0, 1, 1), 1L
                    + Integer.MAX_VALUE),
                Integer.MAX_VALUE},
            {"repeating, zero track duration", withEditList(sequence, 0, Fixtures.editBox(0, 1, 3),
                    0L), -2},
            {"repeating, zero segment duration", withEditList(sequence, 0, Fixtures.editBox(0, 1,
                    0), null), -2},
            {"repeating, two entries", withEditList(sequence, 0, Fixtures.editBox(0, 1, 3, 3),
                    null), -2},
            {"edit box without an edit list", withEditList(sequence, 0, Fixtures.box("edts",
                    new byte[0]), null), -2},
            {"edit list on the alpha track only",
                withEditList(withAlphaTrack, 1, Fixtures.editBox(0, 1, 1), 4L), -2},
            {"edit list on the colour track of two",
                withEditList(withAlphaTrack, 0, Fixtures.editBox(0, 1, 1), 4L), 3},
        };
        for (Object[] row : cases) {
            byte[] file = (byte[]) row[1];
            check("repetitionCount(" + row[0] + ")", row[2], repetitionCountOf(file));
        }

        byte[] repeating = withEditList(sequence, 0, Fixtures.editBox(0, 1, 3), 9L);
        Object[][] headers = {
            {"version 0 track header, 3 segments", 9, 2},
            {"version 0 track header of all ones", -1, -1},
        };
        for (Object[] row : headers) {
            byte[] file = Fixtures.withVersion0TrackHeader(repeating, 0, (Integer) row[1]);
            check("repetitionCount(" + row[0] + ")", row[2], repetitionCountOf(file));
        }

        // Major brand "avif": libavif decodes the primary item, a still image.
        byte[] itemFirst = repeating.clone();
        Fixtures.setMajorBrand(itemFirst, "avif");
        AvifDecoder decoder = new AvifDecoder();
        long handle = decoder.createDecoder(Fixtures.direct(itemFirst), itemFirst.length, 1);
        check("major brand avif: frames and repetitions", "1 0",
                decoder.frameCount + " " + decoder.repetitionCount);
        AvifDecoder.destroyDecoder(handle);
    }

    private void damaged() throws Exception {
        Fixtures.Picture picture = Fixtures.pattern(32, 32, 0, false);
        byte[] still = losslessStill("still", picture, false);
        byte[] truncated = Arrays.copyOf(still, still.length / 2);
        byte[] headerOnly = Arrays.copyOf(still, 40);
        byte[] badMeta = still.clone();
        Fixtures.Box meta = Fixtures.top(badMeta, "meta");
        // The meta box claims far more bytes than the file holds.
        ByteBuffer.wrap(badMeta).putInt(meta.start, 0x7FFFFFF0);
        byte[] garbage = new byte[512];
        new java.util.Random(7).nextBytes(garbage);

        Object[][] cases = {
            {"truncated to half", truncated}, {"cut after 40 bytes", headerOnly},
            {"meta size past the end", badMeta}, {"random bytes", garbage},
        };
        int size = picture.rgba.length;
        for (Object[] row : cases) {
            byte[] file = (byte[]) row[1];
            String name = (String) row[0];
            check("getInfo(" + name + ")", "no info", describe(info(file)));
            ByteBuffer[] buffers = guardedOutput(size, 16);
            check("decode(" + name + ")", false, AvifDecoder.decode(Fixtures.direct(file),
                    file.length, buffers[0], 1));
            checkGuard("decode(" + name + ")", buffers[1], 0);
            AvifDecoder decoder = sentinelDecoder();
            check("createDecoder(" + name + ")", 0L, decoder.createDecoder(Fixtures.direct(file),
                    file.length, 1));
            check("createDecoder(" + name + ") leaves the fields", -7, decoder.width);
        }
        // The container parses but the AV1 payload is noise: the frame call reports libavif's code.
        byte[] badPayload = still.clone();
        Fixtures.Box mdat = Fixtures.top(badPayload, "mdat");
        Arrays.fill(badPayload, mdat.payload(), mdat.end(), (byte) 0xFF);
        AvifDecoder decoder = new AvifDecoder();
        long handle = decoder.createDecoder(Fixtures.direct(badPayload), badPayload.length, 1);
        check("createDecoder(corrupted payload) parses", true, handle != 0);
        ByteBuffer[] buffers = guardedOutput(size, 16);
        check("nextFrame(corrupted payload)", 11, AvifDecoder.nextFrame(handle, buffers[0]));
        checkGuard("nextFrame(corrupted payload)", buffers[1], 0);
        AvifDecoder.destroyDecoder(handle);
        check("decode(corrupted payload)", false,
                AvifDecoder.decode(Fixtures.direct(badPayload), badPayload.length, output(size),
                        1));

        check("isAvifImage(random bytes)", false, AvifDecoder.isAvifImage(Fixtures.direct(garbage),
                garbage.length));
        check("isAvifImage(truncated to half)", true,
                AvifDecoder.isAvifImage(Fixtures.direct(truncated), truncated.length));
    }
}
