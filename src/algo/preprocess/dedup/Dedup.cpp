#include "algo/preprocess/dedup/Dedup.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <exception>
#include <future>
#include <stdexcept>

#include "base/CreatedFiles.h"
#include "base/OptionNumbers.h"
#include "base/ProfileStat.h"
#include "base/RunInputFiles.h"
#include "base/thread_coop.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/genome/Interval.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VcfFile.h"

namespace {
// Steps held back at most: enough windows for every thread of a large run,
// few enough that the held reads stay a small share of memory.
constexpr int MAX_HELD_STEPS = 16;
constexpr int MIN_WALKERS_TO_HOLD = 4;

int32_t read_group_of(const Read* read) {
    const ReadGroup* group = static_cast<const BAMRead*>(read)->read_group;
    if (!group) throw std::logic_error("Dedup: a read without read group");
    return group->index;
}
}  // namespace

Dedup::Dedup(ShardContext* ctx, int argc, char** argv) : ReadWriter(ctx, argv[0]) {
    record_command_line(argc, argv);
    params_.clip = 1;
    const int first = parse_options(argc, argv);
    const int positional = argc - first;
    if (positional < 1) throw std::invalid_argument(name + ": missing output file");
    if (!merge_mode_ && positional > 1) throw std::invalid_argument(name + ": extra argument after output");
    output_path_ = output_argument(argv[first]);
    modes |= 1 << MODE_SHARDED | 1 << MODE_NON_TRAVERSAL;

    if (ctx->mode != MODE_NON_TRAVERSAL) {
        if (merge_mode_) throw std::invalid_argument("Dedup: --merge must not have input reference or bam files");
        if (!ctx->cache) throw std::invalid_argument(name + ": missing bam input");
        if (score_info_files_.empty()) throw std::invalid_argument("Dedup: missing score_info file");
        prepare_marking();
    } else if (merge_mode_) {
        metrics_path_ = output_path_;
        output_path_.clear();
        if (positional < 2) throw std::invalid_argument("Dedup: no partial files for merge");
        loadPartialMetrics(positional - 1, argv + first + 1);
    }
}

Dedup::~Dedup() = default;

// The options of the group; returns the index of the first positional
// argument. An option getopt does not know, or one without its argument, is
// passed over after getopt's own message.
int Dedup::parse_options(int argc, char** argv) {
    enum {
        BAM_COMPRESSION = 1, OUTPUT_FORMAT, CRAM_OPTIONS, CLIP, FUN, MERGE, METRICS, PIX_DIST, PAIR_START_DIST_THR,
        READAHEAD, READBEHIND, OPTICAL_HISTOGRAM, RMDUP, SCORE_INFO, SCORE_INFO_FORMAT
    };
    static const struct option options[] = {
        {"bam_compression", required_argument, nullptr, BAM_COMPRESSION},
        {"output_format", required_argument, nullptr, OUTPUT_FORMAT},
        {"cram_options", required_argument, nullptr, CRAM_OPTIONS},
        {"clip", required_argument, nullptr, CLIP},
        {"fun", required_argument, nullptr, FUN},
        {"merge", no_argument, nullptr, MERGE},
        {"metrics", required_argument, nullptr, METRICS},
        {"optical_dup_pix_dist", required_argument, nullptr, PIX_DIST},
        {"pair_start_dist_thr", required_argument, nullptr, PAIR_START_DIST_THR},
        {"readahead", required_argument, nullptr, READAHEAD},
        {"readbehind", required_argument, nullptr, READBEHIND},
        {"optical_dup_histogram", no_argument, nullptr, OPTICAL_HISTOGRAM},
        {"rmdup", no_argument, nullptr, RMDUP},
        {"score_info", required_argument, nullptr, SCORE_INFO},
        {"score_info_format", required_argument, nullptr, SCORE_INFO_FORMAT},
        {nullptr, 0, nullptr, 0},
    };
    for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (c) {
            case BAM_COMPRESSION: bam_compression_ = option_int(name, "bam_compression", optarg); break;
            case OUTPUT_FORMAT: output_format_ = optarg; break;
            case CRAM_OPTIONS: cram_options_ = optarg; break;
            case CLIP: params_.clip = option_int(name, "clip", optarg); break;
            case FUN:
                if (strcmp(optarg, "dedup") != 0)
                    throw std::invalid_argument(std::string("Dedup: unknown function ") + optarg);
                break;
            case MERGE: merge_mode_ = true; break;
            case METRICS: metrics_path_ = optarg; break;
            case PIX_DIST: pixel_distance_ = option_int(name, "optical_dup_pix_dist", optarg); break;
            case PAIR_START_DIST_THR: params_.pair_start_dist_thr = option_int(name, "pair_start_dist_thr", optarg); break;
            case READAHEAD: params_.readahead = option_int(name, "readahead", optarg); break;
            case READBEHIND: params_.readbehind = option_int(name, "readbehind", optarg); break;
            case OPTICAL_HISTOGRAM: optical_histogram_ = true; break;
            case RMDUP: remove_duplicates_ = true; break;
            case SCORE_INFO: score_info_files_.push_back(optarg); break;
            case SCORE_INFO_FORMAT:
                if (strcmp(optarg, "table") != 0 && strcmp(optarg, "vcf") != 0)
                    throw std::invalid_argument(name + ": unknown score info format. 'table' or 'vcf' only");
                score_info_format_ = optarg;
                break;
            default: break;
        }
    }
    check_output_format();
    return optind;
}

void Dedup::prepare_marking() {
    if (params_.readahead <= 0) params_.readahead = 600;
    if (params_.readbehind <= 0)
        params_.readbehind = params_.readahead > INT32_MAX / 2 ? INT32_MAX : 2 * params_.readahead;
    if (score_info_format_.empty()) detect_score_info_format();
    if (score_info_format_ == "table") {
        params_.format = ScoreInfoFormat::Table;
        table_lookup_ = std::make_unique<MateInfoByMap>(&score_info_files_, ctx->cache->header.contigs.size());
        table_lookup_->load();
    } else {
        params_.format = ScoreInfoFormat::Vcf;
        for (const std::string& path : score_info_files_) vcf_readers_.push_back(std::make_unique<VCFCache>(path.c_str()));
    }
    if (metrics_path_.empty()) pixel_distance_ = -1;
    build_libraries();
}

// The first file decides. A file that cannot be opened is refused by name
// first: taken for a table, it differed from a VCF beside it.
void Dedup::detect_score_info_format() {
    for (const std::string& path : score_info_files_) {
        FILE* probe = std::fopen(path.c_str(), "rb");
        if (!probe) throw_score_info_unopened(path);
        std::fclose(probe);  // read-only: nothing can be lost on close
        const char* format = isVcfFile(path.c_str()) ? "vcf" : "table";
        if (score_info_format_.empty())
            score_info_format_ = format;
        else if (score_info_format_ != format)
            throw std::invalid_argument("Dedup: score info files " + score_info_files_.front() + " and " + path +
                                        " are in different format");
    }
}

// Libraries by LB in order of first appearance among the read groups; a read
// group without LB belongs to the library with the empty name.
void Dedup::build_libraries() {
    const std::vector<ReadGroup>& groups = ctx->cache->header.read_groups;
    library_of_group_.assign(groups.size(), 0);
    for (size_t i = 0; i < groups.size(); ++i) {
        const std::string library = groups[i].library ? groups[i].library : "";
        auto [at, added] = library_index_.emplace(library, int32_t(library_names_.size()));
        if (added) library_names_.push_back(library);
        library_of_group_[i] = at->second;
    }
    counters_.assign(library_names_.size(), LibraryCounters());
    histograms_.assign(library_names_.size(), fresh_histogram());
}

void Dedup::loadPartialMetrics(int count, char** paths) {
    for (int i = 0; i < count; ++i) {
        partial_files_.push_back(paths[i]);
        loadPartialMetricsFile(paths[i], counters_, library_names_);
    }
}

void Dedup::list_files(RunInputFiles& files) const {
    ReadWriter::list_files(files);
    files.add_output(metrics_path_, name + " --metrics");
    for (const std::string& path : partial_files_) files.add_input(path);
    for (const std::string& path : score_info_files_) {
        if (params_.format == ScoreInfoFormat::Vcf)
            files.add_indexed_vcf_input(path);
        else
            files.add_input(path);
    }
}

std::unique_ptr<Algo::Engine> Dedup::create_engine(ShardContext* ctx, int) {
    return std::make_unique<Engine>(ctx, this);
}

void Dedup::merge(const ShardPiece* piece, std::unique_ptr<Algo::Result> result) {
    if (!library_names_.empty()) {
        auto* counted = dynamic_cast<Result*>(result.get());
        if (!counted) throw std::logic_error(name + ": unexpected piece result");
        foreign_records_ += counted->foreign_records;
        for (size_t i = 0; i < counted->counters.size() && i < counters_.size(); ++i) {
            counters_[i] += counted->counters[i];
            histograms_[i] += counted->histograms[i];
        }
    }
    ReadWriter::merge(piece, std::move(result));
}

void Dedup::report_libraries() const {
    for (size_t i = 0; i < counters_.size(); ++i) {
        fprintf(stderr, "library %s:\n", i < library_names_.size() ? library_names_[i].c_str() : "");
        const LibraryCounters& c = counters_[i];
        for (int k = 0; k < LibraryCounters::COUNT; ++k)
            if (c.has(LibraryCounters::Counter(k)))
                fprintf(stderr, "%s %ld\n", LibraryCounters::names[k], long(c.values[size_t(k)]));
        if (histograms_.empty()) continue;
        const Histogram& h = histograms_[i];
        long long clusters = 0;
        for (int32_t n : h.counts) clusters += n;
        fprintf(stderr, "optical dup clusters %lld, maxdup %ld, total optical dup pairs %ld\n", clusters,
                long(h.counts.size()), long(c.get(LibraryCounters::OPTICAL_DUP)));
        if (!optical_histogram_) continue;
        fputs("optical duplicates histogram:\n", stderr);
        for (size_t j = 0; j < h.counts.size(); ++j)
            fprintf(stderr, "%f %d\n", double(j) * h.binsize + h.min, h.counts[j]);
    }
}

// Lookups miss for many reasons in a sound run: a mate without a possible
// duplicate gets no record, and a mate outside a cut of the genome was
// never scored. But every record of a file made from the input names a read
// of the input, where it starts; in a cut, a record whose read was cut out
// lies where the input has no reads at all. So when no lookup found its
// mate and some record lies where the input's reads start without naming
// one of them, the file holds other reads (another sample's, or this one's
// before it was changed): every pair with a distant mate would be marked as
// a lone end, silently.
void Dedup::check_mates_found() {
    if (ctx->mode == MODE_NON_TRAVERSAL) return;  // the counters are other runs'
    uint64_t found = 0, missed = 0;
    for (const LibraryCounters& c : counters_) {
        found += c.get(LibraryCounters::IN_SCORE_MAP);
        missed += c.get(LibraryCounters::NOT_IN_SCORE_MAP);
    }
    if (found > 0 || foreign_records_ == 0) return;
    std::string files = score_info_files_.front();
    for (size_t i = 1; i < score_info_files_.size(); ++i)
        files += (i + 1 == score_info_files_.size() ? " and " : ", ") + score_info_files_[i];
    const bool one = score_info_files_.size() == 1;
    discard();
    throw std::runtime_error(name + ": score info " + (one ? "file " : "files ") + files + (one ? " holds" : " hold") +
                             " none of the mates of the input's reads (" + std::to_string(missed) + " looked up): " +
                             (one ? "it was" : "they were") + " made from other reads; make " + (one ? "it" : "them") +
                             " with ZuvirAdadodevu from the input of this run");
}

void Dedup::close() {
    report_libraries();
    check_mates_found();
    std::string metrics_error;
    if (!metrics_path_.empty()) {
        try {
            writeDuplicationMetrics(counters_, library_names_, metrics_path_, ctx->mode);
        } catch (const std::exception& e) {
            metrics_error = e.what();
        }
    }
    if (metrics_error.empty() || output_path_.empty()) {
        ReadWriter::close();
        if (!metrics_error.empty()) throw std::runtime_error(metrics_error);
        return;
    }
    // The reads do not depend on the metrics, and took the run's time: they
    // are completed and kept, and the message says which files are whole.
    try {
        ReadWriter::close();
    } catch (const std::exception& e) {
        throw std::runtime_error(metrics_error + "\n" + e.what());
    }
    std::vector<std::string> indexes = {output_path_ + (writes_cram() ? ".crai" : ".bai")};
    if (writes_cram()) indexes.push_back(output_path_ + ".bai");
    CreatedFiles::keep(output_path_);
    for (const std::string& index : indexes) CreatedFiles::keep(index);
    const std::string complete = output_path_ + (indexes.size() == 1 ? " and its index " + indexes[0]
                                                                     : " and its indexes " + indexes[0] + " and " + indexes[1]);
    throw std::runtime_error(metrics_error + "\n" + name + ": " + complete + " are complete; the metrics file " +
                             metrics_path_ + " was not written");
}

Dedup::Engine::Engine(ShardContext* ctx, Dedup* algo) : ReadWriter::Engine(ctx, algo) {
    counters_.assign(algo->library_names_.size(), LibraryCounters());
    histograms_.assign(algo->library_names_.size(), algo->fresh_histogram());
    for (const auto& reader : algo->vcf_readers_) vcf_readers_.push_back(std::make_unique<VCFCache>(*reader));
}

Dedup::Engine::~Engine() = default;

void Dedup::Engine::begin() {
    ReadWriter::Engine::begin();
    const DuplicateParams& params = owner().params_;
    start = minus_or_zero(ctx->piece.start, params.readbehind);
    end = plus_capped(ctx->piece.end, params.readahead);
    std::fill(counters_.begin(), counters_.end(), LibraryCounters());
    for (Histogram& h : histograms_) h.reset();
    foreign_records_ = 0;
    for (const auto& reader : vcf_readers_) reader->setContig(ctx->piece.contig);
}

// The window lags the step by the read-ahead, so that every read it decides
// has the reads up to the read-ahead after it in the list; the list also
// reaches the read-behind back. The piece's last step takes the rest of the
// piece and reads past its end.
//
// A window is decided from its own list alone, so with threads to spare the
// steps are gathered a few at a time, their windows marked side by side on
// the pool and then written in order: a deep panel has few pieces, and one
// Walker marking alone would leave the other threads idle. Holding steps
// back keeps their reads in the cache (the needed start stays at the first
// held step's fetch start); every list and window is the one the step would
// have had on its own, so the output is the same for any batch size.
void Dedup::Engine::advance_to(Locus from, Locus to) {
    const DuplicateParams& params = owner().params_;
    const size_t limit = batch_limit();
    if (limit <= 1) {
        start = minus_or_zero(to, params.readbehind);
        mark_and_write_step(from, to);
        return;
    }
    steps_.push_back(Step{from, to});
    if (to == ctx->piece.end || steps_.size() >= limit) {
        run_held_steps();
        start = minus_or_zero(to, params.readbehind);
    } else {
        start = minus_or_zero(steps_.front().from, params.readbehind);
    }
}

// As many steps as the run has Walkers (the pool's other thread, the
// Merger, is not counted). Handing windows to other threads costs the
// memory traffic of their reads: measured on a deep panel, one or two
// Walkers mark faster on their own, eight mark a fifth faster together.
size_t Dedup::Engine::batch_limit() const {
    if (!ctx->pool) return 1;
    const int walkers = ctx->pool->thread_count() - 1;
    return walkers < MIN_WALKERS_TO_HOLD ? 1 : size_t(std::min(walkers, MAX_HELD_STEPS));
}

Locus Dedup::Engine::fetch_start(const Step& step) const {
    return minus_or_zero(step.from, owner().params_.readbehind);
}

Locus Dedup::Engine::fetch_end(const Step& step) const {
    return step.to == ctx->piece.end ? plus_capped(step.to, owner().params_.readahead) : step.to;
}

MarkingWindow Dedup::Engine::window_of(const Step& step) const {
    const DuplicateParams& params = owner().params_;
    const Locus a = std::max(minus_or_zero(step.from, params.readahead), ctx->piece.start);
    const Locus b = step.to == ctx->piece.end ? step.to : minus_or_zero(step.to, params.readahead);
    return MarkingWindow{int32_t(low_bound(a)), int32_t(a), int32_t(b)};
}

// The step's list, the window it decides and, for "vcf" score info, the
// records of the list's range.
MarkingWindow Dedup::Engine::fetch_step(const Step& step, ReadList& reads, MateInfoByVcf& vcf_lookup) {
    static ProfileStat* const fetch_stat = get_profile_stat("fetch");
    reads.clear();
    {
        ScopedTimer timer(fetch_stat);
        ctx->cache->getReads(fetch_start(step), fetch_end(step), READ_MASK_KEEP_NO_BASES, reads);
    }
    if (!vcf_readers_.empty()) refill_vcf_lookup(reads, fetch_start(step), fetch_end(step), vcf_lookup);
    return window_of(step);
}

// One walk of the cache for the held steps, each step's list then cut from
// it by the cache's own rule: a read is listed when it starts before the
// fetch end and ends after the fetch start, a read covering no reference
// base counting as one base long. Nothing in between frees reads (the
// needed start stayed at the first step's fetch start), and only the last
// step can be the piece's last, whose end the whole walk shares.
void Dedup::Engine::fetch_held_steps() {
    static ProfileStat* const fetch_stat = get_profile_stat("fetch");
    const size_t count = steps_.size();
    batch_reads_.clear();
    {
        ScopedTimer timer(fetch_stat);
        ctx->cache->getReads(fetch_start(steps_.front()), fetch_end(steps_.back()), READ_MASK_KEEP_NO_BASES,
                             batch_reads_);
    }
    batch_starts_.clear();
    batch_ends_.clear();
    for (const Read* read : batch_reads_) {
        batch_starts_.push_back(read->pos);
        batch_ends_.push_back(read->end == read->pos ? read->pos + 1 : read->end);
    }
    for (size_t i = 0; i < count; ++i) {
        HeldWindow& held = *held_[i];
        const Locus begin = fetch_start(steps_[i]);
        // The list is in start order: the reads starting before the end
        // are a prefix of it.
        const size_t stop = i + 1 == count ? batch_reads_.size()
                                           : size_t(std::lower_bound(batch_starts_.begin(), batch_starts_.end(),
                                                                     fetch_end(steps_[i])) -
                                                    batch_starts_.begin());
        held.reads.clear();
        for (size_t k = 0; k < stop; ++k)
            if (batch_ends_[k] > begin) held.reads.push_back(batch_reads_[k]);
        if (!vcf_readers_.empty()) refill_vcf_lookup(held.reads, begin, fetch_end(steps_[i]), held.vcf_lookup);
        held.window = window_of(steps_[i]);
    }
}

void Dedup::Engine::mark_and_write_step(Locus from, Locus to) {
    static ProfileStat* const calc_stat = get_profile_stat("calc");
    const MarkingWindow window = fetch_step(Step{from, to}, reads_, vcf_lookup_);
    ScopedTimer timer(calc_stat);
    processWindow(Locus(window.a), Locus(window.b), reads_);
}

void Dedup::Engine::run_held_steps() {
    static ProfileStat* const calc_stat = get_profile_stat("calc");
    while (held_.size() < steps_.size()) held_.push_back(std::make_unique<HeldWindow>());
    // The cache and the score-info readers are this thread's: every list is
    // taken here, in step order, before any marking starts.
    fetch_held_steps();
    ScopedTimer timer(calc_stat);
    // A window goes to whoever claims it first, the Walker included: the
    // Walker never waits for a window nobody has started, and never runs
    // other work (such as compression) while its windows wait. A task that
    // finds its window taken touches only the shared claim.
    marking_.clear();
    for (size_t i = 1; i < steps_.size(); ++i) {
        HeldWindow* held = held_[i].get();
        auto claim = std::make_shared<std::atomic<bool>>(false);
        held->claim = claim;
        // The Walker waits for these before it can write on.
        marking_.push_back(ctx->pool->submit(
            [this, held, claim] {
                if (!claim->exchange(true)) mark_window(held->window, held->reads, held->vcf_lookup, held->marks);
            },
            thread_coop::URGENT));
    }
    std::exception_ptr error;
    for (size_t i = 0; i < steps_.size(); ++i) {
        HeldWindow& held = *held_[i];
        held.marked_here = i == 0 || !held.claim->exchange(true);
        if (!held.marked_here) continue;
        try {
            mark_window(held.window, held.reads, held.vcf_lookup, held.marks);
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    for (size_t i = 1; i < steps_.size(); ++i) {
        if (held_[i]->marked_here) continue;
        try {
            marking_[i - 1].get();
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    marking_.clear();
    const size_t count = steps_.size();
    steps_.clear();
    if (error) std::rethrow_exception(error);
    for (size_t i = 0; i < count; ++i) {
        const HeldWindow& held = *held_[i];
        add_marks(held.marks);
        write_window(held.window, held.reads, held.marks);
    }
}

// Runs on any thread: reads only the window's own list and lookup and the
// algorithm's fixed tables, and writes only into marks, whose counters and
// histograms start empty.
void Dedup::Engine::mark_window(const MarkingWindow& window, const ReadList& reads, const MateInfoByVcf& vcf_lookup,
                                WindowMarks& marks) const {
    const Dedup& algo = owner();
    marks.duplicates.clear();
    marks.read_groups.clear();
    for (const Read* read : reads) marks.read_groups.push_back(read_group_of(read));
    marks.counters.assign(counters_.size(), LibraryCounters());
    if (marks.histograms.size() != histograms_.size()) marks.histograms.assign(histograms_.size(), algo.fresh_histogram());
    for (Histogram& h : marks.histograms) h.reset();
    const MateInfoImpl* lookup = algo.table_lookup_ ? static_cast<const MateInfoImpl*>(algo.table_lookup_.get())
                                                    : static_cast<const MateInfoImpl*>(&vcf_lookup);
    const DuplicateMarker::Tables tables{&algo.params_, lookup, &algo.library_of_group_, algo.pixel_distance_};
    marks.marker.markDup(tables, window, reads, marks.read_groups, marks.duplicates, marks.counters,
                         marks.histograms);
}

// The piece's counters and histograms take a window's: sums, so the order
// windows are added in does not matter.
void Dedup::Engine::add_marks(const WindowMarks& marks) {
    foreign_records_ += marks.marker.foreign_records();
    for (size_t library = 0; library < counters_.size(); ++library) {
        counters_[library] += marks.counters[library];
        histograms_[library] += marks.histograms[library];
    }
}

// The "vcf" records sit at the position of the reads that ask for them:
// every read of the list, back to the earliest start, must find its own.
void Dedup::Engine::refill_vcf_lookup(const ReadList& reads, Locus fetch_start, Locus fetch_end,
                                      MateInfoByVcf& lookup) {
    static ProfileStat* const vcf_stat = get_profile_stat("vcfadvance");
    ScopedTimer timer(vcf_stat);
    Locus range_start = fetch_start;
    for (const Read* read : reads) range_start = std::min(range_start, read->pos);
    vcf_records_.clear();
    for (const auto& reader : vcf_readers_) {
        reader->advance(range_start, fetch_end);
        reader->fetch(range_start, fetch_end, vcf_records_);
    }
    lookup.load(vcf_records_);
}

// The first window of an interval reaches back to the end of the previous
// interval on the contig, or to the contig start, for the reads that start
// in the gap and reach in.
Locus Dedup::Engine::low_bound(Locus a) const {
    const ShardPiece& piece = ctx->piece;
    if (!piece.source || a != piece.source->begin) return a;
    if (piece.interval > 0) {
        // The run intervals are one array, in order.
        const Interval& previous = piece.source[-1];
        if (strcmp(previous.contig, piece.contig) == 0) return previous.end;
    }
    return 0;
}

void Dedup::Engine::processWindow(Locus a, Locus b, const ReadList& reads) {
    const MarkingWindow window{int32_t(low_bound(a)), int32_t(a), int32_t(b)};
    mark_window(window, reads, vcf_lookup_, marks_);
    add_marks(marks_);
    write_window(window, reads, marks_);
}

// Each read is written by the one window that owns it, flagged when it is
// a duplicate; a flag it came with stays.
void Dedup::Engine::write_window(const MarkingWindow& window, const ReadList& reads, const WindowMarks& marks) {
    static ProfileStat* const write_stat = get_profile_stat("write");
    ScopedTimer timer(write_stat);
    const Dedup& algo = owner();
    for (size_t i = 0; i < reads.size(); ++i) {
        Read* read = reads[i];
        const int32_t start = int32_t(read->pos);
        if (start < window.low || start >= window.b || read->end <= uint32_t(window.a)) continue;
        const bool duplicate = std::binary_search(marks.duplicates.begin(), marks.duplicates.end(), read);
        if (duplicate) {
            LibraryCounters& c = counters_[size_t(algo.library_of_group_[size_t(marks.read_groups[i])])];
            c.add(LibraryCounters::DUPED);
            c.add((read->flag & 0x1) && !(read->flag & 0x8) ? LibraryCounters::DUPED_PAIRED
                                                             : LibraryCounters::DUPED_UNPAIRED);
            if (read->tid >= 0 && read->mtid >= 0 && read->tid != read->mtid)
                c.add(LibraryCounters::DUPED_CHIMERIC_PAIRED);
            if (algo.remove_duplicates_) continue;
        }
        if (!duplicate) {
            write_read(read->asBam(&record_));
            continue;
        }
        read->toBam(&record_);
        record_.flag |= 0x400;
        write_read(&record_);
    }
}

void Dedup::Engine::process_no_coor() {
    static ProfileStat* const fetch_stat = get_profile_stat("fetch");
    static ProfileStat* const write_stat = get_profile_stat("write");
    reads_.clear();
    {
        ScopedTimer timer(fetch_stat);
        ctx->cache->getAllReads(READ_MASK_KEEP_NO_BASES, reads_);
    }
    ScopedTimer timer(write_stat);
    const Dedup& algo = owner();
    for (Read* read : reads_) {
        counters_[size_t(algo.library_of_group_[size_t(read_group_of(read))])].add(LibraryCounters::UNMAPPED);
        write_view(read);
    }
}

std::unique_ptr<Algo::Result> Dedup::Engine::finish_piece() {
    if (!writer_) return nullptr;
    writer_->close();
    auto result = std::make_unique<Result>();
    result->data = std::move(writer_->data);
    result->path = writer_->path;
    result->counters = counters_;
    result->histograms = histograms_;
    result->foreign_records = foreign_records_;
    return result;
}

void register_dedup() {
    static TemplateAlgoBuilder<Dedup> builder("Dedup");
}
