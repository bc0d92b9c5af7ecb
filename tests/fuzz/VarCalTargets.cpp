/*
 * Feeds damaged text to the readers of the variant recalibration and throws FuzzContractBroken
 * when something they accept breaks a rule. The two record targets share forEachRecord, which
 * splits the input with linesOf, parses each data line and passes the good ones to a callback.
 * Resource parameters are tried line by line, while the tranches go through a written file because
 * their reader takes a path. A refusal is a proper outcome and only ends the work on that line or
 * file.
 */
#include "fuzz/VarCalTargets.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algo/varcal/ApplyVarCal.h"
#include "algo/varcal/TrainingSource.h"
#include "algo/varcal/Tranche.h"
#include "algo/varcal/VariantDatum.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFRecord.h"
#include "support/TestSupport.h"

namespace {
// Splits at newlines and keeps empty lines between them: "a\n\nb" gives "a", "" and "b". A newline
// at the very end adds no further line, and empty input gives none.
std::vector<std::string> linesOf(ByteView input) {
    std::vector<std::string> lines;
    std::string text(reinterpret_cast<const char*>(input.data()), input.size());
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Each data line of input read as a VCF record, as the reader reads one,
// and handed to take with its text; a line the reader refuses is counted.
template <class Take>
void forEachRecord(ByteView input, FuzzContext& context, Take&& take) {
    // The line is a copy because it is cut below and handed to the parser as writable text.
    for (std::string line : linesOf(input)) {
        if (line.empty() || line[0] == '#') continue;
        // A record's text ends at its first NUL, as the reader cuts it.
        line.resize(strlen(line.c_str()));
        VCFRecord record;
        if (VCFCache::parseLine(record, line.data()) != 0) {
            ++context.refused;
            continue;
        }
        take(record, line);
    }
}
}  // namespace

void run_varcal_records_target(ByteView input, FuzzContext& context) {
    // MQ stands here twice on purpose of the size check below: an accepted point must hold six
    // values, so equal names may not be merged into one.
    const std::vector<std::string> names{"QD", "MQ", "FS", "", "DB", "MQ"};
    const FilterSet ignored{"LowQual", ""};
    forEachRecord(input, context, [&](const VCFRecord& record, const std::string& line) {
        uint16_t altCount = 0;
        const int mask = classifyAlleles(record.column(VCFRecord::REF), record.column(VCFRecord::ALT), &altCount);
        // Nonzero when a bit outside the three kinds is set; a mask of 0 passes. This and the ALT
        // count are checked before parseVariantDatum, so they also hold for records it then
        // refuses.
        if (mask & ~(VAR_SNP | VAR_INDEL | VAR_MNP))
            throw FuzzContractBroken{"a kind beyond SNP, INDEL and MNP: " + line};
        if (altCount < 1) throw FuzzContractBroken{"a record without an ALT piece: " + line};
        VariantDatum point;
        point.typeMask = uint16_t(mask);
        point.altCount = altCount;
        if (!parseVariantDatum(record, point, names, 0, ignored)) {
            ++context.refused;
            return;
        }
        ++context.accepted;
        if (point.annotations.size() != names.size())
            throw FuzzContractBroken{"a point with " + std::to_string(point.annotations.size()) + " values: " + line};
        if (point.ti && !point.snp) throw FuzzContractBroken{"a transition that is no biallelic SNP: " + line};
    });
}

void run_varcal_resource_param_target(ByteView input, FuzzContext& context) {
    // Each text has its own attempt, so a refused one does not keep the later ones from being
    // tried.
    for (const std::string& text : linesOf(input)) {
        TrainingSource source;
        if (context.attempt([&] { source = TrainingSource::parseLabels(text); })) {
            // The name is the text before the first comma: "abc,prior=2" must give "abc". Without
            // a comma, find returns npos and the whole text is the name.
            if (source.name != text.substr(0, text.find(',')))
                throw FuzzContractBroken{"\"" + text + "\" gave the resource name " + source.name};
            // NaN is neither below 0 nor above the maximum, so it needs its own test.
            if (source.prior < 0 || source.prior > TrainingSource::MAX_PRIOR || std::isnan(source.prior))
                throw FuzzContractBroken{"\"" + text + "\" gave the prior " + std::to_string(source.prior)};
        }
    }
}

void run_varcal_tranches_target(ByteView input, FuzzContext& context) {
    const std::string path = context.write("in.tranches", input);
    std::vector<Tranche> tranches;
    if (!context.attempt([&] { tranches = readTranches(path); })) return;
    for (size_t i = 0; i < tranches.size(); ++i) {
        const Tranche& t = tranches[i];
        // Written as a negated range so that a NaN level fails too.
        if (!(t.targetTruthSensitivity >= 0 && t.targetTruthSensitivity <= 100))
            throw FuzzContractBroken{"a tranche of level " + std::to_string(t.targetTruthSensitivity)};
        // Equal neighbours pass; only a rise from one tranche to the next is a fault.
        if (i > 0 && tranches[i - 1].targetTruthSensitivity < t.targetTruthSensitivity)
            throw FuzzContractBroken{"tranches not in descending order"};
        if (t.model < MODEL_SNP || t.model > MODEL_BOTH)
            throw FuzzContractBroken{"a tranche of model " + std::to_string(t.model)};
        if (t.filterName.empty()) throw FuzzContractBroken{"a tranche without a filter name"};
        // In a FILTER column a semicolon separates names, "." means no value and PASS means that
        // the record passed, so none of these can serve as a filter name.
        if (t.filterName.find_first_of(" \t\r\v\f;") != std::string::npos || t.filterName == "." ||
            strcasecmp(t.filterName.c_str(), "PASS") == 0)
            throw FuzzContractBroken{"a filter name that breaks a FILTER column: " + t.filterName};
        // Must come before the comparison with the previous threshold, which a NaN would slip
        // through.
        if (!std::isfinite(t.minVQSLod)) throw FuzzContractBroken{"a threshold " + std::to_string(t.minVQSLod)};
        // Descending levels: each next threshold is at most the one before.
        if (i > 0 && tranches[i - 1].minVQSLod > t.minVQSLod)
            throw FuzzContractBroken{"a threshold below that of a higher level"};
    }
}

void run_apply_recal_records_target(ByteView input, FuzzContext& context) {
    forEachRecord(input, context, [&](const VCFRecord& record, const std::string& line) {
        long end = 0;
        // The return leaves only the callback, so the next record is still read.
        if (!context.attempt([&] { end = recalRecordEnd(record, "ApplyVarCal", "in.recal.vcf"); })) return;
        if (end < -1) throw FuzzContractBroken{"an END of " + std::to_string(end) + ": " + line};
        // The score the filter decision will read is a number.
        bool scored = false;
        for (const std::string& item : split_text(record.column(VCFRecord::INFO), ';')) {
            // Items with other keys are passed over, but every VQSLOD item is checked if there are
            // several.
            if (item.rfind("VQSLOD=", 0) != 0) continue;
            char* rest = nullptr;
            const double vqslod = strtod(item.c_str() + 7, &rest);
            // The number starts after the 7 characters of "VQSLOD=" and must reach the end of the
            // item: "VQSLOD=1.5x" stops at the x and fails, and "VQSLOD=" fails because strtod
            // moves nowhere. An infinite value passes.
            if (std::isnan(vqslod) || rest == item.c_str() + 7 || *rest != '\0')
                throw FuzzContractBroken{"a VQSLOD that is no number taken: " + line};
            scored = true;
        }
        if (!scored) throw FuzzContractBroken{"a record without a VQSLOD taken: " + line};
    });
}
