package net.quillfen.pelta;

import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.stream.Stream;
import javax.imageio.ImageIO;

/** Test images made on the spot: generated pictures, avifenc output, and hand-edited containers. */
final class Fixtures implements AutoCloseable {
    /** RGBA pixels, rows packed. */
    static final class Picture {
        final int width;
        final int height;
        final byte[] rgba;

        Picture(int width, int height, byte[] rgba) {
            this.width = width;
            this.height = height;
            this.rgba = rgba;
        }

        /** The rectangle's pixels, rows packed. */
        Picture crop(int x, int y, int w, int h) {
            byte[] out = new byte[w * h * 4];
            for (int row = 0; row < h; ++row) {
                System.arraycopy(rgba, ((y + row) * width + x) * 4, out, row * w * 4, w * 4);
            }
            return new Picture(w, h, out);
        }
    }

    private final Path folder;
    private final String avifenc;

    Fixtures() throws IOException {
        folder = Files.createTempDirectory("pelta-test-");
        avifenc = System.getProperty("pelta.avifenc", "avifenc");
    }

    Path folder() {
        return folder;
    }

    @Override
    public void close() throws IOException {
        try (Stream<Path> paths = Files.walk(folder)) {
            for (Path p : paths.sorted(Comparator.reverseOrder()).toArray(Path[]::new)) {
                Files.delete(p);
            }
        }
    }

    /** A busy, exactly reproducible pattern; frame shifts it, alpha varies across the picture. */
    static Picture pattern(int width, int height, int frame, boolean alpha) {
        byte[] rgba = new byte[width * height * 4];
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                int i = (y * width + x) * 4;
                rgba[i] = (byte) (x * 4 + frame * 40);
                rgba[i + 1] = (byte) (y * 5 + frame * 20);
                rgba[i + 2] = (byte) ((x + y) * 3 ^ frame * 17);
                rgba[i + 3] = (byte) (alpha ? (x * 7 + y * 3) & 0xFF : 0xFF);
            }
        }
        return new Picture(width, height, rgba);
    }

    /** A smooth picture whose lossy encoding stays close to it. */
    static Picture gradient(int width, int height) {
        byte[] rgba = new byte[width * height * 4];
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                int i = (y * width + x) * 4;
                rgba[i] = (byte) (x * 255 / Math.max(1, width - 1));
                rgba[i + 1] = (byte) (y * 255 / Math.max(1, height - 1));
                rgba[i + 2] = (byte) 128;
                rgba[i + 3] = (byte) 0xFF;
            }
        }
        return new Picture(width, height, rgba);
    }

    Path writePng(String name, Picture picture, boolean alpha) throws IOException {
        BufferedImage image = new BufferedImage(picture.width, picture.height,
                alpha ? BufferedImage.TYPE_INT_ARGB : BufferedImage.TYPE_INT_RGB);
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                int i = (y * picture.width + x) * 4;
                int argb = (picture.rgba[i + 3] & 0xFF) << 24 | (picture.rgba[i] & 0xFF) << 16
                        | (picture.rgba[i + 1] & 0xFF) << 8 | (picture.rgba[i + 2] & 0xFF);
                image.setRGB(x, y, argb);
            }
        }
        Path path = folder.resolve(name);
        if (!ImageIO.write(image, "png", path.toFile())) throw new IOException("no PNG writer");
        return path;
    }

    /** A 4:4:4 Y4M sequence of flat-chroma frames (no alpha plane). */
    Path writeY4m(String name, int width, int height, int frames) throws IOException {
        Path path = folder.resolve(name);
        try (OutputStream out = Files.newOutputStream(path)) {
            String header = "YUV4MPEG2 W" + width + " H" + height + " F30:1 Ip A1:1 C444\n";
            out.write(header.getBytes(StandardCharsets.US_ASCII));
            for (int f = 0; f < frames; ++f) {
                out.write("FRAME\n".getBytes(StandardCharsets.US_ASCII));
                byte[] plane = new byte[width * height];
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) plane[y * width + x] = (byte) (x + y + f * 10);
                }
                out.write(plane);
                byte[] chroma = new byte[width * height];
                Arrays.fill(chroma, (byte) 128);
                out.write(chroma);
                out.write(chroma);
            }
        }
        return path;
    }

    /** Runs avifenc with the arguments (inputs and options) and returns the encoded bytes. */
    byte[] encode(String output, Object... arguments) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        command.add(avifenc);
        command.add("--speed");
        command.add("10");
        for (Object a : arguments) command.add(a.toString());
        Path out = folder.resolve(output);
        command.add(out.toString());
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        byte[] log;
        try (InputStream in = process.getInputStream()) {
            log = in.readAllBytes();
        }
        int status = process.waitFor();
        if (status != 0) {
            throw new IOException("avifenc failed (" + status + "): "
                    + new String(log, StandardCharsets.UTF_8));
        }
        return Files.readAllBytes(out);
    }

    /** Runs a program and returns what it printed. */
    static String run(String... command) throws IOException, InterruptedException {
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        byte[] out;
        try (InputStream in = process.getInputStream()) {
            out = in.readAllBytes();
        }
        process.waitFor();
        return new String(out, StandardCharsets.UTF_8);
    }

    String avifencPath() {
        return avifenc;
    }

    static ByteBuffer direct(byte[] bytes) {
        ByteBuffer buffer = ByteBuffer.allocateDirect(bytes.length);
        buffer.put(bytes).flip();
        return buffer;
    }

    static byte[] contents(ByteBuffer buffer, int length) {
        byte[] out = new byte[length];
        buffer.duplicate().position(0).get(out);
        return out;
    }

    // ----------------------------------------------------------------------------------------
    // ISOBMFF editing: avifenc writes no edit list, so one is spliced into a track here.

    /** A box found in a file: where it starts, its header size and its total size. */
    static final class Box {
        final String type;
        final int start;
        final int header;
        final int size;

        Box(String type, int start, int header, int size) {
            this.type = type;
            this.start = start;
            this.header = header;
            this.size = size;
        }

        int payload() {
            return start + header;
        }

        int end() {
            return start + size;
        }
    }

    static List<Box> children(byte[] file, int from, int to) {
        List<Box> boxes = new ArrayList<>();
        ByteBuffer b = ByteBuffer.wrap(file);
        int pos = from;
        while (pos + 8 <= to) {
            long size = b.getInt(pos) & 0xFFFFFFFFL;
            String type = new String(file, pos + 4, 4, StandardCharsets.US_ASCII);
            int header = 8;
            if (size == 1) {
                size = b.getLong(pos + 8);
                header = 16;
            } else if (size == 0) {
                size = to - pos;
            }
            boxes.add(new Box(type, pos, header, (int) size));
            pos += (int) size;
        }
        return boxes;
    }

    static Box child(byte[] file, Box parent, String type, int skip) {
        for (Box b : children(file, parent.payload() + skip, parent.end())) {
            if (b.type.equals(type)) return b;
        }
        throw new IllegalArgumentException("no " + type + " in " + parent.type);
    }

    static Box top(byte[] file, String type) {
        for (Box b : children(file, 0, file.length)) {
            if (b.type.equals(type)) return b;
        }
        throw new IllegalArgumentException("no top-level " + type);
    }

    static List<Box> tracks(byte[] file) {
        Box moov = top(file, "moov");
        List<Box> traks = new ArrayList<>();
        for (Box b : children(file, moov.payload(), moov.end())) {
            if (b.type.equals("trak")) traks.add(b);
        }
        return traks;
    }

    /** An edts box holding one elst box. */
    static byte[] editBox(int version, int flags, long... segmentDurations) {
        ByteArrayOutputStream elst = new ByteArrayOutputStream();
        int entrySize = version == 1 ? 20 : 12;
        ByteBuffer b = ByteBuffer.allocate(16 + segmentDurations.length * entrySize);
        b.putInt(b.capacity()).put("elst".getBytes(StandardCharsets.US_ASCII));
        b.putInt(version << 24 | flags).putInt(segmentDurations.length);
        for (long d : segmentDurations) {
            if (version == 1) {
                b.putLong(d).putLong(0);  // segment_duration, media_time
            } else {
                b.putInt((int) d).putInt(0);
            }
            b.putShort((short) 1).putShort((short) 0);  // media_rate 1.0
        }
        elst.writeBytes(b.array());
        return box("edts", elst.toByteArray());
    }

    static byte[] box(String type, byte[] payload) {
        ByteBuffer b = ByteBuffer.allocate(8 + payload.length);
        b.putInt(8 + payload.length).put(type.getBytes(StandardCharsets.US_ASCII)).put(payload);
        return b.array();
    }

    /**
     * Appends the box at the end of track number trackIndex, growing its trak and moov and moving
     * every sample and item offset that points past the insertion.
     */
    static byte[] insertIntoTrack(byte[] file, int trackIndex, byte[] inserted) {
        Box trak = tracks(file).get(trackIndex);
        return spliceTrack(file, trackIndex, trak.end(), 0, inserted);
    }

    /** Rewrites the track's header as a version 0 box with a 32-bit duration. */
    static byte[] withVersion0TrackHeader(byte[] file, int trackIndex, int duration) {
        Box tkhd = child(file, tracks(file).get(trackIndex), "tkhd", 0);
        ByteBuffer b = ByteBuffer.wrap(file);
        if ((b.get(tkhd.payload()) & 0xFF) != 1) throw new IllegalArgumentException("tkhd not v1");
        int trackId = b.getInt(tkhd.payload() + 4 + 16);
        ByteBuffer v0 = ByteBuffer.allocate(8 + 24 + 60);
        v0.putInt(v0.capacity()).put("tkhd".getBytes(StandardCharsets.US_ASCII));
        v0.putInt(b.getInt(tkhd.payload()) & 0xFFFFFF);  // version 0, same flags
        v0.putInt(0).putInt(0).putInt(trackId).putInt(0).putInt(duration);
        v0.put(file, tkhd.end() - 60, 60);  // layer, volume, matrix, width, height
        return spliceTrack(file, trackIndex, tkhd.start, tkhd.size, v0.array());
    }

    /** Replaces removed bytes at the position inside a track, keeping sizes and offsets right. */
    private static byte[] spliceTrack(byte[] file, int trackIndex, int at, int removed,
            byte[] inserted) {
        Box moov = top(file, "moov");
        Box trak = tracks(file).get(trackIndex);
        int delta = inserted.length - removed;
        byte[] out = new byte[file.length + delta];
        System.arraycopy(file, 0, out, 0, at);
        System.arraycopy(inserted, 0, out, at, inserted.length);
        System.arraycopy(file, at + removed, out, at + inserted.length, file.length - at - removed);
        ByteBuffer b = ByteBuffer.wrap(out);
        b.putInt(moov.start, moov.size + delta);
        b.putInt(trak.start, trak.size + delta);
        for (Box t : tracks(out)) {
            Box stbl = child(out, child(out, child(out, t, "mdia", 0), "minf", 0), "stbl", 0);
            for (Box s : children(out, stbl.payload(), stbl.end())) {
                if (s.type.equals("stco")) shiftChunkOffsets(b, s, at, delta, 4);
                if (s.type.equals("co64")) shiftChunkOffsets(b, s, at, delta, 8);
            }
        }
        shiftItemLocations(b, child(out, top(out, "meta"), "iloc", 4), at, delta);
        return out;
    }

    /** Overwrites the file type box's major brand in place. */
    static void setMajorBrand(byte[] file, String brand) {
        Box ftyp = top(file, "ftyp");
        System.arraycopy(brand.getBytes(StandardCharsets.US_ASCII), 0, file, ftyp.payload(), 4);
    }

    private static void shiftChunkOffsets(ByteBuffer b, Box box, int at, int delta, int width) {
        int count = b.getInt(box.payload() + 4);
        for (int i = 0; i < count; ++i) {
            int pos = box.payload() + 8 + i * width;
            long value = width == 4 ? b.getInt(pos) & 0xFFFFFFFFL : b.getLong(pos);
            if (value >= at) {
                if (width == 4) {
                    b.putInt(pos, (int) (value + delta));
                } else {
                    b.putLong(pos, value + delta);
                }
            }
        }
    }

    private static void shiftItemLocations(ByteBuffer b, Box iloc, int at, int delta) {
        int pos = iloc.payload();
        int version = b.get(pos) & 0xFF;
        pos += 4;
        int sizes = b.get(pos++) & 0xFF;
        int offsetSize = sizes >> 4;
        int lengthSize = sizes & 0xF;
        int more = b.get(pos++) & 0xFF;
        int baseOffsetSize = more >> 4;
        int indexSize = version >= 1 ? more & 0xF : 0;
        long items;
        if (version < 2) {
            items = b.getShort(pos) & 0xFFFF;
            pos += 2;
        } else {
            items = b.getInt(pos) & 0xFFFFFFFFL;
            pos += 4;
        }
        for (long item = 0; item < items; ++item) {
            pos += version < 2 ? 2 : 4;  // item_ID
            int method = 0;
            if (version >= 1) {
                method = b.getShort(pos) & 0xF;
                pos += 2;
            }
            pos += 2;  // data_reference_index
            boolean fileOffsets = method == 0;
            long base = readSized(b, pos, baseOffsetSize);
            if (fileOffsets && baseOffsetSize > 0 && base >= at) {
                writeSized(b, pos, baseOffsetSize, base + delta);
            }
            pos += baseOffsetSize;
            int extents = b.getShort(pos) & 0xFFFF;
            pos += 2;
            for (int e = 0; e < extents; ++e) {
                pos += indexSize;
                long offset = readSized(b, pos, offsetSize);
                if (fileOffsets && baseOffsetSize == 0 && offset >= at) {
                    writeSized(b, pos, offsetSize, offset + delta);
                }
                pos += offsetSize + lengthSize;
            }
        }
    }

    private static long readSized(ByteBuffer b, int pos, int size) {
        long v = 0;
        for (int i = 0; i < size; ++i) v = v << 8 | (b.get(pos + i) & 0xFF);
        return v;
    }

    private static void writeSized(ByteBuffer b, int pos, int size, long value) {
        for (int i = size - 1; i >= 0; --i) {
            b.put(pos + i, (byte) value);
            value >>>= 8;
        }
    }

    /** Rewrites the track header's duration in place (movie timescale units). */
    static void setTrackDuration(byte[] file, int trackIndex, long duration) {
        Box tkhd = child(file, tracks(file).get(trackIndex), "tkhd", 0);
        ByteBuffer b = ByteBuffer.wrap(file);
        int version = b.get(tkhd.payload()) & 0xFF;
        if (version == 1) {
            b.putLong(tkhd.payload() + 4 + 8 + 8 + 4 + 4, duration);
        } else {
            b.putInt(tkhd.payload() + 4 + 4 + 4 + 4 + 4, (int) duration);
        }
    }

    static long trackDuration(byte[] file, int trackIndex) {
        Box tkhd = child(file, tracks(file).get(trackIndex), "tkhd", 0);
        ByteBuffer b = ByteBuffer.wrap(file);
        int version = b.get(tkhd.payload()) & 0xFF;
        return version == 1 ? b.getLong(tkhd.payload() + 28) : b.getInt(tkhd.payload()
                + 20) & 0xFFFFFFFFL;
    }

    /** Overwrites the clean-aperture box's width numerator in place. */
    static void setCleanApertureWidth(byte[] file, int widthNumerator) {
        Box ipco = child(file, child(file, top(file, "meta"), "iprp", 4), "ipco", 0);
        Box clap = child(file, ipco, "clap", 0);
        ByteBuffer.wrap(file).putInt(clap.payload(), widthNumerator);
    }
}
