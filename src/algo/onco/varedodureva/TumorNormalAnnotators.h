#pragma once
#include <string_view>

#include "algo/vcall/Annotator.h"

// The annotation keys of the tumor/normal caller: read-orientation counts
// and base-quality sums per allele (FORMAT) and tandem repeats (INFO). The
// caller's region calculation computes and writes their values itself, so
// these annotators only declare header lines. They stay out of the shared
// annotator registry: a germline caller of the same run that asks for RPA
// or QSS must not reach an annotator that cannot annotate its records.
struct TumorNormalAnnotator {
    const char* name;
    const HeaderDef* definitions;  // ends with a row whose id is null
};

// The four in their fixed order: OxoGReadCountsAnnotator,
// BaseQualSumPerAlleleAnnotator, DepthPerAlleleAnnotator (which declares
// nothing) and TandemRepeatAnnotator.
const TumorNormalAnnotator* tumor_normal_annotators(size_t& count);

// The annotator that declares key and its row; null when none does.
const TumorNormalAnnotator* find_tumor_normal_annotator(std::string_view key, const HeaderDef*& row);
