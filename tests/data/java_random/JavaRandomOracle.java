// Prints sequences of java.util.Random for the generator tests of the
// variant recalibration (make.sh writes them to expected.txt). Every
// sequence starts from a generator made with new Random(seed) and then
// stepped 801 times, as a run's generator is. Doubles are printed as the
// hexadecimal bit patterns of their IEEE values, so that a comparison is
// bit for bit.
import java.util.Random;

public class JavaRandomOracle {
    static final int WARM_UP = 801;
    static final int COUNT = 24;
    static final int DIGEST_COUNT = 1000000;

    static Random warmed(long seed) {
        Random r = new Random(seed);
        for (int i = 0; i < WARM_UP; i++) r.nextInt();
        return r;
    }

    static String bits(double d) {
        return String.format("%016x", Double.doubleToRawLongBits(d));
    }

    public static void main(String[] args) {
        long[] seeds = {47382911L, 0L, 1L, -1L, 0x5DEECE66DL, Long.MAX_VALUE, Long.MIN_VALUE, 123456789012345L,
                        -2147483648L};
        StringBuilder out = new StringBuilder();
        for (long seed : seeds) {
            Random r = warmed(seed);
            out.append(seed).append(" nextDouble");
            for (int i = 0; i < COUNT; i++) out.append(' ').append(bits(r.nextDouble()));
            out.append('\n');

            r = warmed(seed);
            out.append(seed).append(" nextBoolean");
            for (int i = 0; i < COUNT; i++) out.append(' ').append(r.nextBoolean() ? 1 : 0);
            out.append('\n');

            r = warmed(seed);
            out.append(seed).append(" nextGaussian");
            for (int i = 0; i < COUNT; i++) out.append(' ').append(bits(r.nextGaussian()));
            out.append('\n');

            r = warmed(seed);
            out.append(seed).append(" nextInt");
            for (int i = 0; i < COUNT; i++) out.append(' ').append(r.nextInt());
            out.append('\n');

            // Calls of every kind interleaved: a cached deviate survives
            // other draws in between, and is dropped by nothing but its use.
            r = warmed(seed);
            out.append(seed).append(" mixed");
            String pattern = "GDGBIGGDIBGGGD";
            for (int i = 0; i < pattern.length(); i++) {
                char c = pattern.charAt(i);
                out.append(' ').append(c).append(':');
                if (c == 'G') out.append(bits(r.nextGaussian()));
                else if (c == 'D') out.append(bits(r.nextDouble()));
                else if (c == 'B') out.append(r.nextBoolean() ? 1 : 0);
                else out.append(r.nextInt());
            }
            out.append('\n');

            // Not warmed: a generator seeded for a chunk takes no warm-up steps.
            r = new Random(seed);
            out.append(seed).append(" unwarmedDouble");
            for (int i = 0; i < 4; i++) out.append(' ').append(bits(r.nextDouble()));
            out.append('\n');

            // Every bit of a long run of deviates, folded FNV-1a style over
            // the 64-bit patterns: one logarithm rounded otherwise than
            // Java's anywhere in it changes the digest.
            r = warmed(seed);
            long digest = 0xcbf29ce484222325L;
            for (int i = 0; i < DIGEST_COUNT; i++) {
                digest ^= Double.doubleToRawLongBits(r.nextGaussian());
                digest *= 0x100000001b3L;
            }
            out.append(seed).append(" gaussianDigest ").append(DIGEST_COUNT).append(' ')
               .append(String.format("%016x", digest)).append('\n');

            // The shuffle of a list of ten: for i = 1 .. n - 1, exchange i
            // with (int) (nextDouble * (i + 1)) % (i + 1).
            r = warmed(seed);
            int[] list = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
            for (int i = 1; i < list.length; i++) {
                int bound = i + 1;
                int j = ((int) (r.nextDouble() * bound)) % bound;
                int t = list[i];
                list[i] = list[j];
                list[j] = t;
            }
            out.append(seed).append(" shuffle10");
            for (int v : list) out.append(' ').append(v);
            out.append(" next ").append(bits(r.nextDouble())).append('\n');
        }
        System.out.print(out);
    }
}
