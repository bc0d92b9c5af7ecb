/*
 * Turns the text of a shared option into a range-checked number, driven by one table of names,
 * kinds and integer limits. A caller maps the option name to its kind with assembly_option_of,
 * then hands that kind and the text to read_assembly_option, which finds the row again for its
 * name and limits. NONE means the name is not in the table; it must not be passed on, since it has
 * no row and ends in std::logic_error.
 */
#include "algo/vcall/AssemblyOptions.h"

#include <strings.h>

#include <cstring>
#include <iterator>
#include <stdexcept>

#include "base/OptionNumbers.h"

namespace {
struct SharedOption {
    const char* name;
    AssemblyOption option;
    // Not read for every row: the two ratios are held to 0..1 by the parser, the PCR indel model
    // is matched by name, and the upper limit of assemble_mode comes from the caller.
    int32_t low, high;  // of the integers
};

// Counts and sizes are never negative: a negative count would be taken
// without a word and change what is assembled or called.
const SharedOption kSharedOptions[] = {
    {"min_base_qual", AssemblyOption::MIN_BASE_QUAL, 0, 255},
    {"pcr_indel_model", AssemblyOption::PCR_INDEL_MODEL, 0, 3},
    {"phmm_chunk_size", AssemblyOption::PHMM_CHUNK_SIZE, 0, INT32_MAX},
    {"prune_factor", AssemblyOption::PRUNE_FACTOR, 0, INT32_MAX},
    {"assemble_mode", AssemblyOption::ASSEMBLE_MODE, 0, INT32_MAX},
    {"resample_depth", AssemblyOption::RESAMPLE_DEPTH, 0, INT32_MAX},
    {"resample_read_len", AssemblyOption::RESAMPLE_READ_LEN, 1, INT32_MAX},
    {"fg_min_base_qual", AssemblyOption::FG_MIN_BASE_QUAL, 0, 255},
    {"fg_min_depth", AssemblyOption::FG_MIN_DEPTH, 0, INT32_MAX},
    {"fg_min_indel_support", AssemblyOption::FG_MIN_INDEL_SUPPORT, 0, INT32_MAX},
    {"fg_min_indel_ratio", AssemblyOption::FG_MIN_INDEL_RATIO, 0, 0},
    {"fg_min_snp_support", AssemblyOption::FG_MIN_SNP_SUPPORT, 0, INT32_MAX},
    {"fg_min_snp_ratio", AssemblyOption::FG_MIN_SNP_RATIO, 0, 0},
    {"fg_min_scaffold_support", AssemblyOption::FG_MIN_SCAFFOLD_SUPPORT, 0, INT32_MAX},
    {"fg_max_haplotype", AssemblyOption::FG_MAX_HAPLOTYPE, 0, INT32_MAX},
    {"fg_extend_softclip", AssemblyOption::FG_EXTEND_SOFTCLIP, INT32_MIN, INT32_MAX},
    {"fg_extend_softclip_thresh", AssemblyOption::FG_EXTEND_SOFTCLIP_THRESH, INT32_MIN, INT32_MAX},
};

const SharedOption* shared_option(AssemblyOption option) {
    for (const SharedOption& entry : kSharedOptions)
        if (entry.option == option) return &entry;
    return nullptr;
}

// The index in names is the result, so "aggressive" gives 2, and reordering the list would change
// what each model's number means.
int32_t pcr_indel_model(const std::string& algorithm, const char* text) {
    static const char* const names[] = {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"};
    for (size_t i = 0; i < std::size(names); ++i)
        if (strcasecmp(text, names[i]) == 0) return int32_t(i);
    throw std::invalid_argument(algorithm + ": invalid PCR indel model " + text);
}
}  // namespace

AssemblyOption assembly_option_of(const char* name) {
    for (const SharedOption& entry : kSharedOptions)
        if (strcmp(entry.name, name) == 0) return entry.option;
    return AssemblyOption::NONE;
}

AssemblyOptionValue read_assembly_option(const std::string& algorithm, AssemblyOption option, const char* text,
                                         int32_t maxAssembleMode) {
    const SharedOption* entry = shared_option(option);
    if (!entry) throw std::logic_error(algorithm + ": no shared assembly option of that kind");
    AssemblyOptionValue value;
    switch (option) {
        case AssemblyOption::PCR_INDEL_MODEL: value.integer = pcr_indel_model(algorithm, text); break;
        case AssemblyOption::FG_MIN_INDEL_RATIO:
        case AssemblyOption::FG_MIN_SNP_RATIO: value.real = option_double(algorithm, entry->name, text, 0, 1); break;
        case AssemblyOption::ASSEMBLE_MODE:
            value.integer = option_int(algorithm, entry->name, text, entry->low, maxAssembleMode);
            break;
        case AssemblyOption::FG_EXTEND_SOFTCLIP:
            // Only 1 switches it on: 2 or -1 is within the limits but becomes 0.
            value.integer = option_int(algorithm, entry->name, text, entry->low, entry->high) == 1 ? 1 : 0;
            break;
        // An integer option needs no case of its own, only a table row; a real-valued one does, or
        // real would stay 0.
        default: value.integer = option_int(algorithm, entry->name, text, entry->low, entry->high); break;
    }
    return value;
}
