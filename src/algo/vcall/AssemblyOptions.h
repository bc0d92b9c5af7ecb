#pragma once
#include <cstdint>
#include <string>
#include <type_traits>

// The options of read clipping, local assembly and read likelihoods that
// both haplotype callers take (Rozazazedu and VAredodureva), read by one
// parser, so that a value means the same in both and is refused alike:
//
//   min_base_qual, fg_min_base_qual      0..255
//   pcr_indel_model                      NONE, HOSTILE, AGGRESSIVE, CONSERVATIVE (any case)
//   assemble_mode                        0..the caller's largest mode
//   phmm_chunk_size, prune_factor,       0..2147483647 (a chunk size of 0 never cuts)
//   resample_depth, fg_min_depth,
//   fg_min_indel_support, fg_min_snp_support,
//   fg_min_scaffold_support, fg_max_haplotype
//   resample_read_len                    1..2147483647 (the depth window divides by it)
//   fg_min_indel_ratio, fg_min_snp_ratio 0..1 (a share of the reads at a position)
//   fg_extend_softclip                   any int (1 is on, anything else off)
//   fg_extend_softclip_thresh            any int (a score per clipped base)
//
// A value outside its range throws std::invalid_argument
// "<algorithm>: invalid <option> <text>"; a PCR indel model that is none
// of the four "<algorithm>: invalid PCR indel model <text>".
enum class AssemblyOption {
    NONE,
    MIN_BASE_QUAL,
    PCR_INDEL_MODEL,
    PHMM_CHUNK_SIZE,
    PRUNE_FACTOR,
    ASSEMBLE_MODE,
    RESAMPLE_DEPTH,
    RESAMPLE_READ_LEN,
    FG_MIN_BASE_QUAL,
    FG_MIN_DEPTH,
    FG_MIN_INDEL_SUPPORT,
    FG_MIN_INDEL_RATIO,
    FG_MIN_SNP_SUPPORT,
    FG_MIN_SNP_RATIO,
    FG_MIN_SCAFFOLD_SUPPORT,
    FG_MAX_HAPLOTYPE,
    FG_EXTEND_SOFTCLIP,
    FG_EXTEND_SOFTCLIP_THRESH,
};

// The shared option of a long option's name; NONE for a caller's own.
AssemblyOption assembly_option_of(const char* name);

// The value of a shared option: an integer (the PCR indel model as its
// number 0..3, fg_extend_softclip as 1 or 0) or, for the two ratios, a
// real number. maxAssembleMode is the caller's largest assemble mode.
struct AssemblyOptionValue {
    int32_t integer = 0;
    double real = 0;
};
AssemblyOptionValue read_assembly_option(const std::string& algorithm, AssemblyOption option, const char* text,
                                         int32_t maxAssembleMode);

// Sets the field of a caller's parameter record that the long option name
// sets, when it is a shared option; false (nothing set) for the caller's
// own options. The records name the fields alike, in their own widths.
template <class Param>
bool set_assembly_option(const std::string& algorithm, const char* name, const char* text, int32_t maxAssembleMode,
                         Param& param) {
    const AssemblyOption option = assembly_option_of(name);
    if (option == AssemblyOption::NONE) return false;
    const AssemblyOptionValue value = read_assembly_option(algorithm, option, text, maxAssembleMode);
    auto set = [&value](auto& field) { field = static_cast<std::remove_reference_t<decltype(field)>>(value.integer); };
    switch (option) {
        case AssemblyOption::MIN_BASE_QUAL: set(param.min_base_qual); break;
        case AssemblyOption::PCR_INDEL_MODEL: set(param.pcr_indel_model); break;
        case AssemblyOption::PHMM_CHUNK_SIZE: set(param.phmm_chunk_size); break;
        case AssemblyOption::PRUNE_FACTOR: set(param.prune_factor); break;
        case AssemblyOption::ASSEMBLE_MODE: set(param.assemble_mode); break;
        case AssemblyOption::RESAMPLE_DEPTH: set(param.resample_depth); break;
        case AssemblyOption::RESAMPLE_READ_LEN: set(param.resample_read_len); break;
        case AssemblyOption::FG_MIN_BASE_QUAL: set(param.fg.fg_min_base_qual); break;
        case AssemblyOption::FG_MIN_DEPTH: set(param.fg.fg_min_depth); break;
        case AssemblyOption::FG_MIN_INDEL_SUPPORT: set(param.fg.fg_min_indel_support); break;
        case AssemblyOption::FG_MIN_INDEL_RATIO: param.fg.fg_min_indel_ratio = value.real; break;
        case AssemblyOption::FG_MIN_SNP_SUPPORT: set(param.fg.fg_min_snp_support); break;
        case AssemblyOption::FG_MIN_SNP_RATIO: param.fg.fg_min_snp_ratio = value.real; break;
        case AssemblyOption::FG_MIN_SCAFFOLD_SUPPORT: set(param.fg.fg_min_scaffold_support); break;
        case AssemblyOption::FG_MAX_HAPLOTYPE: set(param.fg.fg_max_haplotype); break;
        case AssemblyOption::FG_EXTEND_SOFTCLIP: param.fg.fg_extend_softclip = value.integer == 1; break;
        case AssemblyOption::FG_EXTEND_SOFTCLIP_THRESH: set(param.fg.fg_extend_softclip_thresh); break;
        case AssemblyOption::NONE: break;
    }
    return true;
}
