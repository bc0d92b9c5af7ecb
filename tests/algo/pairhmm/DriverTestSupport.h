#pragma once
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algo/pairhmm/EngineTestSupport.h"
#include "algo/pairhmm/ModelTestSupport.h"

// Runs f on a new thread, whose engine slots start empty, with "phmm" set
// to engine (unset when null); rethrows what f throws.
template <class F>
void on_fresh_thread(const char* engine, F f) {
    const char* before = getenv("phmm");
    const std::string saved = before ? before : "";
    if (engine) {
        setenv("phmm", engine, 1);
    } else {
        unsetenv("phmm");
    }
    std::exception_ptr failure;
    std::thread thread([&] {
        try {
            f();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    thread.join();
    if (before) {
        setenv("phmm", saved.c_str(), 1);
    } else {
        unsetenv("phmm");
    }
    if (failure) std::rethrow_exception(failure);
}

// Reads with explicit "BI"/"BD" strings, so that the indel model hands the
// engines exactly the qualities of an EngineRead.
struct DriverReads {
    std::vector<std::unique_ptr<TestRead>> reads;
    std::vector<EngineRead> engineReads;
    std::vector<ReadClip> clips;

    void add(const EngineRead& r) {
        std::vector<uint8_t> quals(r.qual.begin(), r.qual.end());
        std::string bi, bd;
        for (int i = 0; i < r.size(); ++i) {
            bi += char(r.ins[i] + 33);
            bd += char(r.del[i] + 33);
        }
        reads.push_back(std::make_unique<TestRead>(r.bases, quals, 60, bi, bd));
        engineReads.push_back(r);
    }
    // Call once every read is added: clips point at the reads.
    void clip() {
        clips.clear();
        for (auto& r : reads) clips.push_back(whole_clip(r.get()));
    }
};

inline std::vector<Allele> alleles_of(const std::vector<std::string>& haps, int reference = -1) {
    std::vector<Allele> out;
    for (size_t h = 0; h < haps.size(); ++h) out.push_back({haps[h].data(), int(haps[h].size()), int(h) == reference});
    return out;
}
