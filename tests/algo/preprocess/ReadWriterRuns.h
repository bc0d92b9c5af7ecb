#pragma once
// ReadWriter through the real binary on the examples shipped with the
// project: the chr17 sample and its reference.
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace read_writer_runs {

inline const std::string examples = std::string(KORVINTA_TEST_DATA) + "/../../examples";
inline const std::string reference = examples + "/ref.fa";
inline const std::string sample = examples + "/sample_chr17.bam";

// The driver's options, then ReadWriter's; in working_dir when one is given.
inline ProcessResult run_korvinta(std::vector<std::string> driver, const std::vector<std::string>& algo,
                                  const std::string& working_dir = "") {
    driver.push_back("--algo");
    driver.push_back("ReadWriter");
    driver.insert(driver.end(), algo.begin(), algo.end());
    return run_process(KORVINTA_BINARY, driver, working_dir);
}

}  // namespace read_writer_runs
