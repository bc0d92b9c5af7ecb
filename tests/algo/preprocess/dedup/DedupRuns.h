#pragma once
#include <string>
#include <vector>

#include "algo/preprocess/dedup/ScoreInfoFiles.h"
#include "support/TestSupport.h"

// The two runs of duplicate marking through the real binary.

inline ProcessResult run_dedup(std::vector<std::string> driver, const std::vector<std::string>& algo) {
    driver.push_back("--algo");
    driver.push_back("Dedup");
    driver.insert(driver.end(), algo.begin(), algo.end());
    return run_process(KORVINTA_BINARY, driver);
}

// The score-info file of bam in the format its name asks for (".tab":
// "table"), then the marking run with the given options before the output.
inline ProcessResult score_and_mark(const std::string& reference, const std::string& bam, const std::string& score,
                                    std::vector<std::string> algo, const std::string& threads = "2") {
    std::vector<std::string> score_options = {score};
    if (score.size() > 4 && score.compare(score.size() - 4, 4, ".tab") == 0)
        score_options.insert(score_options.begin(), {"--score_info_format", "table"});
    const ProcessResult first = run_score_info({"-r", reference, "-i", bam, "-t", threads}, score_options);
    if (first.status != 0) return first;
    algo.insert(algo.begin(), {"--score_info", score});
    return run_dedup({"-r", reference, "-i", bam, "-t", threads}, algo);
}
