#!/usr/bin/env python3
"""The call-stats columns TNsnv should write at one position, computed from
the SAM text of the reads and the reference alone.

The pileup rules (short-fragment clip, noisy tumor reads, mates counted
once), the per-read mixture LOD, the diploid models, the contaminant test,
the normal genotype, the strand powers, the read-position medians and the
failure reasons are written out here from the caller's documented arithmetic,
not from its code. Reads may hold M and S operations only (so no gap
events), a read group t1 is the tumor, n1 the normal; the panel of normals
and the modes that keep more than the selected call are left out.

Usage: tnsnv_call_oracle.py SAM FASTA CONTIG:POS [TNsnv options...]
Prints "column<TAB>value" per column of the selected call, or the single
line "call<TAB>none" when the position gets no call.
"""
import gzip
import math
import re
import struct
import sys

ACGT = "ACGT"
GENOTYPES = ["AA", "AC", "CC", "AG", "CG", "GG", "AT", "CT", "GT", "TT"]
REASONS = ["fstar_tumor_lod", "nearby_gap_events", "possible_contamination", "germline_risk", "normal_lod",
           "alt_allele_in_normal", "clustered_read_position", "strand_artifact", "poor_mapping_region_mapq0",
           "poor_mapping_region_alternate_allele_mapq", "seen_in_panel_of_normals", "triallelic_site"]


def f32(x):
    """The value as the caller keeps its single-precision options."""
    return struct.unpack("f", struct.pack("f", x))[0]


def gt_index(a, b):
    j, k = min(a, b), max(a, b)
    return k * (k + 1) // 2 + j


def log10_sum(a, b):
    high, low = max(a, b), min(a, b)
    if high == -math.inf:
        return high
    return high + math.log10(1 + 10 ** (low - high))


# ---- options ----

def parse_options(args):
    o = {"min_base_qual": 5, "min_tumor_allele_frac": f32(0.005), "min_init_tumor_lod": f32(4.0),
         "contamination_frac": f32(0.02), "min_cell_mutation_frac": 0.0, "max_indel": 3,
         "min_tumor_lod": f32(6.3), "min_normal_allele_frac": 0.0, "min_dbsnp_normal_lod": f32(5.5),
         "min_normal_lod": f32(2.2), "min_pir_median": 10.0, "min_pir_mad": 3.0, "max_read_clip_frac": f32(0.3),
         "max_mapq0_frac": f32(0.5), "min_strand_bias_lod": f32(2.0), "min_strand_bias_power": f32(0.9),
         "power_allele_frac": f32(0.3), "max_normal_alt_cnt": 2, "max_normal_alt_frac": 0.03,
         "max_normal_alt_qsum": 20, "max_alt_mapq": 20, "normal_sample": "", "dbsnp": None, "cosmic": []}
    doubles = {"min_pir_median", "min_pir_mad", "max_normal_alt_frac"}
    ints = {"min_base_qual", "max_indel", "max_normal_alt_cnt", "max_normal_alt_qsum", "max_alt_mapq"}
    i = 0
    while i < len(args):
        name = args[i][2:]
        if name == "out_only_pass":
            i += 1
            continue
        if name in ("detect_pon", "out_all_locus", "out_all_allele", "pon"):
            sys.exit("oracle: no " + name + " here")
        value = args[i + 1]
        i += 2
        if name == "cosmic":
            o["cosmic"].append(value)
        elif name in ints:
            o[name] = int(value)
        elif name in doubles:
            o[name] = float(value)
        elif name in ("normal_sample", "tumor_sample", "dbsnp"):
            o[name] = value
        else:
            o[name] = f32(float(value))
    o["max_alt_mapq"] &= 0xFF
    o["contaminant"] = f32(max(o["min_cell_mutation_frac"], o["contamination_frac"]))
    o["error"] = f32(0.001)
    return o


def known_positions(path, contig):
    found = set()
    if path:
        for line in gzip.open(path, "rt"):
            f = line.split("\t")
            if not line.startswith("#") and f[0] == contig:
                found.add(int(f[1]) - 1)
    return found


# ---- reads and the pileup ----

class Read:
    def __init__(self, line):
        f = line.rstrip("\n").split("\t")
        self.name, self.flag, self.contig, self.pos = f[0], int(f[1]), f[2], int(f[3]) - 1
        self.mapq, self.cigar, self.mpos, self.tlen = int(f[4]), f[5], int(f[7]) - 1, int(f[8])
        self.seq = "" if f[9] == "*" else f[9]
        self.qual = [ord(c) - 33 for c in f[10]] if f[10] != "*" else [255] * len(self.seq)
        self.tags = f[11:]
        self.group = next(t[5:] for t in self.tags if t.startswith("RG:Z:"))
        self.ops = [(int(n), op) for n, op in re.findall(r"([0-9]+)([MIDNSHP=X])", self.cigar)]
        if any(op not in "MS" for _, op in self.ops):
            sys.exit("oracle: only M and S operations: " + self.name)
        self.end = self.pos + sum(n for n, op in self.ops if op == "M")

    def aligned(self):
        """(reference position, read offset) of every aligned base."""
        ref, offset = self.pos, 0
        for n, op in self.ops:
            if op == "M":
                for i in range(n):
                    yield ref + i, offset + i
                ref += n
            offset += n

    def walked(self):
        """The reference range left by the short-fragment clip."""
        start, end, t = self.pos, self.end, self.tlen
        if t == 0 or t > 100 or (self.flag & 0xD) != 0x1 or bool(self.flag & 0x10) == bool(self.flag & 0x20):
            return start, end
        if self.flag & 0x10:
            if end > self.mpos + 1:
                start = max(start, self.mpos)
        elif self.pos <= self.mpos + t:
            end = min(end, self.pos + abs(t) + 1)
        return start, end

    def noisy(self, ref, o):
        if "XT:A:M" in self.tags or not self.seq:
            return True
        total = sum(n for n, _ in self.ops)
        clipped = sum(n for n, op in self.ops if op == "S")
        if total > 0 and f32(clipped / total) >= o["max_read_clip_frac"]:
            return True
        return sum(self.qual[i] for p, i in self.aligned() if self.seq[i] != ref[p]) > 100


def pileup(reads, p, ref, tumor, o):
    """The elements at 0-based p: dicts of base, quality, flags and read."""
    elements = []
    for read in reads:
        start, end = read.walked()
        if not start <= p < end:
            continue
        for q_pos, offset in read.aligned():
            if q_pos != p or read.seq[offset] not in ACGT:
                continue
            q = read.qual[offset]
            elements.append({"read": read, "base": ACGT.index(read.seq[offset]), "q": q,
                             "bq": q >= o["min_base_qual"], "mapped": read.mapq > 0,
                             "clean": not (tumor and read.noisy(ref, o)),
                             "forward": not read.flag & 0x10, "kept": True})
    return elements


def drop_mates(elements, r, disagreeing_both):
    seen = {}
    for i, e in enumerate(elements):
        name = e["read"].name
        if name not in seen:
            seen[name] = i
            continue
        earlier = elements[seen[name]]
        if e["base"] == earlier["base"]:
            if e["q"] > earlier["q"]:
                earlier["kept"] = False
                seen[name] = i
            else:
                e["kept"] = False
        elif disagreeing_both:
            earlier["kept"] = e["kept"] = False
            del seen[name]
        elif e["base"] == r:
            e["kept"] = False
        else:
            earlier["kept"] = False
            seen[name] = i


def quality_filtered(e):
    return e["kept"] and e["bq"]


def final(e):
    return quality_filtered(e) and e["mapped"]


def t2(e):
    return final(e) and e["clean"]


def strand(e, forward):
    return e["bq"] and e["mapped"] and e["clean"] and e["forward"] == forward


# ---- likelihoods ----

def mixture_lod(elements, r, a, f):
    """The tumor LOD at allele fraction f against fraction 0."""
    lod = 0.0
    for e in elements:
        b, q = e["base"], e["q"]
        if q == 0 or b not in (r, a):
            continue
        err = 10 ** (-q / 10)
        if b == r:
            lod += math.log10(f * err / 3 + (1 - f) * (1 - err)) - math.log10(1 - err)
        else:
            lod += math.log10(f * (1 - err) + (1 - f) * err / 3) - math.log10(err / 3)
    return lod


def diploid_update(L, x, r, b, q):
    """One read under the diploid model whose heterozygous genotypes with the
    reference hold the other allele in a fraction x of the reads."""
    if q == 0:
        p_obs = [1.0] * 4
    else:
        err = 10 ** (-q / 10)
        p_obs = [1 - err if b == t else err / 3 for t in range(4)]
    for k in range(4):
        for j in range(k + 1):
            g = gt_index(j, k)
            if j != k and r == j:
                w1, w2 = 1 - x, x
            elif j != k and r == k:
                w1, w2 = x, 1 - x
            else:
                w1 = w2 = 0.5
            L[g] += math.log10(w1 * p_obs[j] + w2 * p_obs[k])


# ---- powers ----

def binom(n, k, p):
    if k < 0 or k > n:
        return 0.0
    return math.comb(n, k) * p ** k * (1 - p) ** (n - k)


def min_alt_count(n, e, c, T):
    if n <= 0:
        return -1, 0.0

    def lod(i):
        g = i / n
        h = min(c, g)
        return ((n - i) * math.log10(e * g + (1 - e) * (1 - g)) + i * math.log10((1 - e) * g + (1 - g) * e)
                - ((n - i) * math.log10(e * h + (1 - e) * (1 - h)) + i * math.log10((1 - h) * e + h * (1 - e))))

    for i in range(n + 1):
        if lod(i) >= T:
            return i, (1 - (T - lod(i - 1)) / (lod(i) - lod(i - 1)) if i > 0 else 0.0)
    return -1, 0.0


def detection_power(n, k, frac, p):
    if k < 0:
        return 0.0
    power = sum(binom(n, j, p) for j in range(k, n + 1))
    return power + (binom(n, k - 1, p) * frac if k > 0 else 0.0)


def tumor_power(n, o):
    k, frac = min_alt_count(n, o["error"], o["contaminant"], o["min_tumor_lod"])
    af, e = o["power_allele_frac"], o["error"]
    return detection_power(n, k, frac, (1 - e) * af + (1 - af) * e)


def strand_power(n, x, o):
    e = o["error"]
    k, frac = min_alt_count(n, e, 0.0, o["min_strand_bias_lod"])
    return detection_power(n, k, frac, (1 - e) * x + (1 - x) * e)


def normal_power(n, e, T):
    def lod(k):
        return k * math.log10(1 - e) + (n - k) * math.log10(e) - n * math.log10(0.5)

    k = next((k for k in range(n + 1) if lod(k) >= T), None)
    if k is None:
        return 0.0
    power = sum(binom(n, n - j, e) for j in range(k, n + 1))
    if k != 0:
        power += binom(n, n + 1 - k, e) * (1 - (T - lod(k - 1)) / (lod(k) - lod(k - 1)))
    return power


# ---- the judgement ----

def median_and_mad(values):
    if not values:
        return -1.0, -1.0

    def middle(v):
        v = sorted(v)
        n = len(v)
        return float(v[n // 2]) if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2

    median = middle(values)
    return median, middle([abs(v - median) for v in values])


def judge_alt(k, r, p, tumor, normal, site, o):
    """The columns of alternate k, or None when it drops out."""
    fin = [e for e in tumor if final(e)]
    a_r = sum(e["base"] == r for e in fin)
    a_k = sum(e["base"] == k for e in fin)
    if a_r + a_k == 0:
        return None
    f = a_k / (a_k + a_r)
    if f < o["min_tumor_allele_frac"] or mixture_lod(fin, r, k, f) < o["min_init_tumor_lod"]:
        return None
    if not any(quality_filtered(e) and e["mapped"] and e["q"] > 13 and e["base"] == k for e in tumor):
        return None
    c = {"alt_allele": ACGT[k]}

    # The contaminant's share: the first keep alternate reads by quality.
    keep = int(len(fin) * o["contaminant"])
    x = f if o["contaminant"] > f else o["contaminant"]
    L = [0.0] * 10
    seen = 0
    for e in sorted(fin, key=lambda e: (-e["q"], e["base"], -e["read"].mapq)):
        b = e["base"]
        if b == k:
            seen += 1
            if seen > keep:
                b = r
        diploid_update(L, x, r, b, e["q"])
    contaminant_lod = L[gt_index(r, k)] - L[gt_index(r, r)]

    qf_normal = [e for e in normal if quality_filtered(e)]
    n_alt = sum(e["base"] == k for e in qf_normal)
    n_ref = sum(e["base"] == r for e in qf_normal)
    n_alt_sum = sum(e["q"] for e in qf_normal if e["base"] == k)
    n_ref_sum = sum(e["q"] for e in qf_normal if e["base"] == r)
    normal_f = max(o["min_normal_allele_frac"], n_alt / (n_alt + n_ref) if n_alt else 0.0)
    L = [0.0] * 10
    for e in qf_normal:
        diploid_update(L, 0.5, r, e["base"], e["q"])
    best_value, best = -math.inf, 0
    for g in range(10):
        if L[g] >= best_value - 1e-8:
            best = g
        best_value = max(best_value, L[g])
    init_n_lod = L[gt_index(r, r)] - log10_sum(L[gt_index(r, k)], L[gt_index(k, k)])

    t2s = [e for e in tumor if t2(e)]
    if not t2s:
        return None
    L = [0.0] * 10
    for e in t2s:
        diploid_update(L, 0.5, r, e["base"], e["q"])
    init_t_lod = log10_sum(L[gt_index(r, k)], L[gt_index(k, k)]) - L[gt_index(r, r)]
    t_alt = [e for e in t2s if e["base"] == k]
    t_ref = [e for e in t2s if e["base"] == r]
    tumor_f = len(t_alt) / (len(t_alt) + len(t_ref)) if t_alt or t_ref else 0.0
    fwd = [e for e in tumor if strand(e, True)]
    rev = [e for e in tumor if strand(e, False)]
    counts = {}
    for name, group in (("fwd", fwd), ("rev", rev)):
        counts[name + "_ref"] = sum(e["base"] == r for e in group)
        counts[name + "_alt"] = sum(e["base"] == k for e in group)
    fwd_f = counts["fwd_alt"] / (counts["fwd_alt"] + counts["fwd_ref"]) if counts["fwd_alt"] >= 1 else 0.0
    rev_f = counts["rev_alt"] / (counts["rev_alt"] + counts["rev_ref"]) if counts["rev_alt"] >= 1 else 0.0
    t_lod = mixture_lod(t2s, r, k, tumor_f)
    lod_fwd = mixture_lod(fwd, r, k, fwd_f)
    lod_rev = mixture_lod(rev, r, k, rev_f)
    # The reverse reads could show an artifact of the forward strand, and
    # the other way round.
    power_positive = strand_power(len(rev), tumor_f, o)
    power_negative = strand_power(len(fwd), tumor_f, o)
    fpir = [p - e["read"].pos for e in t_alt]
    rpir = [e["read"].end - p - 1 for e in t_alt]
    fpir_median, fpir_mad = median_and_mad(fpir)
    rpir_median, rpir_mad = median_and_mad(rpir)
    t_alt_max_mapq = max((e["read"].mapq for e in t_alt), default=0)

    with_normal = bool(o["normal_sample"])
    germline = site["dbsnp"] and not site["cosmic"]
    fail = set()
    if t_lod < o["min_tumor_lod"]:
        fail.add(0)
    if site["del"] >= o["max_indel"] or site["ins"] >= o["max_indel"]:
        fail.add(1)
    if o["contaminant"] > 0 and t_lod <= max(0.0, contaminant_lod) + o["min_tumor_lod"]:
        fail.add(2)
    if with_normal and germline and init_n_lod < o["min_dbsnp_normal_lod"]:
        fail.add(3)
    if with_normal and init_n_lod < o["min_normal_lod"]:
        fail.add(4)
    if (n_alt >= o["max_normal_alt_cnt"] or normal_f >= o["max_normal_alt_frac"]) \
            and n_alt_sum > o["max_normal_alt_qsum"]:
        fail.add(5)
    for median, mad in ((fpir_median, fpir_mad), (rpir_median, rpir_mad)):
        if median >= 0 and median <= o["min_pir_median"] and mad <= o["min_pir_mad"]:
            fail.add(6)
    if t_alt_max_mapq < o["max_alt_mapq"]:
        fail.add(9)
    if (power_negative >= o["min_strand_bias_power"] and lod_fwd < o["min_strand_bias_lod"]) or \
            (power_positive >= o["min_strand_bias_power"] and lod_rev < o["min_strand_bias_lod"]):
        fail.add(7)
    if site["total"] > 0 and f32(site["q0"] / site["total"]) >= o["max_mapq0_frac"]:
        fail.add(8)
    c.update({
        "init_t_lod": init_t_lod, "t_lod_fstar": t_lod, "t_lod_fstar_forward": lod_fwd,
        "t_lod_fstar_reverse": lod_rev, "tumor_f": tumor_f, "contaminant_lod": contaminant_lod,
        "t_ref_count": len(t_ref), "t_alt_count": len(t_alt), "t_ref_sum": sum(e["q"] for e in t_ref),
        "t_alt_sum": sum(e["q"] for e in t_alt), "t_ref_max_mapq": max((e["read"].mapq for e in t_ref), default=0),
        "t_alt_max_mapq": t_alt_max_mapq, "normal_best_gt": GENOTYPES[best], "init_n_lod": init_n_lod,
        "normal_f": normal_f, "n_ref_count": n_ref, "n_alt_count": n_alt, "n_ref_sum": n_ref_sum,
        "n_alt_sum": n_alt_sum, "power_to_detect_positive_strand_artifact": power_positive,
        "power_to_detect_negative_strand_artifact": power_negative,
        "strand_bias_counts": "(%d,%d,%d,%d)" % (counts["fwd_ref"], counts["rev_ref"], counts["fwd_alt"],
                                                 counts["rev_alt"]),
        "tumor_alt_fpir_median": fpir_median, "tumor_alt_fpir_mad": fpir_mad,
        "tumor_alt_rpir_median": rpir_median, "tumor_alt_rpir_mad": rpir_mad,
    })
    c["failures"] = fail
    return c


def main():
    sam, fasta, where = sys.argv[1:4]
    o = parse_options(sys.argv[4:])
    contig, position = where.split(":")
    p = int(position) - 1
    ref = {}
    name = None
    for line in open(fasta):
        line = line.strip()
        if line.startswith(">"):
            name = line[1:].split()[0]
            ref[name] = []
        else:
            ref[name].append(line)
    ref = "".join(ref[contig])
    reads = [Read(line) for line in open(sam) if not line.startswith("@")]
    reads = [x for x in reads if x.contig == contig and not x.flag & 0x704]
    r = ACGT.index(ref[p])
    tumor = pileup([x for x in reads if x.group == "t1"], p, ref, True, o)
    normal = pileup([x for x in reads if x.group == "n1"], p, ref, False, o)
    drop_mates(tumor, r, True)
    drop_mates(normal, r, False)
    site = {"dbsnp": p in known_positions(o["dbsnp"], contig),
            "cosmic": any(p in known_positions(path, contig) for path in o["cosmic"]),
            "total": sum(quality_filtered(e) for e in tumor + normal),
            "q0": sum(quality_filtered(e) and not e["mapped"] for e in tumor + normal),
            "ins": 0, "del": 0}
    calls = [c for c in (judge_alt(k, r, p, tumor, normal, site, o) for k in range(4) if k != r) if c]
    if not calls:
        print("call\tnone")
        return
    selected = None
    for c in calls:
        if selected is None or c["init_t_lod"] >= selected["init_t_lod"]:
            selected = c
    if sum(c["t_lod_fstar"] >= o["min_tumor_lod"] for c in calls) > 1:
        selected["failures"].add(11)

    tumor_count = sum(final(e) for e in tumor)
    normal_count = sum(final(e) for e in normal)
    germline = site["dbsnp"] and not site["cosmic"]
    e = o["error"]
    selected["tumor_power"] = tumor_power(tumor_count, o)
    selected["normal_power_nsp"] = normal_power(normal_count, e, o["min_normal_lod"])
    selected["normal_power_wsp"] = normal_power(normal_count, e, o["min_dbsnp_normal_lod"])
    selected["normal_power"] = selected["normal_power_wsp" if germline else "normal_power_nsp"]
    with_normal = bool(o["normal_sample"])
    selected["power"] = selected["tumor_power"] * (selected["normal_power"] if with_normal else 1)
    covered = tumor_count > 13 and (not with_normal or normal_count >= (19 if germline else 8))
    selected["covered"] = "COVERED" if covered else "UNCOVERED"
    selected["total_reads"] = site["total"]
    selected["map_Q0_reads"] = site["q0"]
    selected["t_q20_count"] = sum(final(e) and e["q"] > 19 for e in tumor)
    selected["n_q20_count"] = sum(final(e) and e["q"] > 19 for e in normal)
    failures = selected.pop("failures")
    selected["failure_reasons"] = ",".join(REASONS[b] for b in sorted(failures))
    selected["judgement"] = "REJECT" if failures else "KEEP"
    for column, value in selected.items():
        if isinstance(value, float):
            value = "n/a" if column.startswith("tumor_alt_") and value < 0 and \
                selected[column.replace("_mad", "_median")] < 0 else "%.6f" % value
        print("%s\t%s" % (column, value))


if __name__ == "__main__":
    main()
