package net.quillfen.pelta;

import java.nio.ByteBuffer;

/** Stands in for the launcher's class: the native methods and the fields libpelta fills. */
public final class AvifDecoder {
    static {
        System.loadLibrary("pelta");
    }

    /** Filled by {@link #getInfo}. */
    public static final class Info {
        public int width;
        public int height;
        public int depth;
        public boolean alphaPresent;
    }

    // Filled by createDecoder.
    public int width;
    public int height;
    public int depth;
    public boolean alphaPresent;
    public int frameCount;
    public int repetitionCount;
    public double[] frameDurations;

    public static native boolean isAvifImage(ByteBuffer data, int length);

    public static native boolean getInfo(ByteBuffer data, int length, Info info);

    public static native boolean decode(ByteBuffer data, int length, ByteBuffer rgba, int threads);

    public native long createDecoder(ByteBuffer data, int length, int threads);

    public static native int nextFrame(long handle, ByteBuffer rgba);

    public static native int nextFrameIndex(long handle);

    public static native int nthFrame(long handle, int n, ByteBuffer rgba);

    public static native String resultToString(int code);

    public static native String versionString();

    public static native void destroyDecoder(long handle);
}
