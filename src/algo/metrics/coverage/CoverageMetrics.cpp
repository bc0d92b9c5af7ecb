/*
 * Reads the coverage options, checks the inputs and builds the tables that the engines and the
 * merging side share. Construction runs from options through the histogram to the read group
 * numbers, the entries of each partition type and, with a gene list, the gene entries; each step
 * uses what the earlier ones left. setup() then opens the main output and writes its header, and
 * create_engine makes engines that point back to this object for settings and tables. Partition
 * types are bit masks of fields, and an entry is one distinct combination of those fields' values
 * among the read groups.
 */
#include "algo/metrics/coverage/CoverageMetrics.h"

#include <getopt.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "base/OptionNumbers.h"
#include "base/QuietGetopt.h"
#include "base/RunInputFiles.h"
#include "base/UnknownOption.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/reads/ReadCache.h"

// Maps a base letter to its slot in BaseCounts. It is filled by the CoverageMetrics constructor,
// which therefore has to run before any engine counts.
uint8_t coverage_base_code[256];

namespace {
// call_once fills the table a single time, however many CoverageMetrics are made and on whichever
// threads.
void build_base_code() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Every byte starts as slot 4, N, so an unexpected letter is counted as N and the index
        // stays within the slots.
        memset(coverage_base_code, 4, sizeof coverage_base_code);
        const char* letters = "ACGTND";
        for (int i = 0; i < 6; ++i) {
            coverage_base_code[uint8_t(letters[i])] = uint8_t(i);
            // Bit 0x20 gives the lower-case letter, so g and G share slot 2.
            coverage_base_code[uint8_t(letters[i] | 0x20)] = uint8_t(i);
        }
    });
}

// The codes run from 1 to 20, clear of the -1 that ends getopt_long's scan and the '?' it returns
// for an option it does not know.
enum Option {
    OPT_MIN_MAP_QUAL = 1, OPT_MAX_MAP_QUAL, OPT_MIN_BASE_QUAL, OPT_MAX_BASE_QUAL, OPT_COUNT_TYPE, OPT_GENE_LIST,
    OPT_PRINT_BASE_COUNTS, OPT_OMIT_BASE_OUTPUT, OPT_OMIT_LOCUS_STAT, OPT_OMIT_INTERVAL_STAT, OPT_OMIT_SAMPLE_STAT,
    OPT_INCLUDE_REF_N, OPT_IGNORE_DEL_SITES, OPT_INCLUDE_DEL, OPT_PARTITION, OPT_COV_THRESH, OPT_HISTOGRAM_LOW,
    OPT_HISTOGRAM_HIGH, OPT_HISTOGRAM_BIN_COUNT, OPT_HISTOGRAM_SCALE,
};

// A null third field makes getopt_long return the fourth, the Option code. The row of zeros ends
// the table.
const struct option coverage_options[] = {
    {"min_map_qual", required_argument, nullptr, OPT_MIN_MAP_QUAL},
    {"max_map_qual", required_argument, nullptr, OPT_MAX_MAP_QUAL},
    {"min_base_qual", required_argument, nullptr, OPT_MIN_BASE_QUAL},
    {"max_base_qual", required_argument, nullptr, OPT_MAX_BASE_QUAL},
    {"count_type", required_argument, nullptr, OPT_COUNT_TYPE},
    {"gene_list", required_argument, nullptr, OPT_GENE_LIST},
    {"print_base_counts", no_argument, nullptr, OPT_PRINT_BASE_COUNTS},
    {"omit_base_output", no_argument, nullptr, OPT_OMIT_BASE_OUTPUT},
    {"omit_locus_stat", no_argument, nullptr, OPT_OMIT_LOCUS_STAT},
    {"omit_interval_stat", no_argument, nullptr, OPT_OMIT_INTERVAL_STAT},
    {"omit_sample_stat", no_argument, nullptr, OPT_OMIT_SAMPLE_STAT},
    {"include_ref_N", no_argument, nullptr, OPT_INCLUDE_REF_N},
    {"ignore_del_sites", no_argument, nullptr, OPT_IGNORE_DEL_SITES},
    {"include_del", no_argument, nullptr, OPT_INCLUDE_DEL},
    {"partition", required_argument, nullptr, OPT_PARTITION},
    {"cov_thresh", required_argument, nullptr, OPT_COV_THRESH},
    {"histogram_low", required_argument, nullptr, OPT_HISTOGRAM_LOW},
    {"histogram_high", required_argument, nullptr, OPT_HISTOGRAM_HIGH},
    {"histogram_bin_count", required_argument, nullptr, OPT_HISTOGRAM_BIN_COUNT},
    {"histogram_scale", required_argument, nullptr, OPT_HISTOGRAM_SCALE},
    {nullptr, 0, nullptr, 0},
};
}  // namespace

// The order matters: the histogram is built from parsed settings, optind is where parsing stopped,
// and the type and gene entries need the read group tables. The output file is not opened until
// setup(), so bad arguments are reported before it is touched.
CoverageMetrics::CoverageMetrics(ShardContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    build_base_code();
    parseOptions(argc, argv);
    histogram_.build(name);
    if (optind >= argc) throw std::invalid_argument(name + ": missing output file");
    if (argc - optind > 1) throw std::invalid_argument(name + ": extra argument after output");
    output_path_ = output_argument(argv[optind]);
    if (!ctx->ref) throw std::invalid_argument(name + (ctx->cache ? ": missing reference" : ": missing reference and bam input"));
    if (!ctx->cache) throw std::invalid_argument(name + ": missing bam input");
    // The defaults come in after parsing and only into empty collections, so a threshold or
    // partition from the command line replaces them instead of joining them.
    if (thresholds_.empty()) thresholds_.push_back(15);
    if (partition_types_.empty()) partition_types_.insert(PARTITION_SAMPLE);
    buildReadGroupTables();
    buildTypeEntries();
    if (gene_list_) buildGeneEntries();
}

// Repeats the conditions under which finish() and the engines write their files. A new table, or a
// changed omit option, has to be entered here as well.
void CoverageMetrics::list_files(RunInputFiles& files) const {
    files.add_input(gene_list_path_);
    files.add_output(output_path_, name + " output");
    if (!omit_base_output) files.add_part_files(output_path_, name + " output");
    std::vector<const char*> tables;
    if (!omit_sample_stat) tables.insert(tables.end(), {"summary", "statistics"});
    if (!omit_locus_stat) tables.insert(tables.end(), {"cumulative_coverage_proportions", "cumulative_coverage_counts"});
    if (!omit_interval_stat) tables.insert(tables.end(), {"interval_summary", "interval_statistics"});
    if (gene_list_) tables.push_back("gene_summary");
    for (const int32_t type : partition_types_)
        for (const char* table : tables) files.add_output(outputFileName(type, table), name + " output");
}

// The header has to be in the file before the first merge() appends a piece's rows below it.
void CoverageMetrics::setup() {
    Algo::setup();
    if (!output_.open(output_path_, "w"))
        throw std::invalid_argument(name + ": cannot open file " + output_path_ + ", " + strerror(errno));
    if (!omit_base_output) writeLocusHeader();
}

CoverageMetrics::~CoverageMetrics() = default;

// Stores each option in its member and leaves optind at the first argument that is not an option,
// where the constructor looks for the output path. Single-valued options keep the last value
// given, while partition and cov_thresh collect theirs.
void CoverageMetrics::parseOptions(int argc, char** argv) {
    const QuietGetopt quiet;
    optind = 0;  // glibc restarts its scanner fully only from 0; it then starts at 1
    for (;;) {
        const int c = getopt_long(argc, argv, "", coverage_options, nullptr);
        if (c == -1) break;
        switch (c) {
            case OPT_MIN_MAP_QUAL: min_map_qual = option_int(name, "min_map_qual", optarg); break;
            case OPT_MAX_MAP_QUAL: max_map_qual = option_int(name, "max_map_qual", optarg); break;
            case OPT_MIN_BASE_QUAL: min_base_qual = option_int(name, "min_base_qual", optarg); break;
            case OPT_MAX_BASE_QUAL: max_base_qual = option_int(name, "max_base_qual", optarg); break;
            case OPT_COUNT_TYPE: count_type = option_int(name, "count_type", optarg); break;
            case OPT_GENE_LIST:
                gene_list_ = std::make_unique<RefSeqGeneList>();
                gene_list_path_ = optarg;
                // The list is loaded while parsing, so an unreadable file stops the run before any
                // counting.
                if (!gene_list_->load(optarg)) throw std::invalid_argument(name + ": failed to load " + optarg);
                break;
            case OPT_PRINT_BASE_COUNTS: print_base_counts = true; break;
            case OPT_OMIT_BASE_OUTPUT: omit_base_output = true; break;
            case OPT_OMIT_LOCUS_STAT: omit_locus_stat = true; break;
            case OPT_OMIT_INTERVAL_STAT: omit_interval_stat = true; break;
            case OPT_OMIT_SAMPLE_STAT: omit_sample_stat = true; break;
            case OPT_INCLUDE_REF_N: include_ref_N = true; break;
            case OPT_IGNORE_DEL_SITES: ignore_del_sites = true; break;
            case OPT_INCLUDE_DEL: include_del = true; break;
            // Partition types are kept in a set, so the same combination given twice, even with
            // its fields in another order, yields one type.
            case OPT_PARTITION: partition_types_.insert(parsePartition(optarg)); break;
            case OPT_COV_THRESH: thresholds_.push_back(option_int(name, "cov_thresh", optarg)); break;
            case OPT_HISTOGRAM_LOW:
                histogram_.low = option_int(name, "histogram_low", optarg);
                // The given flags change no bin; they let the histogram's check name a setting the
                // user typed rather than a default.
                histogram_.given.low = true;
                break;
            case OPT_HISTOGRAM_HIGH:
                histogram_.high = option_int(name, "histogram_high", optarg);
                histogram_.given.high = true;
                break;
            case OPT_HISTOGRAM_BIN_COUNT:
                histogram_.bin_count = option_int(name, "histogram_bin_count", optarg);
                histogram_.given.bin_count = true;
                break;
            case OPT_HISTOGRAM_SCALE:
                histogram_.given.scale = true;
                if (strcmp(optarg, "linear") == 0)
                    histogram_.scale = CoverageHistogram::LINEAR;
                else if (strcmp(optarg, "log") == 0)
                    histogram_.scale = CoverageHistogram::LOG;
                else
                    throw std::invalid_argument(name + ": unknown histogram_scale " + optarg);
                break;
            default: throw unknown_option(name, c, argc, argv, "", coverage_options);
        }
    }
}

// Turns a comma-separated list into a mask with bit f set for field f. Fields 0 and 2 give 1 | 4 =
// 5, in either order and however often each is named.
int32_t CoverageMetrics::parsePartition(const std::string& value) const {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t comma; (comma = value.find(',', start)) != std::string::npos; start = comma + 1)
        pieces.push_back(value.substr(start, comma - start));
    // Takes the text after the last comma; a trailing comma leaves nothing there and adds no
    // field.
    if (start < value.size()) pieces.push_back(value.substr(start));
    int32_t type = 0;
    for (const std::string& piece : pieces) {
        int32_t bit = 0;
        for (int32_t f = 0; f < PARTITION_FIELDS; ++f)
            if (piece == partition_long_names[f]) bit = 1 << f;
        if (!bit) throw std::invalid_argument(name + ": unknown partition " + value);
        type |= bit;
    }
    // Read group is accepted alone: the mask must equal its single bit.
    if ((type & PARTITION_READ_GROUP) && type != PARTITION_READ_GROUP)
        throw std::invalid_argument(name + ": unsupported partition " + value +
                                    ", readdgroup cannot combine with the others");
    return type;
}

// Joins the names in field order, not in the order typed, so one mask has one name. Column
// headings and output file names both rest on it.
std::string CoverageMetrics::partitionTypeName(int32_t type) const {
    std::string text;
    for (int32_t f = 0; f < PARTITION_FIELDS; ++f) {
        if (!(type & (1 << f))) continue;
        if (!text.empty()) text += '_';
        text += partition_long_names[f];
    }
    return text;
}

// The sample's value comes first whatever the type; other fields of the type follow with their
// short name and value. A negative index, a field without a value, prints as null.
std::string CoverageMetrics::partitionEntryName(const PartitionKey& key) const {
    auto value = [&](int32_t field) -> std::string {
        const int32_t index = key.indexes.index[size_t(field)];
        return index < 0 ? "null" : names_[field][size_t(index)];
    };
    std::string text = value(FIELD_SAMPLE);
    for (int32_t f = FIELD_READ_GROUP; f < PARTITION_FIELDS; ++f) {
        if (!(key.type & (1 << f))) continue;
        text += '_';
        text += partition_short_names[f];
        text += '_';
        text += value(f);
    }
    return text;
}

std::string CoverageMetrics::outputFileName(int32_t type, const char* suffix) const {
    return output_path_ + "." + partitionTypeName(type) + "_" + suffix;
}

// Numbers each field's distinct values in order of first appearance, so that keys compare integers
// rather than strings. Samples S1, S2, S1 get 0, 1, 0. The result is stored by the group's own
// index, not by its place in the header's list.
void CoverageMetrics::buildReadGroupTables() {
    const std::vector<ReadGroup>& groups = ctx->cache->header.read_groups;
    read_group_partitions_.assign(groups.size(), PartitionIndexes());
    for (const ReadGroup& group : groups) {
        const char* values[PARTITION_FIELDS] = {group.sample, group.id, group.library, group.platform, group.center};
        PartitionIndexes& indexes = read_group_partitions_[size_t(group.index)];
        for (int32_t f = 0; f < PARTITION_FIELDS; ++f) {
            if (!values[f]) continue;
            // The dictionary's size is taken before the insertion, so a new value gets the next
            // free number, and the push_back below puts its name at that same place in names_.
            auto [slot, added] = dictionaries_[f].try_emplace(values[f], int32_t(dictionaries_[f].size()));
            if (added) names_[f].push_back(values[f]);
            indexes.index[size_t(f)] = slot->second;
        }
    }
}

// Works out, for each type, the distinct keys and the entry each read group belongs to. The map
// first gathers the keys, then numbers them in its sorted order, so two groups of one sample share
// an entry when the type is sample.
void CoverageMetrics::buildTypeEntries() {
    for (const int32_t type : partition_types_) {
        TypeEntries entries;
        entries.type = type;
        std::map<PartitionKey, int32_t> found;
        for (const PartitionIndexes& indexes : read_group_partitions_) found.try_emplace({indexes, type}, 0);
        for (auto& [key, index] : found) {
            index = int32_t(entries.keys.size());
            entries.keys.push_back(key);
        }
        // This pass follows read_group_partitions_, so entry_of is indexed by read group index, as
        // the engine's countLoci expects.
        for (const PartitionIndexes& indexes : read_group_partitions_)
            entries.entry_of.push_back(found.at({indexes, type}));
        type_entries_.push_back(std::move(entries));
    }
}

// Makes one entry more than there are genes: entry 0 takes intervals no gene matches, and gene g
// goes to g + 1, the same shift that creditGene uses.
void CoverageMetrics::buildGeneEntries() {
    const auto& genes = gene_list_->genes();
    gene_entries_.resize(genes.size() + 1);
    gene_entries_[0].name = "UNKNOWN";
    for (size_t g = 0; g < genes.size(); ++g) gene_entries_[g + 1].name = genes[g]->name.c_str();
    // Creates every type's entries up front, with the shared histogram, so a gene that no interval
    // reaches still has a full set of entries. Groups with equal keys land on the same one.
    for (GeneEntry& gene : gene_entries_)
        for (const int32_t type : partition_types_)
            for (const PartitionIndexes& indexes : read_group_partitions_)
                gene.stats.partitions[type][{indexes, type}].definition = &histogram_;
}

// Names the columns in the order writeRow fills them: averages for all types first, then the
// entries type by type, in the order of keys.
void CoverageMetrics::writeLocusHeader() {
    std::string header = "Locus\tTotal_Depth";
    for (const TypeEntries& entries : type_entries_) header += "\t" + partitionTypeName(entries.type) + "_Average_Depth";
    for (const TypeEntries& entries : type_entries_)
        for (const PartitionKey& key : entries.keys) {
            const std::string entry = partitionEntryName(key);
            header += "\t" + entry + "_Depth";
            if (print_base_counts) header += "\t" + entry + "_base_counts";
        }
    header += '\n';
    output_.write(header);
}

// The engine keeps a pointer to this object and reads its settings while counting, so the object
// must outlive its engines.
std::unique_ptr<Algo::Engine> CoverageMetrics::create_engine(ShardContext* ctx, int) {
    return std::make_unique<Engine>(ctx, this);
}

void CoverageMetrics::close() {
    // finish() closes everything on the Merger; a run that ended early only
    // releases what is left.
    interval_summaries_.clear();
    output_.close();
}

void CoverageMetrics::discard() { output_.discard(); }

// The builder is a function static, made on the first call; later calls do nothing more.
void register_coverage_metrics() {
    static TemplateAlgoBuilder<CoverageMetrics> builder("CoverageMetrics");
}
