#pragma once
#include <vector>

#include "readdata/genome/Allele.h"

class VariantContext;

// Physical phasing of the sites of one active region: sites whose
// alternative alleles ride on the same (or exactly the other) haplotypes
// are linked into a phase group, and each grouped record gets the FORMAT
// values PID and PGT before the region's held records are written. A phaser
// lives for one region, so groups never span two regions.
class Phaser {
public:
    virtual ~Phaser() = default;

    // Called right after a site's record was written (and so held).
    // siteAlleles: the site's alternative alleles in order, a length-0 one
    // dropped by genotyping; alleleHaplotypes: the haplotype indexes of each
    // allele, entry 0 for REF and entry j for siteAlleles[j - 1] (a missing
    // entry counts as an empty list).
    virtual void addVariant(const std::vector<Allele>& siteAlleles,
                            const std::vector<std::vector<int>>& alleleHaplotypes) = 0;
    // Once, at the end of the region: sets PID and PGT of the sample on the
    // held records of the grouped sites.
    virtual void finish(const char* sample) = 0;
};

// The phaser the haplotype caller uses. Links are decided pairwise in
// recording order, so a site that is still ungrouped when it links to an
// already grouped later site would need two groups merged; rather than
// that, the whole region is left unphased.
class BuggyPhaser final : public Phaser {
public:
    // haplotypes: the region's haplotype alleles, of which only the count
    // and the reference flags are read; records: the engine's held records
    // of the region. Both must outlive the phaser.
    BuggyPhaser(const std::vector<Allele>* haplotypes, std::vector<VariantContext>* records);

    void addVariant(const std::vector<Allele>& siteAlleles,
                    const std::vector<std::vector<int>>& alleleHaplotypes) override;
    void finish(const char* sample) override;

private:
    // 0 for no link, 1 in phase, -1 in opposite phase.
    int link(size_t first, size_t second) const;
    // Fills the group number of every site, signed by phase, and returns
    // the number of groups; -1 when the region gives up.
    int groupSites(std::vector<int>& groups) const;
    void writeGroup(int group, const std::vector<int>& groups, const char* sample);

    const std::vector<Allele>* haplotypes_;
    std::vector<VariantContext>* records_;
    int referenceIndex_ = -1;  // the first haplotype flagged reference
    std::vector<bool> workSet_;
    // Per recorded site, in recording order: the haplotypes that tell it
    // apart (reference haplotype excluded), and ±(held record index + 1),
    // negative when the allele lies on the test haplotype.
    std::vector<std::vector<bool>> siteSets_;
    std::vector<int> siteNumbers_;
};
