package net.quillfen.pelta;

import java.nio.ByteBuffer;

/** A failed field lookup is cleared inside the bridge: the call returns its failure value. */
public final class MismatchedFieldsTests {
    private static int passed;
    private static int failed;

    private static void check(String what, Object expected, Object actual) {
        if (expected.equals(actual)) {
            passed++;
            System.out.println("ok   " + what);
        } else {
            failed++;
            System.out.println("FAIL " + what + ": expected " + expected + ", got " + actual);
        }
    }

    public static void main(String[] args) throws Exception {
        try (Fixtures fixtures = new Fixtures()) {
            byte[] still = fixtures.encode("still.avif", "--lossless",
                    fixtures.writePng("still.png", Fixtures.pattern(8, 8, 0, false), false));
            ByteBuffer data = Fixtures.direct(still);

            Object info;
            try {
                AvifDecoder.Info filled = new AvifDecoder.Info();
                filled.width = -7;
                info = AvifDecoder.getInfo(data, still.length, filled) + " width " + filled.width;
            } catch (Throwable t) {
                info = "threw " + t;
            }
            check("getInfo with a mismatched field", "false width -7", info);

            Object handle;
            AvifDecoder decoder = new AvifDecoder();
            decoder.width = -7;
            try {
                handle = decoder.createDecoder(data, still.length, 1) + " width " + decoder.width;
            } catch (Throwable t) {
                handle = "threw " + t;
            }
            check("createDecoder with a mismatched field", "0 width -7", handle);

            ByteBuffer out = ByteBuffer.allocateDirect(8 * 8 * 4);
            check("decode needs no field", true, AvifDecoder.decode(data, still.length, out, 1));
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 && passed > 0 ? 0 : 1);
    }
}
