#pragma once
#include <string>

#include "algo/onco/tnsnv/TNsnvLocus.h"
#include "base/Locus.h"

class VariantContext;

// The text of one call of the tumor/normal SNV caller: its line of the
// call-stats table and its VCF record.

// What every line of a run shares.
struct CallNames {
    const char* contig;
    const char* tumorSample;
    const char* normalSample;  // null without a normal sample
    float contaminationFraction;  // the contamination_frac option, as printed
};

// The 51 tab-separated fields of a call at 0-based position p with its
// line feed, appended to line. context is the seven letters of
// call_context.
void append_call_stats_line(std::string& line, const CallNames& names, Locus p, const char* context,
                            const SiteCandidate& site, const AltCandidate& alt);

// The reference bases at p-3..p-1, 'x' and p+1..p+3 into context (eight
// bytes with the NUL): '-' before the contig's start, 'N' outside the
// reference window [refStart, refStart + refLength) held in refBases.
void call_context(char context[8], Locus p, const char* refBases, Locus refStart, Locus refLength);

// How many panel-of-normals samples carry the site: the values of the
// INFO key AC summed ("AC=3,2" gives 5); 0 without the key.
int observed_in_normals_count(const char* info);

// The names of the set failure bits in bit order, joined by ",".
void append_failure_reasons(std::string& line, int32_t failures);

// The VCF record of a call at 0-based position p: REF and ALT point into
// refBase and altBase, which must outlive the record's writing.
void fill_call_record(VariantContext& record, const CallNames& names, Locus p, const char* refBase,
                      const char* altBase, const SiteCandidate& site, const AltCandidate& alt);
