/*
 * Holds the table of fuzz targets and the shared machinery that runs them. A case's bytes come
 * from damage_for, and run_fuzz_case passes them to the target's function. That function can place
 * files in the scratch folder through FuzzContext and wrap its steps in attempt, which turns
 * ordinary exceptions into a count of refusals. Whatever escapes the target is turned into the
 * text of a finding.
 */
#include "fuzz/FuzzTarget.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>

#include "fuzz/BamTargets.h"
#include "fuzz/CallerTargets.h"
#include "fuzz/CoverageTargets.h"
#include "fuzz/CramTargets.h"
#include "fuzz/EvaluatorTargets.h"
#include "fuzz/OptionTargets.h"
#include "fuzz/RecalTargets.h"
#include "fuzz/ScoreInfoTargets.h"
#include "fuzz/TNsnvTargets.h"
#include "fuzz/VAredodurevaTargets.h"
#include "fuzz/VarCalTargets.h"
#include "fuzz/VcfTargets.h"

// The fourth value of a row is the field finder and the fifth the damager, so a row with only a
// damager needs nullptr before it. Each corpus needs at least one fixture, because the driver
// falls back on its first one. The table is built on the first call and lives until the program
// ends, which keeps pointers from find_fuzz_target valid.
const std::vector<FuzzTarget>& fuzz_targets() {
    // Small fixtures only: every case copies and reads its input whole.
    static const std::vector<FuzzTarget> targets = {
        {"bgzf", {"records.bam", "sparse.bam"}, run_bgzf_target},
        {"bam", {"records.bam", "borders.bam", "sparse.bam"}, run_bam_target, bam_fields},
        {"bai", {"borders.bam.bai", "sparse.bam.bai"}, run_bai_target, bai_fields},
        {"cram", {"small.cram"}, run_cram_target},
        {"crai", {"small.cram.crai", "cram30.cram.crai"}, run_crai_target},
        {"crai_lines", {"small.cram.crai", "cram30.cram.crai"}, run_crai_lines_target, nullptr, damage_crai_lines},
        {"cram_containers", {"small.cram", "cram21.cram"}, run_cram_containers_target, nullptr,
         damage_cram_containers},
        {"tbi", {"long_records.vcf.gz.tbi"}, run_region_index_target},
        {"idx", {"cache_records.vcf.idx"}, run_region_index_target},
        {"vcf", {"cache_records.vcf"}, run_vcf_cache_target},
        {"score_info", {"score_info.tab"}, run_score_info_table_target, score_info_table_fields},
        {"partial_metrics", {"dedup_partial_metrics.txt"}, run_partial_metrics_target},
        {"gene_list", {"coverage_genes.txt"}, run_gene_list_target},
        {"cram_options", {"cram_options.txt"}, run_cram_options_target},
        {"dbgloc", {"dbgloc.txt"}, run_dbgloc_target},
        {"gq_bands", {"gq_bands.txt"}, run_gq_bands_target},
        {"option_numbers", {"option_numbers.txt"}, run_option_numbers_target},
        {"gvcf_samples", {"ridororid_A.g.vcf", "ridororid_bad.g.vcf"}, run_gvcf_samples_target},
        {"gvcf_header", {"ridororid_A.g.vcf", "ridororid_bad.g.vcf"}, run_gvcf_header_target},
        {"tnsnv_options", {"tnsnv_options.txt"}, run_tnsnv_options_target},
        {"tnsnv_pon_info", {"tnsnv_pon_info.txt"}, run_tnsnv_pon_info_target},
        {"varedodureva_options", {"varedodureva_options.txt"}, run_varedodureva_options_target},
        {"gvcf_join", {"border_part_b.g.vcf"}, run_gvcf_join_target},
        {"recal_table", {"recal_table.txt"}, run_recal_table_target},
        {"recal_part", {"recal_part.bin"}, run_recal_part_target, recal_part_fields},
        {"varcal_records", {"varcal_records.vcf"}, run_varcal_records_target},
        {"varcal_resource_param", {"varcal_resource_params.txt"}, run_varcal_resource_param_target},
        {"varcal_tranches", {"varcal.tranches"}, run_varcal_tranches_target},
        {"apply_recal_records", {"applyvarcal_recal.vcf"}, run_apply_recal_records_target},
        {"evaluation_records", {"varianteval_records.vcf"}, run_evaluation_records_target},
    };
    return targets;
}

const FuzzTarget* find_fuzz_target(const std::string& name) {
    for (const FuzzTarget& target : fuzz_targets())
        if (name == target.name) return &target;
    return nullptr;
}

Bytes damage_for(const FuzzTarget& target, ByteView input, Rng& rng, std::vector<std::string>* log) {
    // A damager takes precedence: when a row has one, its field finder is not used.
    return target.damager ? target.damager(input, rng, log) : damage(input, rng, target.fields, log);
}

std::string FuzzContext::write(const std::string& name, ByteView bytes) const {
    const std::string path = scratch_dir + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes the buffered bytes, so the check of the stream also catches a write that
    // fails only at this point, such as on a full disk.
    out.close();
    // Not the program's failure: the harness itself cannot go on.
    if (!out) throw FuzzContractBroken{"cannot write the scratch file " + path};
    return path;
}

std::string FuzzContext::copy_fixture(const std::string& name, const std::string& copy_name, bool once) const {
    namespace fs = std::filesystem;
    const fs::path source = fs::path(data_dir) / name;
    if (!fs::exists(source)) return {};
    const std::string target = scratch_dir + "/" + copy_name;
    // Only the name is looked at, not the content, so with once a copy_name must stand for the
    // same fixture throughout the run.
    if (once && fs::exists(target)) return target;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    return target;
}

std::vector<std::string> option_words(ByteView input, const char* name) {
    std::vector<std::string> words = {name};
    std::string word;
    // Runs one step past the end, where a made-up line feed closes the last word. With name X, the
    // input "a b" gives X, a, b even without a line feed of its own.
    for (size_t i = 0; i <= input.size(); ++i) {
        const char c = i < input.size() ? char(input[i]) : '\n';
        if (c == ' ' || c == '\n') {
            // Runs of separators add no empty words, but a word that begins with NUL is not empty
            // before the cut and is pushed as an empty string. Tabs and carriage returns stay
            // inside words.
            if (!word.empty()) words.push_back(word.substr(0, strnlen(word.c_str(), word.size())));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    return words;
}

// The handler for std::bad_alloc must come first, since that type derives from std::exception and
// would otherwise count as a refusal. FuzzContractBroken does not derive from std::exception, so
// it passes through both handlers. The result tells the target whether the step completed.
bool FuzzContext::attempt(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        ++refused;
        return false;
    }
    ++accepted;
    return true;
}

// Handlers go from the specific to the general: std::bad_alloc before its base std::exception, and
// the catch-all last. No C++ exception leaves this function by way of the target, so the driver
// can go on with the next case.
std::string run_fuzz_case(const FuzzTarget& target, ByteView input, FuzzContext& context) {
    try {
        target.run(input, context);
    } catch (const FuzzContractBroken& broken) {
        // The text must not be empty, because the driver takes an empty result as no finding.
        return broken.what;
    } catch (const std::bad_alloc&) {
        return "std::bad_alloc: a length from the input was trusted";
    } catch (const std::exception& e) {
        // attempt() takes these inside a step; one here escaped every step.
        return std::string("an exception outside every step: ") + e.what();
    } catch (...) {
        return "an exception of no standard type";
    }
    return {};
}
