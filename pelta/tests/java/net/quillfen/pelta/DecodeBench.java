package net.quillfen.pelta;

import java.nio.ByteBuffer;

/** Java-side calls for the native benchmark, so that each bridge call starts in Java code. */
public final class DecodeBench {
    private DecodeBench() {}

    public static boolean decodeOnce(ByteBuffer data, int length, ByteBuffer rgba, int threads) {
        return AvifDecoder.decode(data, length, rgba, threads);
    }

    /** Decodes every frame through a handle; returns the number of frames written. */
    public static int decodeAllFrames(ByteBuffer data, int length, ByteBuffer rgba, int threads) {
        AvifDecoder decoder = new AvifDecoder();
        long handle = decoder.createDecoder(data, length, threads);
        if (handle == 0) return -1;
        int frames = 0;
        while (AvifDecoder.nextFrame(handle, rgba) == 0) frames++;
        AvifDecoder.destroyDecoder(handle);
        return frames;
    }
}
