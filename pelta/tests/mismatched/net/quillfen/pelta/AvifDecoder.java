package net.quillfen.pelta;

import java.nio.ByteBuffer;

/** An AvifDecoder whose field types disagree with the bridge's lookups. */
public final class AvifDecoder {
    static {
        System.loadLibrary("pelta");
    }

    public static final class Info {
        public int width;
        public int height;
        public int depth;
        public int alphaPresent;  // the bridge looks up a boolean
    }

    public int width;
    public int height;
    public int depth;
    public boolean alphaPresent;
    public int frameCount;
    public int repetitionCount;
    public float[] frameDurations;  // the bridge looks up a double array

    public static native boolean getInfo(ByteBuffer data, int length, Info info);

    public native long createDecoder(ByteBuffer data, int length, int threads);

    public static native boolean decode(ByteBuffer data, int length, ByteBuffer rgba, int threads);
}
