#include "algo/assembler/AssemblyResultSet.h"

#include <algorithm>
#include <cstdio>

void AssemblyResult::throwNullGraph(int32_t status) {
    // The text is thrown as a pointer: it lives in the thread's own storage,
    // not on the stack the throw unwinds.
    thread_local char message[48];
    std::snprintf(message, sizeof message, "graph is NULL, status is %d", status);
    throw static_cast<const char*>(message);
}

AssemblyResultSet::~AssemblyResultSet() {
    for (auto& [kmerSize, result] : resultsByKmerSize) delete result;
    resultsByKmerSize.clear();
    for (Haplotype* haplotype : haplotypes) delete haplotype;
}

bool AssemblyResultSet::add(const Haplotype* haplotype) {
    if (!haplotype) throw "input haplotype == NULL";
    if (holds(haplotype)) return false;
    std::unique_ptr<Haplotype> copy(Haplotype::storageCopy(*haplotype));
    // Room first, so that once the set has the copy nothing can fail; grown
    // by doubling, as push_back would, not one place per add (a copy of the
    // whole list each time).
    if (haplotypes.size() == haplotypes.capacity())
        haplotypes.reserve(std::max<size_t>(8, 2 * haplotypes.capacity()));
    haplotypeSet.insert(copy.get());
    haplotypes.push_back(copy.release());
    if (haplotypes.back()->isRef && !refHaplotype) refHaplotype = haplotypes.back();
    return true;
}

bool AssemblyResultSet::add(AssemblyResult* result) {
    if (!result) throw "NULL AssemblyResult";
    const int32_t kmerSize = result->kmerSize();
    const auto found = resultsByKmerSize.find(kmerSize);
    if (found != resultsByKmerSize.end()) {
        if (found->second == result) return false;
        throw "a different assembly result with the same kmerSize was already added";
    }
    kmerSizes.insert(kmerSize);
    try {
        resultsByKmerSize.emplace(kmerSize, result);
    } catch (...) {
        kmerSizes.erase(kmerSize);
        throw;
    }
    return true;
}

bool AssemblyResultSet::add(const Haplotype* haplotype, AssemblyResult* result) {
    if (!haplotype) throw "input haplotype == NULL";
    if (!result) throw "input assembly result == NULL";
    const bool added = add(result);
    if (!holds(haplotype)) {
        add(haplotype);
        return true;
    }
    if (debugOut) {
        fputs("SW Error: this haplo has already been added\n", debugOut);
        fflush(debugOut);
    }
    return added;
}

void AssemblyResultSet::debugDump(std::ostream& out) const {
    if (haplotypes.empty()) return;
    out << "Ref haplotype coords " << haplotypes.front()->genomeLoc.toString() << std::endl;
    out << "Haplotype count " << haplotypes.size() << std::endl;
    out << "Kmer sizes count " << kmerSizes.size() << std::endl;
    out << "Kmer sizes values ";
    for (int32_t kmerSize : kmerSizes) out << kmerSize << ",";
    out << std::endl;
    for (int32_t kmerSize : kmerSizes)
        out << "Kmer size " << kmerSize << " count " << resultsByKmerSize.count(kmerSize) << std::endl;
}
