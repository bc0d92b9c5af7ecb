/*
 * Checks the option parser of TNsnv and its reader of the panel-of-normals column on damaged text.
 * The input becomes an argument list, and options that were taken must lie inside their ranges; a
 * refusal must be a std::invalid_argument that names the algorithm. The column target only
 * requires that the count is read or refused.
 */
#include "fuzz/TNsnvTargets.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/onco/tnsnv/TNsnvCallOutput.h"
#include "algo/onco/tnsnv/TNsnvOptions.h"

namespace {
// NaN fails both comparisons, so it is reported as out of range.
bool fraction(double value) { return value >= 0 && value <= 1; }

void check_ranges(const TNsnvOptions& o) {
    const double fractions[] = {o.min_tumor_allele_frac,  o.contamination_frac, o.min_cell_mutation_frac,
                                o.min_normal_allele_frac, o.max_read_clip_frac, o.max_mapq0_frac,
                                o.min_strand_bias_power,  o.power_allele_frac,  o.max_normal_alt_frac};
    for (double value : fractions)
        if (!fraction(value)) throw FuzzContractBroken{"a fraction out of [0, 1] was taken: " + std::to_string(value)};
    const double thresholds[] = {o.min_init_tumor_lod, o.min_tumor_lod, o.min_dbsnp_normal_lod, o.min_normal_lod,
                                 o.min_strand_bias_lod, o.min_pir_median, o.min_pir_mad};
    // Thresholds may be negative or large; just NaN and the infinities are findings.
    for (double value : thresholds)
        if (!std::isfinite(value)) throw FuzzContractBroken{"a threshold that is not finite was taken"};
    if (o.min_base_qual < 0 || o.min_base_qual > 255) throw FuzzContractBroken{"min_base_qual out of range taken"};
    if (o.max_indel < 0 || o.max_normal_alt_cnt < 0 || o.max_normal_alt_qsum < 0)
        throw FuzzContractBroken{"a negative count was taken"};
}
}  // namespace

void run_tnsnv_options_target(ByteView input, FuzzContext& context) {
    std::vector<std::string> words = option_words(input, "TNsnv");
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must stay unchanged while argv is in use.
    // The null pointer added below ends the list as in main and is not counted.
    for (std::string& text : words) argv.push_back(text.data());
    argv.push_back(nullptr);
    TNsnvOptions options;
    int first = 0;
    const bool taken = context.attempt([&] {
        try {
            first = parse_tnsnv_options("TNsnv", int(words.size()), argv.data(), options);
        } catch (const std::invalid_argument& e) {
            // Looks at the refusal before attempt does: without the 7 characters of "TNsnv: " it
            // becomes a finding, otherwise it is thrown on as an ordinary refusal.
            if (strncmp(e.what(), "TNsnv: ", 7) != 0)
                throw FuzzContractBroken{std::string("a refusal without the algorithm's name: ") + e.what()};
            throw;
        } catch (const std::exception& e) {
            throw FuzzContractBroken{std::string("a refusal of another kind: ") + e.what()};
        }
    });
    if (!taken) return;
    // first may equal the number of words, which means that no positional follows.
    if (first < 1 || first > int(words.size())) throw FuzzContractBroken{"the first positional lies outside the group"};
    check_ranges(options);
}

void run_tnsnv_pon_info_target(ByteView input, FuzzContext& context) {
    // The column ends at its first NUL, as the VCF reader cuts it; a copy of
    // exactly that length lets the sanitizers see a read past it.
    const size_t length = strnlen(reinterpret_cast<const char*>(input.data()), input.size());
    std::vector<char> info(input.data(), input.data() + length);
    info.push_back('\0');
    context.attempt([&] { (void)observed_in_normals_count(info.data()); });
}
