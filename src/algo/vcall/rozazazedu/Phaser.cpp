/*
 * Turns the haplotypes that carry each site's alternative allele into phase groups and writes
 * these to the held records. addVariant reduces a site to a haplotype set and a signed record
 * number, kept in two parallel lists. finish compares the sites pairwise through link, numbers the
 * groups and has writeGroup set the FORMAT values. addVariant must run while the site's record is
 * still the last one held, because the record count serves as its number.
 */
#include "algo/vcall/rozazazedu/Phaser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "readdata/vcf/VariantContext.h"

namespace {
bool none_set(const std::vector<bool>& set) { return std::find(set.begin(), set.end(), true) == set.end(); }
}  // namespace

BuggyPhaser::BuggyPhaser(const std::vector<Allele>* haplotypes, std::vector<VariantContext>* records)
    : haplotypes_(haplotypes), records_(records), workSet_(haplotypes->size(), false) {
    for (size_t h = 0; h < haplotypes->size(); ++h)
        if ((*haplotypes)[h].isReference()) {
            referenceIndex_ = int(h);
            break;
        }
}

void BuggyPhaser::addVariant(const std::vector<Allele>& siteAlleles,
                             const std::vector<std::vector<int>>& alleleHaplotypes) {
    // Only a biallelic site (in a gVCF: one alternative beside NON_REF) is
    // phased.
    if (siteAlleles.size() != 2) return;
    // The first allele counts unless genotyping dropped it; with both dropped there is nothing to
    // phase.
    const size_t allele = siteAlleles[0].length != 0 ? 0 : 1;
    if (siteAlleles[allele].length == 0) return;
    static const std::vector<int> NO_HAPLOTYPES;
    const std::vector<int>& carriers =
        allele + 1 < alleleHaplotypes.size() ? alleleHaplotypes[allele + 1] : NO_HAPLOTYPES;

    // The lowest haplotype that is not the reference one stands for its
    // whole side: a site carried on it is described by the other side, so
    // that sites in phase on the same side get equal sets.
    const int testHaplotype = referenceIndex_ == 0 ? 1 : 0;
    const bool onTest = std::find(carriers.begin(), carriers.end(), testHaplotype) != carriers.end();
    const size_t count = workSet_.size();
    // With four haplotypes, reference 0 and test haplotype 1, carriers {1, 2} are stored as {3}
    // with a negative number. Carriers {3} give {3} with a positive one, so link sees equal sets
    // on opposite sides and returns -1.
    workSet_.assign(count, onTest);
    for (int h : carriers)
        if (h >= 0 && size_t(h) < count) workSet_[size_t(h)] = !onTest;
    // The reference haplotype is cleared whichever side was stored, so it cannot make two sets
    // differ.
    if (referenceIndex_ >= 0) workSet_[size_t(referenceIndex_)] = false;

    siteSets_.push_back(workSet_);
    const int number = int(records_->size());
    siteNumbers_.push_back(onTest ? -number : number);
}

// An empty set, left when no haplotype or every non-reference one carries the allele, links in
// phase with any site.
int BuggyPhaser::link(size_t first, size_t second) const {
    const bool eitherEmpty = none_set(siteSets_[first]) || none_set(siteSets_[second]);
    if (siteSets_[first] != siteSets_[second]) return eitherEmpty ? 1 : 0;
    if ((siteNumbers_[first] > 0) == (siteNumbers_[second] > 0)) return 1;
    return eitherEmpty ? 1 : -1;
}

int BuggyPhaser::groupSites(std::vector<int>& groups) const {
    const size_t sites = siteSets_.size();
    groups.assign(sites, 0);
    int counter = 0;
    for (size_t i = 0; i < sites; ++i)
        for (size_t k = i + 1; k < sites; ++k) {
            const int phase = link(i, k);
            if (phase == 0) continue;
            if (groups[i] == 0 && groups[k] != 0) return -1;
            if (groups[i] == 0) {
                ++counter;
                groups[i] = counter;
                groups[k] = phase * counter;
            } else if (groups[k] == 0) {
                // Signs multiply: a site opposite to one in group -2 gets 2.
                groups[k] = phase * groups[i];
            }
        }
    return counter;
}

void BuggyPhaser::writeGroup(int group, const std::vector<int>& groups, const char* sample) {
    std::string pid;
    for (size_t s = 0; s < groups.size(); ++s) {
        // The zero test guards the index below, which subtracts one from the record number.
        if (std::abs(groups[s]) != group || siteNumbers_[s] == 0) continue;
        VariantContext& record = (*records_)[size_t(std::abs(siteNumbers_[s]) - 1)];
        // The group's first site names it for all its members: position 99, counted from 0, with
        // REF A and ALT G gives "100_A_G".
        if (pid.empty()) {
            char position[16];
            std::snprintf(position, sizeof position, "%u_", unsigned(record.pos) + 1);
            pid = position;
            pid.append(record.ref.bases, size_t(std::max(record.ref.length, 0)));
            pid += '_';
            if (!record.alts.empty() && record.alts[0].length > 0)
                pid.append(record.alts[0].bases, size_t(record.alts[0].length));
        }
        record.addFormat(sample, "PID", "%s", pid.c_str());
        record.addFormat(sample, "PGT", "%s", groups[s] > 0 ? "0|1" : "1|0");
    }
}

void BuggyPhaser::finish(const char* sample) {
    std::vector<int> groups;
    // A result of -1 skips the loop, so no record of the region gets phase values.
    const int counter = groupSites(groups);
    for (int group = 1; group <= counter; ++group) writeGroup(group, groups, sample);
}
