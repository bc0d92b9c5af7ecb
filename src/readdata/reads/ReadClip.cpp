/*
 * Cuts aligned reads down to a reference window, trims their low-quality ends, and pairs up the
 * clips of mates. Two cutters walk the CIGAR to keep read offsets and reference positions in step:
 * getClip cuts to the window, while getClipAtSite also decides by the distance to a site whether
 * soft-clipped ends stay. The list functions cut the reads with getClip, sort the clips, then
 * match them by read name and mark where two mates overlap. Sorting has to come before matching,
 * because the mate pointers and the mate indexes both refer to places in the list.
 */
#include "readdata/reads/ReadClip.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "readdata/reads/ReadNameTable.h"

namespace {
bool is_aligned_op(uint32_t op) { return op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF; }

// Position of a walk over a CIGAR: the operation index, and the read offset
// and reference position where that operation starts.
struct Walk {
    uint32_t i = 0;
    int64_t f = 0;
    int64_t r = 0;
};

int64_t leading_soft_clip(const Read& read) {
    int64_t total = 0;
    for (uint32_t i = 0; i < read.n_cigar; ++i) {
        const uint32_t op = bam_cigar_op(read.cigar[i]);
        // Hard-clipped bases are not stored in the read, so they add nothing to the total, but a
        // soft clip may still follow them: 5H3S90M gives 3.
        if (op == BAM_CHARD_CLIP) continue;
        if (op != BAM_CSOFT_CLIP) break;
        total += bam_cigar_oplen(read.cigar[i]);
    }
    return total;
}

int64_t trailing_soft_clip(const Read& read) {
    int64_t total = 0;
    for (int64_t i = int64_t(read.n_cigar) - 1; i >= 0; --i) {
        const uint32_t op = bam_cigar_op(read.cigar[i]);
        if (op == BAM_CHARD_CLIP) continue;
        if (op != BAM_CSOFT_CLIP) break;
        total += bam_cigar_oplen(read.cigar[i]);
    }
    return total;
}

// Length of the insertion next to the aligned part at the read's start
// (front) or end (back), clips skipped; 0 when there is none.
int64_t edge_insertion(const Read& read, bool front) {
    for (uint32_t k = 0; k < read.n_cigar; ++k) {
        const uint32_t i = front ? k : read.n_cigar - 1 - k;
        const uint32_t op = bam_cigar_op(read.cigar[i]);
        if (op == BAM_CHARD_CLIP || op == BAM_CSOFT_CLIP) continue;
        return op == BAM_CINS ? bam_cigar_oplen(read.cigar[i]) : 0;
    }
    return 0;
}

// Read offset of reference position target, walking from the first operation
// with the reference at ref0; inside a gap, the offset after the bases before it.
int64_t read_offset_of(const Read& read, int64_t ref0, int64_t target) {
    // f counts soft clips too, so the result is an offset into the whole read: with 5S10M and ref0
    // 100, target 103 gives 8.
    int64_t x = target - ref0, f = 0;
    for (uint32_t i = 0; i < read.n_cigar; ++i) {
        const uint32_t op = bam_cigar_op(read.cigar[i]);
        const int64_t length = bam_cigar_oplen(read.cigar[i]);
        if (is_aligned_op(op)) {
            if (x < length) return f + x;
            x -= length;
            f += length;
        } else if (op == BAM_CINS || op == BAM_CSOFT_CLIP) {
            f += length;
        } else if (op == BAM_CDEL || op == BAM_CREF_SKIP) {
            if (x < length) return f;
            x -= length;
        }
    }
    return f + x;
}

// Reference position of read offset walk.f + y, continuing the walk. An
// offset right before a deletion maps to the deletion's start when
// before_deletion is set (an end), else past it (a start).
int64_t reference_of_offset(const Read& read, Walk& walk, int64_t y, bool before_deletion) {
    // y counts from walk.f, not from the read's start. The walk is left on the operation that
    // holds the offset, so a later call can go on from there, but it can't go back.
    for (; walk.i < read.n_cigar; ++walk.i) {
        const uint32_t op = bam_cigar_op(read.cigar[walk.i]);
        const int64_t length = bam_cigar_oplen(read.cigar[walk.i]);
        if (is_aligned_op(op)) {
            if (y < length) return walk.r + y;
            y -= length;
            walk.r += length;
            walk.f += length;
        } else if (op == BAM_CINS || op == BAM_CSOFT_CLIP) {
            if (y < length) return walk.r;
            y -= length;
            walk.f += length;
        } else if (op == BAM_CDEL || op == BAM_CREF_SKIP) {
            // With 10M5D10M at 100, offset 10 gives 110 here as an end; without before_deletion
            // the walk passes the gap and gives 115 as a start.
            if (op == BAM_CDEL && before_deletion && y == 0) return walk.r;
            walk.r += length;
        }
    }
    return walk.r + y;
}

bool proper_orientation(const Read& read) {
    // The mask takes a paired read (0x1) with neither itself (0x4) nor its mate (0x8) unmapped;
    // the two strand bits, 0x10 and 0x20, must then differ. The aligner's own "proper pair" bit
    // 0x2 is not consulted.
    return read.isize != 0 && (read.flag & 0xD) == 0x1 && bool(read.flag & 0x10) != bool(read.flag & 0x20);
}

int64_t read_length(const ReadClip& clip) { return int64_t(clip.end) - clip.start; }

// The clip pairs of one list, by read name: the second clip of a name meets
// the first. Returns the index of the first clip of the name, or -1.
class MateMatcher {
public:
    // Each clip is inserted at most once, so the number of clips is a large enough bound for the
    // table, which doesn't grow.
    explicit MateMatcher(size_t clips) : waiting_(clips) {}
    int meet(const char* name, int index) {
        if (int* first = waiting_.find(name)) {
            const int found = *first;
            // Removing the name closes the pair, so a third clip of the same name starts waiting
            // anew instead of joining this one.
            waiting_.erase(name);
            return found;
        }
        waiting_.insert(name, index);
        return -1;
    }

private:
    // Holds the name pointers, not copies, so the reads must outlive the matcher.
    ReadNameTable<int> waiting_;
};

bool mate_may_overlap(const ReadClip& clip) {
    return clip.read->mpos != LOCUS_MAX && int64_t(clip.read->mpos) < int64_t(clip.ref_end);
}

void fill_clips(Locus beg, Locus end, uint8_t minQual, std::span<Read* const> reads,
                std::vector<ReadClip>& clips, bool useSoftClips) {
    clips.clear();
    clips.reserve(reads.size());
    ReadClip clip;
    for (Read* read : reads)
        if (read->getClip(beg, end, minQual, &clip, useSoftClips)) clips.push_back(clip);
    std::sort(clips.begin(), clips.end(), ReadClipLess);
}
}  // namespace

// ws and we are reference positions, C and D the read offsets they fall on, s and e the quality
// limits as read offsets. At each end the deeper of the window and quality cuts wins, and the
// reference position is recomputed when quality wins, so both coordinates describe the same cut.
// *out is written only on success.
bool Read::getClip(Locus beg, Locus winEnd, uint8_t minQual, ReadClip* out, bool useSoftClips) const {
    const int64_t N = len, P = pos, E = end;
    if (N <= 0 || !qual) return false;
    // Quality trim.
    int64_t s = 0;
    while (s < N && qual[s] < minQual) ++s;
    int64_t e = N;
    while (e > 0 && qual[e - 1] < minQual) --e;
    if (s >= e) return false;

    // Spans of the read on the reference.
    int64_t base = P, as = P, ae = E, ts = E, lo = P, hi = E;
    if (useSoftClips) {
        int64_t sp = P;
        for (uint32_t i = 0; i < n_cigar; ++i) {
            const uint32_t op = bam_cigar_op(cigar[i]);
            if (op == BAM_CHARD_CLIP) continue;
            if (op != BAM_CSOFT_CLIP) break;
            const int64_t length = bam_cigar_oplen(cigar[i]);
            if (length > sp) {
                s = std::max(s, length - sp);  // bases that would lie before position 0
                sp = 0;
            } else {
                sp -= length;
            }
        }
        const int64_t lead = P - sp;
        ts = E + trailing_soft_clip(*this);
        if (e < lead) {
            // Every kept base lies in the leading soft clip.
            const int64_t k = lead - e;
            // The shift puts read offset e at P: with lead 10 and e 6, k is 4, so the base moves
            // from P - 10 to P - 6, and six bases later is P.
            sp += k;
            ts += k;
            as = P + k;
            ae = E + k;
            lo = as;
        }
        base = sp;
        hi = ae;
        // Without this orientation the span stays lo..ae, so soft-clipped positions outside the
        // aligned part are not opened to the window.
        if (proper_orientation(*this)) {
            const int64_t mate = mpos;
            if (flag & 0x10) {
                if (mate + 1 < E) {
                    lo = std::max(sp, mate);  // no earlier than the mate's start
                    hi = ts;
                }
            } else if (mate + isize >= P) {
                lo = sp;
                hi = std::min(ts, sp + std::abs(int64_t(isize)) + 1);  // within the template
            }
        }
    }

    // Window.
    int64_t ws = std::max<int64_t>(lo, beg), we = std::min<int64_t>(hi, winEnd);
    if (ws >= we) return false;

    // Read offset of ws.
    Walk walk{0, 0, as};
    int64_t C = 0;
    // Outside the aligned part, offsets and positions run one to one, counted from base in front
    // and back from ts behind. Only between as and ae is the CIGAR needed.
    if (ws <= as) {
        C = ws - base;
    } else if (ws >= ae) {
        C = N - (ts - ws);
    } else {
        int64_t x = ws - as;
        bool stopped = false;
        for (; walk.i < n_cigar && !stopped; ++walk.i) {
            const uint32_t op = bam_cigar_op(cigar[walk.i]);
            const int64_t length = bam_cigar_oplen(cigar[walk.i]);
            if (is_aligned_op(op)) {
                if (x < length) {
                    C = walk.f + x;
                    stopped = true;
                    // Leaving by break skips the loop's increment, so walk stays on this operation
                    // and the later steps can continue from it.
                    break;
                }
                x -= length;
                walk.f += length;
                walk.r += length;
            } else if (op == BAM_CINS) {
                // A window starting right at an insertion takes the inserted bases along.
                if (x == 0) {
                    C = walk.f;
                    stopped = true;
                    break;
                }
                walk.f += length;
            } else if (op == BAM_CSOFT_CLIP) {
                walk.f += length;
            } else if (op == BAM_CDEL || op == BAM_CREF_SKIP) {
                if (x < length) {
                    C = walk.f;
                    // With 10M5D10M at 100 and ws 112, the offset is 10 and ws becomes 115, the
                    // position of the base at offset 10. Inside a reference skip ws stays put.
                    if (op == BAM_CDEL) ws = walk.r + length;  // start after the deletion
                    stopped = true;
                    break;
                }
                x -= length;
                walk.r += length;
            }
        }
        if (!stopped) C = walk.f + x;
    }

    // Start offset.
    int64_t rs = C;
    // The walk stands at or before C, so s - walk.f can't be negative here.
    if (C < s) {
        rs = s;
        if (s <= as - base) {
            ws = base + s;
        } else if (s >= N - (ts - ae)) {
            ws = ts - (N - s);
        } else {
            ws = reference_of_offset(*this, walk, s - walk.f, false);
        }
    }
    // Checked again because skipping a deletion or trimming by quality may have moved ws past the
    // window's end.
    if (ws >= we) return false;

    // Read offset of we.
    int64_t D = 0;
    if (we <= as) {
        D = we - base;
    } else if (we >= ae) {
        D = N - (ts - we);
    } else {
        // Continues from where the start left the walk; z is the reference distance still to go.
        int64_t z = we - walk.r;
        bool stopped = false, in_deletion = false;
        for (; walk.i < n_cigar; ++walk.i) {
            const uint32_t op = bam_cigar_op(cigar[walk.i]);
            const int64_t length = bam_cigar_oplen(cigar[walk.i]);
            if (is_aligned_op(op)) {
                if (z < length) {
                    D = walk.f + z;
                    stopped = true;
                    break;
                }
                z -= length;
                walk.f += length;
                walk.r += length;
            } else if (op == BAM_CINS || op == BAM_CSOFT_CLIP) {
                // Inserted bases use no reference, so an insertion right at we is kept: with
                // 10M2I10M at 100 and we 110, D is 12, not 10.
                walk.f += length;
            } else if (op == BAM_CDEL || op == BAM_CREF_SKIP) {
                if (z < length) {
                    D = walk.f;
                    in_deletion = op == BAM_CDEL;
                    stopped = true;
                    break;
                }
                z -= length;
                walk.r += length;
            }
        }
        if (!stopped) {
            D = walk.f + z;
        } else if (in_deletion) {
            we = walk.r;  // end before the deletion
        } else if (we == walk.r && walk.i > 0 && bam_cigar_op(cigar[walk.i - 1]) == BAM_CDEL) {
            // The end fell on the first base after a deletion, so the gap is left out: with
            // 10M5D10M at 100, we 115 becomes 110 while D stays 10.
            we = walk.r - bam_cigar_oplen(cigar[walk.i - 1]);
        }
    }

    // End offset.
    int64_t re = D;
    if (e < D) {
        re = e;
        if (e <= as - base) {
            we = base + e;
        } else if (e >= N - (ts - ae)) {
            we = ts - (N - e);
        } else {
            // The walk only moves forward, so it restarts when e lies before the point it has
            // reached.
            if (e < walk.f) walk = Walk{0, 0, as};
            we = reference_of_offset(*this, walk, e - walk.f, true);
        }
    }
    if (rs >= re) return false;
    *out = ReadClip{};
    out->read = const_cast<Read*>(this);
    out->start = int32_t(rs);
    out->end = int32_t(re);
    out->ref_start = int32_t(ws);
    out->ref_end = int32_t(we);
    out->align_start = int32_t(as);
    out->align_end = int32_t(ae);
    return true;
}

bool Read::getClipAtSite(Locus winBeg, Locus winEnd, Locus site, int pad, uint8_t maxLowQual,
                         ReadClip* out) const {
    // Unlike getClip, the reference span written at the end is widened by the padding, so it
    // doesn't give the exact positions of the kept bases.
    const int64_t N = len, P = pos, E = end;
    if (N <= 0 || !qual) return false;
    const int64_t abs_pad = std::abs(int64_t(pad));

    // Usable read: (lo_off, lo_ref) .. (hi_off, hi_ref); g and o bound the aligned part.
    int64_t lo_ref = P - leading_soft_clip(*this), lo_off = 0;
    // Bases that would lie before position 0 are dropped: with 5S at position 3, lo_ref is -2, so
    // the usable part starts at offset 2 and position 0.
    if (lo_ref < 0) {
        lo_off = -lo_ref;
        lo_ref = 0;
    }
    int64_t hi_ref = E + trailing_soft_clip(*this), hi_off = N;
    int64_t g = P, o = E;
    if (proper_orientation(*this)) {
        const int64_t mate = mpos;
        if (flag & 0x10) {
            if (mate + 1 < E) {
                g = std::max(P, mate);
                if (g > P) {
                    lo_off += g - lo_ref;
                    lo_ref = g;
                }
            }
        } else {
            const int64_t template_end = P + std::abs(int64_t(isize)) + 1;
            if (!(mate + isize < P || E < template_end)) o = template_end;
            if (o < E) {
                hi_off = N - (hi_ref - o);
                hi_ref = o;
            }
        }
    }

    // Window end.
    const int64_t wb = winBeg, wend = winEnd;
    if (lo_ref + 1 < wend && wend < lo_ref + hi_off - lo_off) {
        const int64_t F = lo_off + wend - lo_ref;
        if (F <= lo_off + g - lo_ref) {
            hi_off = F;
            hi_ref = wend;
            o = wend;
        } else if (F > hi_off - (hi_ref - o)) {
            hi_ref -= hi_off - F;
            hi_off = F;
        } else {
            Walk from_start{0, 0, P};
            // Takes the position from F through the CIGAR, so hi_off and hi_ref name the same cut
            // even with indels before it.
            hi_ref = o = reference_of_offset(*this, from_start, F, true);
            hi_off = F;
        }
    }

    // Window start.
    int64_t a = g;
    if (lo_ref + 1 < wb && wb < hi_ref) {
        if (wb < g) {
            lo_off += wb - lo_ref;
            lo_ref = wb;
        } else {
            if (wb >= o) return false;
            lo_off = read_offset_of(*this, P, std::max(wb, P));
            lo_ref = wb;
            a = wb;
        }
    }

    // Quality trim inside the usable part; the bounds never leave the bases.
    const int64_t from = std::max<int64_t>(lo_off, 0), to = std::min(hi_off, N);
    if (from >= to) return false;
    // A base whose quality equals maxLowQual is trimmed, whereas getClip keeps one equal to
    // minQual.
    int64_t j = from;
    while (j < to && qual[j] <= maxLowQual) ++j;
    if (j == to) return false;
    int64_t k = to;
    while (k > j && qual[k - 1] <= maxLowQual) --k;
    if (k <= j) return false;

    // Reference positions m of j and w of k.
    Walk walk{0, 0, P};
    int64_t m;
    // In the leading clip only m moves and a stays at the aligned start; their gap a - m is the
    // number of clipped bases kept so far, which the site rule needs.
    if (j < lo_off + a - lo_ref) {
        m = lo_ref + j - lo_off;
    } else if (j >= hi_off - (hi_ref - o)) {
        m = hi_ref - (hi_off - j);
        a = m;
    } else {
        m = reference_of_offset(*this, walk, j, true);
        a = m;
    }
    int64_t w;
    if (j + a - m >= k) {
        w = o = m + k - j;
    } else if (k > hi_off - (hi_ref - o)) {
        w = hi_ref - (hi_off - k);
    } else {
        // Goes on from the start's walk; walk.f is not beyond j, and k is greater than j.
        w = o = reference_of_offset(*this, walk, k - walk.f, true);
    }
    if (a >= o) a = o = w;

    // Site rule.
    const int64_t at = site;
    // One aligned end close to the site keeps the clipped bases at both ends. With site 105 and
    // pad 10, an aligned start from 95 to 106 qualifies.
    if ((at - pad <= a && a <= at + 1) || (at < o && o <= at + pad + 1)) {
        a = m;
        o = w;
    } else {
        // Otherwise the clipped bases go: m 95 and a 100 move j forward by 5, and w beyond o moves
        // k back.
        j += a - m;
        k += o - w;
    }
    j = std::max<int64_t>(j, 0);
    k = std::min(k, N);
    if (j >= k) return false;

    int64_t ref_start = std::max<int64_t>(0, a - abs_pad);
    // Leading inserted bases have no reference position, so the span grows by their length: start
    // 100, padding 10 and 3I give 87.
    if (m == P) ref_start = std::max<int64_t>(0, ref_start - edge_insertion(*this, true));
    int64_t ref_end = o + abs_pad;
    if (w == E) ref_end += edge_insertion(*this, false);
    *out = ReadClip{};
    out->read = const_cast<Read*>(this);
    out->start = int32_t(j);
    out->end = int32_t(k);
    out->ref_start = int32_t(ref_start);
    out->ref_end = int32_t(ref_end);
    out->align_start = int32_t(P);
    out->align_end = int32_t(E);
    return true;
}

bool ReadClipLess(const ReadClip& p, const ReadClip& q) {
    // The unsigned comparison would put a negative start last.
    if (p.ref_start != q.ref_start) return uint32_t(p.ref_start) < uint32_t(q.ref_start);
    const Read& a = *p.read;
    const Read& b = *q.read;
    const bool reverse_a = a.flag & 0x10, reverse_b = b.flag & 0x10;
    if (reverse_a != reverse_b) return !reverse_a;
    // std::sort isn't stable, so the remaining keys settle the order of clips that share a start
    // and strand.
    if (int c = strcmp(a.name, b.name)) return c < 0;
    if (a.flag != b.flag) return a.flag < b.flag;
    if (a.mapq != b.mapq) return a.mapq < b.mapq;
    if (a.mtid != b.mtid) return a.mtid < b.mtid;
    if (a.mpos != b.mpos) return int32_t(a.mpos) < int32_t(b.mpos);
    return a.isize < b.isize;
}

bool adjustMateOverlap(ReadClip& a, ReadClip& b) {
    ReadClip* x = &a;
    ReadClip* y = &b;
    if (b.ref_start < a.ref_start) std::swap(x, y);
    // Nothing has been written at this point, so clips that don't overlap keep their mate fields.
    if (y->ref_start >= x->ref_end) return false;
    const int64_t x_len = read_length(*x), y_len = read_length(*y);
    int64_t offset;
    if (y->ref_start == x->ref_start) {
        offset = 0;
    } else if (y->ref_start <= x->align_start) {
        offset = int64_t(y->ref_start) - x->ref_start;
    } else if (y->ref_start < x->align_end) {
        // The walk counts from the read's first base, so the clip's own start is subtracted to get
        // an offset within the clip.
        offset = read_offset_of(*x->read, x->align_start, y->ref_start) - x->start;
    } else {
        // In the trailing clip the offset is counted back from the end: x_len 100, ref_end 200 and
        // a mate starting at 180 give 80.
        offset = x_len - (int64_t(x->ref_end) - y->ref_start);
    }
    // Odd clips (indels at their edges) must not point outside x.
    offset = std::clamp<int64_t>(offset, 0, x_len);
    // The overlap ends with the shorter remainder: offset 60 in 100 bases leaves 40, but a mate of
    // 30 bases gives 30. It may be 0 while the clips are still linked and true is returned.
    const int64_t length = std::max<int64_t>(0, std::min(y_len, x_len - offset));
    x->mate = y;
    x->overlap_offset = int32_t(offset);
    y->mate = x;
    y->overlap_offset = 0;
    x->overlap_len = y->overlap_len = int32_t(length);
    return true;
}

void clipReads(Locus beg, Locus end, uint8_t minQual, std::span<Read* const> reads, std::vector<ReadClip>& clips) {
    fill_clips(beg, end, minQual, reads, clips, true);
    MateMatcher mates(clips.size());
    for (size_t i = 0; i < clips.size(); ++i) {
        // A clip skipped here never enters the matcher, so a pair is linked only if both of its
        // clips pass.
        if (!mate_may_overlap(clips[i])) continue;
        const int first = mates.meet(clips[i].read->name, int(i));
        if (first >= 0) adjustMateOverlap(clips[size_t(first)], clips[i]);
    }
}

void clipReadsWithMates(Locus beg, Locus end, uint8_t minQual, std::span<Read* const> reads,
                        std::vector<ReadClip>& clips, std::vector<int>& mateIndex, bool useSoftClips) {
    fill_clips(beg, end, minQual, reads, clips, useSoftClips);
    mateIndex.assign(clips.size(), -1);
    MateMatcher mates(clips.size());
    for (size_t i = 0; i < clips.size(); ++i) {
        // Matching comes before the overlap test here, so mateIndex also links pairs that lie
        // apart.
        const int first = mates.meet(clips[i].read->name, int(i));
        if (first < 0) continue;
        mateIndex[size_t(first)] = int(i);
        mateIndex[i] = first;
        if (mate_may_overlap(clips[size_t(first)]) && mate_may_overlap(clips[i]))
            adjustMateOverlap(clips[size_t(first)], clips[i]);
    }
}
