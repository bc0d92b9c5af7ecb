/*
 * Turns the argument words of one algorithm group into a TNsnvOptions. getopt_long matches each
 * word against kOptions, and the value it returns selects a case of set_option, which stores a
 * text, turns on a switch or reads a number through one of the range helpers. A field whose option
 * is absent keeps what the caller passed in. Bad input leaves by exception, so the struct may then
 * be partly filled. The scan lives in getopt's globals (optind, optarg, optopt), so two parses
 * must not run at the same time.
 */
#include "algo/onco/tnsnv/TNsnvOptions.h"

#include <getopt.h>

#include <cfloat>
#include <cstdint>
#include <stdexcept>

#include "base/OptionNumbers.h"
#include "base/QuietGetopt.h"
#include "base/UnknownOption.h"

namespace {
// Long options only; the values lie above every character, so that a
// missing value (getopt's '?' with the option's value in optopt) is told
// from an unknown option.
enum Option {
    // This entry must stay the lowest: the parse loop tells long options from characters by
    // comparing with it. A new entry also needs a row in kOptions and a case in set_option.
    OPT_DBSNP = 256,
    OPT_NORMAL_SAMPLE,
    OPT_TUMOR_SAMPLE,
    OPT_COSMIC,
    OPT_PON,
    OPT_CALL_STATS_OUT,
    OPT_STDCOV_OUT,
    OPT_Q20COV_OUT,
    OPT_POWER_OUT,
    OPT_TUMOR_DEPTH_OUT,
    OPT_NORMAL_DEPTH_OUT,
    OPT_DETECT_PON,
    OPT_PON_SAMPLE,
    OPT_OUT_ONLY_PASS,
    OPT_MIN_INIT_TUMOR_LOD,
    OPT_MIN_TUMOR_LOD,
    OPT_CONTAMINATION_FRAC,
    OPT_MIN_CELL_MUTATION_FRAC,
    OPT_MIN_NORMAL_LOD,
    OPT_MIN_STRAND_BIAS_LOD,
    OPT_MIN_STRAND_BIAS_POWER,
    OPT_MIN_DBSNP_NORMAL_LOD,
    OPT_MIN_NORMAL_ALLELE_FRAC,
    OPT_MIN_TUMOR_ALLELE_FRAC,
    OPT_MIN_BASE_QUAL,
    OPT_MAX_INDEL,
    OPT_MAX_READ_CLIP_FRAC,
    OPT_MAX_MAPQ0_FRAC,
    OPT_MIN_PIR_MEDIAN,
    OPT_MIN_PIR_MAD,
    OPT_MAX_ALT_MAPQ,
    OPT_MAX_NORMAL_ALT_CNT,
    OPT_MAX_NORMAL_ALT_QSUM,
    OPT_MAX_NORMAL_ALT_FRAC,
    OPT_POWER_ALLELE_FRAC,
    OPT_OUT_ALL_LOCUS,
    OPT_OUT_ALL_ALLELE,
    OPT_VERBOSE_WIGGLE_FILE,
};

// The null flag pointer makes getopt_long return the row's last column. Unique prefixes match too:
// --dbs is taken as --dbsnp, while --min_tumor fits two rows and is refused. The null row at the
// end stops both getopt and option_of.
const struct option kOptions[] = {
    {"dbsnp", required_argument, nullptr, OPT_DBSNP},
    {"normal_sample", required_argument, nullptr, OPT_NORMAL_SAMPLE},
    {"tumor_sample", required_argument, nullptr, OPT_TUMOR_SAMPLE},
    {"cosmic", required_argument, nullptr, OPT_COSMIC},
    {"pon", required_argument, nullptr, OPT_PON},
    {"call_stats_out", required_argument, nullptr, OPT_CALL_STATS_OUT},
    {"stdcov_out", required_argument, nullptr, OPT_STDCOV_OUT},
    {"q20cov_out", required_argument, nullptr, OPT_Q20COV_OUT},
    {"power_out", required_argument, nullptr, OPT_POWER_OUT},
    {"tumor_depth_out", required_argument, nullptr, OPT_TUMOR_DEPTH_OUT},
    {"normal_depth_out", required_argument, nullptr, OPT_NORMAL_DEPTH_OUT},
    {"detect_pon", no_argument, nullptr, OPT_DETECT_PON},
    {"pon_sample", required_argument, nullptr, OPT_PON_SAMPLE},
    {"out_only_pass", no_argument, nullptr, OPT_OUT_ONLY_PASS},
    {"min_init_tumor_lod", required_argument, nullptr, OPT_MIN_INIT_TUMOR_LOD},
    {"min_tumor_lod", required_argument, nullptr, OPT_MIN_TUMOR_LOD},
    {"contamination_frac", required_argument, nullptr, OPT_CONTAMINATION_FRAC},
    {"min_cell_mutation_frac", required_argument, nullptr, OPT_MIN_CELL_MUTATION_FRAC},
    {"min_normal_lod", required_argument, nullptr, OPT_MIN_NORMAL_LOD},
    {"min_strand_bias_lod", required_argument, nullptr, OPT_MIN_STRAND_BIAS_LOD},
    {"min_strand_bias_power", required_argument, nullptr, OPT_MIN_STRAND_BIAS_POWER},
    {"min_dbsnp_normal_lod", required_argument, nullptr, OPT_MIN_DBSNP_NORMAL_LOD},
    {"min_normal_allele_frac", required_argument, nullptr, OPT_MIN_NORMAL_ALLELE_FRAC},
    {"min_tumor_allele_frac", required_argument, nullptr, OPT_MIN_TUMOR_ALLELE_FRAC},
    {"min_base_qual", required_argument, nullptr, OPT_MIN_BASE_QUAL},
    {"max_indel", required_argument, nullptr, OPT_MAX_INDEL},
    {"max_read_clip_frac", required_argument, nullptr, OPT_MAX_READ_CLIP_FRAC},
    {"max_mapq0_frac", required_argument, nullptr, OPT_MAX_MAPQ0_FRAC},
    {"min_pir_median", required_argument, nullptr, OPT_MIN_PIR_MEDIAN},
    {"min_pir_mad", required_argument, nullptr, OPT_MIN_PIR_MAD},
    {"max_alt_mapq", required_argument, nullptr, OPT_MAX_ALT_MAPQ},
    {"max_normal_alt_cnt", required_argument, nullptr, OPT_MAX_NORMAL_ALT_CNT},
    {"max_normal_alt_qsum", required_argument, nullptr, OPT_MAX_NORMAL_ALT_QSUM},
    {"max_normal_alt_frac", required_argument, nullptr, OPT_MAX_NORMAL_ALT_FRAC},
    {"power_allele_frac", required_argument, nullptr, OPT_POWER_ALLELE_FRAC},
    {"out_all_locus", no_argument, nullptr, OPT_OUT_ALL_LOCUS},
    {"out_all_allele", no_argument, nullptr, OPT_OUT_ALL_ALLELE},
    {"verbose_wiggle_file", no_argument, nullptr, OPT_VERBOSE_WIGGLE_FILE},
    {nullptr, 0, nullptr, 0},
};

// A linear search that ends at the row without a name; null means that no row carries the value.
const struct option* option_of(int value) {
    for (const struct option* entry = kOptions; entry->name; ++entry)
        if (entry->val == value) return entry;
    return nullptr;
}

// The "?" keeps a value without a row from putting a null pointer into a message.
const char* option_name(int value) {
    const struct option* entry = option_of(value);
    return entry ? entry->name : "?";
}

// The ranges of the options' numbers: a single-precision threshold must
// stay finite once narrowed.
double fraction(const std::string& name, int option, const char* text) {
    return option_double(name, option_name(option), text, 0, 1);
}
// The bounds are tested as double, before the cast: 1e39 is refused here, where narrowing it first
// would have given infinity.
float finite_float(const std::string& name, int option, const char* text) {
    return float(option_double(name, option_name(option), text, -FLT_MAX, FLT_MAX));
}
double finite_double(const std::string& name, int option, const char* text) {
    return option_double(name, option_name(option), text, -DBL_MAX, DBL_MAX);
}
// The upper bound is what lets the result fit the 32-bit fields.
int32_t count(const std::string& name, int option, const char* text) {
    return option_int(name, option_name(option), text, 0, INT32_MAX);
}
// The range is that of one byte, so the uint8_t cast for max_alt_mapq loses nothing.
int32_t quality(const std::string& name, int option, const char* text) {
    return option_int(name, option_name(option), text, 0, 255);
}

// text is null for the options without an argument, so their cases must not read it. When an
// option is repeated the last one wins, except for cosmic and pon, which collect every value.
void set_option(const std::string& name, int option, const char* text, TNsnvOptions& o) {
    switch (option) {
        case OPT_DBSNP: o.dbsnp = text; break;
        case OPT_NORMAL_SAMPLE: o.normal_sample = text; break;
        // Both options write the same field, so the later one on the command line decides the
        // name.
        case OPT_TUMOR_SAMPLE:
        case OPT_PON_SAMPLE: o.tumor_sample = text; break;
        case OPT_COSMIC: o.cosmic.push_back(text); break;
        case OPT_PON: o.pon.push_back(text); break;
        // Index 1 is left out of these cases because the VCF comes as a positional argument. The
        // vector must already have its seven entries, as the indexing does not grow it.
        case OPT_CALL_STATS_OUT: o.outputs[0] = text; break;
        case OPT_STDCOV_OUT: o.outputs[2] = text; break;
        case OPT_Q20COV_OUT: o.outputs[3] = text; break;
        case OPT_POWER_OUT: o.outputs[4] = text; break;
        case OPT_TUMOR_DEPTH_OUT: o.outputs[5] = text; break;
        case OPT_NORMAL_DEPTH_OUT: o.outputs[6] = text; break;
        case OPT_DETECT_PON: o.detect_pon = true; break;
        case OPT_OUT_ONLY_PASS: o.out_only_pass = true; break;
        case OPT_OUT_ALL_LOCUS: o.out_all_locus = true; break;
        case OPT_OUT_ALL_ALLELE: o.out_all_allele = true; break;
        case OPT_VERBOSE_WIGGLE_FILE: o.verbose_wiggle_file = true; break;
        case OPT_MIN_INIT_TUMOR_LOD: o.min_init_tumor_lod = finite_float(name, option, text); break;
        case OPT_MIN_TUMOR_LOD: o.min_tumor_lod = finite_float(name, option, text); break;
        // The double fields keep the number as typed: 2.2 stays the double 2.2, whereas the
        // default is 2.2f widened, about 2.20000005. For the float fields a typed number and its
        // default narrow to the same value.
        case OPT_MIN_NORMAL_LOD: o.min_normal_lod = finite_double(name, option, text); break;
        case OPT_MIN_STRAND_BIAS_LOD: o.min_strand_bias_lod = finite_float(name, option, text); break;
        case OPT_MIN_DBSNP_NORMAL_LOD: o.min_dbsnp_normal_lod = finite_float(name, option, text); break;
        case OPT_MIN_PIR_MEDIAN: o.min_pir_median = finite_double(name, option, text); break;
        case OPT_MIN_PIR_MAD: o.min_pir_mad = finite_double(name, option, text); break;
        case OPT_CONTAMINATION_FRAC: o.contamination_frac = float(fraction(name, option, text)); break;
        case OPT_MIN_CELL_MUTATION_FRAC: o.min_cell_mutation_frac = float(fraction(name, option, text)); break;
        case OPT_MIN_STRAND_BIAS_POWER: o.min_strand_bias_power = float(fraction(name, option, text)); break;
        case OPT_MIN_NORMAL_ALLELE_FRAC: o.min_normal_allele_frac = float(fraction(name, option, text)); break;
        case OPT_MIN_TUMOR_ALLELE_FRAC: o.min_tumor_allele_frac = float(fraction(name, option, text)); break;
        case OPT_MAX_READ_CLIP_FRAC: o.max_read_clip_frac = float(fraction(name, option, text)); break;
        case OPT_MAX_MAPQ0_FRAC: o.max_mapq0_frac = float(fraction(name, option, text)); break;
        case OPT_MAX_NORMAL_ALT_FRAC: o.max_normal_alt_frac = fraction(name, option, text); break;
        case OPT_POWER_ALLELE_FRAC: o.power_allele_frac = fraction(name, option, text); break;
        case OPT_MIN_BASE_QUAL: o.min_base_qual = quality(name, option, text); break;
        case OPT_MAX_ALT_MAPQ: o.max_alt_mapq = uint8_t(quality(name, option, text)); break;
        case OPT_MAX_INDEL: o.max_indel = count(name, option, text); break;
        case OPT_MAX_NORMAL_ALT_CNT: o.max_normal_alt_cnt = count(name, option, text); break;
        case OPT_MAX_NORMAL_ALT_QSUM: o.max_normal_alt_qsum = count(name, option, text); break;
        // Reached when a row of kOptions has no case above, which is a programming error and
        // therefore no std::invalid_argument.
        default: throw std::logic_error(name + ": option without a handler");
    }
}
}  // namespace

int parse_tnsnv_options(const std::string& name, int argc, char** argv, TNsnvOptions& options) {
    const QuietGetopt quiet;
    optind = 0;  // glibc restarts its scanner fully only from 0
    // The short options take a value but none is handled: "-d x" is refused
    // as a whole instead of leaving x as the output.
    for (int c; (c = getopt_long(argc, argv, "d:c:p:", kOptions, nullptr)) != -1;) {
        // Must come before the error tests below: a value this high is a matched long option whose
        // argument, if it takes one, is in optarg.
        if (c >= OPT_DBSNP) {
            set_option(name, c, optarg, options);
            continue;
        }
        // glibc reports two errors this way, with the option's own value in optopt: a required
        // value that is absent, and a value attached to a switch, as in --detect_pon=1.
        if (c == '?' && optopt >= OPT_DBSNP) {
            const struct option* entry = option_of(optopt);
            // A switch cannot lack a value, so for it the error can only be the attached one.
            if (entry && entry->has_arg == no_argument)
                throw std::invalid_argument(name + ": option --" + entry->name + " takes no value");
            throw std::invalid_argument(name + ": missing value of --" + option_name(optopt));
        }
        // Left for this line are unknown names, ambiguous prefixes and the short options. "-d"
        // without a value also ends here, since its optopt is the character d, below OPT_DBSNP.
        throw unknown_option(name, c, argc, argv, "", kOptions);  // no short option is known
    }
    return optind;
}
