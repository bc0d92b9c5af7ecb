#pragma once
// The fuzz targets: each names one reader of untrusted bytes, the fixtures
// of tests/data that its damaged inputs start from, the function that runs
// the reader over one input, and optionally where the format's length and
// count fields lie, so that damage aims at them, or a damage of its own. A
// new reader adds one line to the table in FuzzTargets.cpp and its
// functions.
#include <functional>
#include <string>
#include <vector>

#include "fuzz/Damage.h"

// What a run sees besides the bytes: a scratch folder for the files that
// readers need a path for, the fixture the input was made from (so that a
// target can find the fixture's companions, such as the data file of an
// index), and the tally of steps the program accepted or refused.
class FuzzContext {
public:
    FuzzContext(std::string scratch_dir, std::string data_dir)
        : scratch_dir(std::move(scratch_dir)), data_dir(std::move(data_dir)) {}

    // Writes bytes to name in the scratch folder and returns the path.
    std::string write(const std::string& name, ByteView bytes) const;
    // Copies the fixture name of tests/data to the scratch folder as
    // copy_name and returns its path; empty when there is no such fixture.
    // With once, a copy already there is kept: for a copy that no case
    // changes, such as a reference.
    std::string copy_fixture(const std::string& name, const std::string& copy_name, bool once = false) const;

    // Runs one step of a target. The program failing the way it fails on
    // bad input (one of its std::exception types, its message on standard
    // error) ends the step and counts as refused. Anything else is a
    // finding and propagates: std::bad_alloc (a length from the file was
    // trusted) or an exception of no standard type.
    bool attempt(const std::function<void()>& step);

    std::string fixture;  // name in tests/data of the input's origin
    long accepted = 0;
    long refused = 0;

private:
    std::string scratch_dir;
    std::string data_dir;
};

// Damage of a target's own, made instead of damage() for a format whose
// damage must keep its shape to reach the reader's checks (text lines
// inside a gzip stream, headers whose CRC32 is made right again). Each step
// is described in log (when given), as damage() does.
using Damager = Bytes (*)(ByteView input, Rng& rng, std::vector<std::string>* log);

// An option group made of a fuzz input: name first, then the words at
// blanks and line feeds, each ending at its first NUL as an argument does.
std::vector<std::string> option_words(ByteView input, const char* name);

struct FuzzTarget {
    const char* name;
    std::vector<std::string> corpus;  // fixtures in tests/data
    void (*run)(ByteView input, FuzzContext& context);
    FieldFinder fields = nullptr;
    Damager damager = nullptr;
};

// The damage of one case of target: its damager's, else damage().
Bytes damage_for(const FuzzTarget& target, ByteView input, Rng& rng, std::vector<std::string>* log);

const std::vector<FuzzTarget>& fuzz_targets();
// Null when no target has that name.
const FuzzTarget* find_fuzz_target(const std::string& name);

// A finding the target itself detects: the program broke one of its own
// promises without crashing (a failure without a reason, two read paths
// that disagree). Never caught by attempt().
struct FuzzContractBroken {
    std::string what;
};

// Runs target over input. Returns the finding, empty when the program
// either accepted the input or refused it its own way.
std::string run_fuzz_case(const FuzzTarget& target, ByteView input, FuzzContext& context);
