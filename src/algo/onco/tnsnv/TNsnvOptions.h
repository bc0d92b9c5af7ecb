#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The settings of one TNsnv group, as its options leave them. Names follow
// the options; fields without an option are fixed.
struct TNsnvOptions {
    bool detect_pon = false;
    bool out_only_pass = false;
    bool count_mapq0_normal_reads = true;
    bool out_all_locus = false;
    bool out_all_allele = false;
    bool verbose_wiggle_file = false;
    uint8_t max_alt_mapq = 20;
    int32_t min_base_qual = 5;
    // A tumor alternate read counts as present only with a base quality
    // above this.
    int32_t alt_presence_qual = 13;
    float min_tumor_allele_frac = 0.005f;
    float min_init_tumor_lod = 4.0f;
    float contamination_frac = 0.02f;
    float min_cell_mutation_frac = 0;
    // A tumor read whose mismatching bases' qualities sum above this is noisy.
    int32_t noisy_mismatch_qual_sum = 100;
    int32_t max_indel = 3;
    float min_tumor_lod = 6.3f;
    float min_normal_allele_frac = 0;
    float min_dbsnp_normal_lod = 5.5f;
    double min_normal_lod = double(2.2f);
    double min_pir_median = 10;
    double min_pir_mad = 3;
    float max_read_clip_frac = 0.3f;
    float max_mapq0_frac = 0.5f;
    float min_strand_bias_lod = 2.0f;
    float min_strand_bias_power = 0.9f;
    double error_rate = double(0.001f);
    double power_allele_frac = double(0.3f);
    int32_t max_normal_alt_cnt = 2;
    double max_normal_alt_frac = 0.03;
    int32_t max_normal_alt_qsum = 20;
    int32_t power_table_size = 1024;
    // max(min_cell_mutation_frac, contamination_frac), set after parsing.
    double contaminant_frac = 0;

    std::string tumor_sample;
    std::string normal_sample;
    std::string dbsnp;
    std::vector<std::string> cosmic;  // in command-line order
    std::vector<std::string> pon;
    // The outputs by index (TNsnv::OutputIndex); empty: not written. The VCF
    // (index 1) is the group's positional argument.
    std::vector<std::string> outputs = std::vector<std::string>(7);
};

// Parses the options of a TNsnv group (argv[0] is the algorithm name) and
// returns the index of the first argument after them. Numbers are read
// whole (base/OptionNumbers.h) and must lie in range: qualities 0 to 255,
// fractions and powers 0 to 1, counts 0 or more, LOD thresholds and
// read-position bounds finite. Throws std::invalid_argument "<name>:
// <complaint>" naming the option.
int parse_tnsnv_options(const std::string& name, int argc, char** argv, TNsnvOptions& options);
