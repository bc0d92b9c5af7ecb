#pragma once
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct VCFRecord;
class MultivariateGaussian;

// The variant kinds of a record, OR-ed into a point's typeMask; varType
// selects records by the same bits (3 = both).
enum VariantKind : uint16_t { VAR_SNP = 1, VAR_INDEL = 2, VAR_MNP = 4 };

// The filter names a run lets pass besides PASS (--ignore_input_filters);
// looked up by view, so that a record's FILTER column is not copied.
using FilterSet = std::set<std::string, std::less<>>;

// The kinds a --var_type text names: "SNP", "INDEL" or "BOTH" in any case,
// or their bits as a number from 1 to 3 (any other number would select no
// record at all). Throws std::invalid_argument naming algorithm otherwise.
int32_t parseVarType(const std::string& algorithm, const char* text);
// Adds the comma-separated names of list, all but ".", to filters.
void addFilterNames(const char* list, FilterSet& filters);

// One data point of the model: a vector of annotation values with its
// prior and, once scored, its log odds.
struct Datum {
    // While collecting, a Phred value; from the end of its piece on, log10
    // prior odds.
    double prior = 2.0;
    double lod = 0.0;
    // The model component a point belongs to while the model is initialised.
    MultivariateGaussian* assignment = nullptr;
    int32_t culprit = -1;  // the annotation blamed for the score; -1 none
    // One value per annotation, in the current annotation order; NaN is a
    // missing value until the missing bits are set.
    std::vector<double> annotations;
    // One bit per annotation, set when the value is missing. Empty until
    // the recalibration fills it; then NaN no longer means missing.
    std::vector<bool> missing;

    // n annotations: new values 0.0, new bits set.
    void resize(size_t n) {
        annotations.resize(n, 0.0);
        missing.resize(n, true);
    }
    bool isMissing(size_t j) const { return missing.empty() ? std::isnan(annotations[j]) : bool(missing[j]); }
};

// A data point made from one VCF record, with the labels the training
// resources give it.
struct VariantDatum : Datum {
    bool known = false;
    bool truth = false;
    bool training = false;
    bool bad = false;
    bool ti = false;       // a transition SNP
    bool snp = false;      // a biallelic SNP
    bool outlier = false;  // a normalised value beyond std_thresh
    bool aggre = false;    // from an aggregate file: trains, is never written
    int32_t cc = 0;        // consensus resources that confirmed it
    uint16_t typeMask = VAR_SNP;
    uint16_t altCount = 1;
    double qual = 0.0;
    uint32_t pos = 0;  // 0-based
    uint32_t refLen = 0;
    int32_t contig = -1;  // in VarCal's contig list; -1 when not there
};

// The variant kinds of a record's alleles (an OR of VariantKind), and the
// number of ALT alleles when altCount is given. ALT is cut at every ","; an
// allele adds INDEL when its length differs from REF's, else SNP for a
// one-base REF, else MNP. An allele that is empty, equal to REF, or no run
// of bases ("." for no allele, "*" for a spanning deletion, "<DEL>" and the
// other symbolic alleles, breakends) adds nothing: it is no variant the
// annotations could describe.
int classifyAlleles(std::string_view ref, std::string_view alt, uint16_t* altCount);

// Whether a FILTER column lets a record be a data point: each name PASS (any
// case), ".", empty or one of ignoredFilters.
bool passesFilters(std::string_view filter, const FilterSet& ignoredFilters);

// Fills point from record: position, REF length, contig, the snp and ti
// labels, QUAL and one value per annotation name from INFO (NaN when the
// key is absent, a flag or has an empty value). point.typeMask and altCount
// must be set. False when the record is filtered by a name other than PASS
// (any case), "." or one of ignoredFilters: it is no data point then.
bool parseVariantDatum(const VCFRecord& record, VariantDatum& point, const std::vector<std::string>& names,
                       int32_t contig, const FilterSet& ignoredFilters);

// log10 prior odds of a Phred-scaled prior Q: p = 1 - 10^(-Q/10),
// log10(p) - log10(1 - p).
double phredToLog10Odds(double phred);
