#pragma once
#include <functional>
#include <string>
#include <vector>

// A folder of the build tree (test-cache/name beside the test programs)
// holding what make(folder) wrote into it: made by the first test process
// that asks and reused by every later one, of any test program, while each
// input file (the program that makes it and the files it reads) keeps its
// size and modification time. A process asking while another makes it waits
// for it (a lock file), so work that several tests need is done once per
// build, not once per test process. A failure inside make fails the current
// test and keeps nothing: the next one to ask makes it anew.
std::string build_tree_cache(const std::string& name, const std::vector<std::string>& inputs,
                             const std::function<void(const std::string& folder)>& make);
