#pragma once
#include <getopt.h>

// getopt prints its own complaint about an unknown option or a missing
// value unless opterr is 0; the algorithms report these in their own
// words alone (as do the callers). The setting goes back to what it was once the scan is over,
// for whoever parses after them.
class QuietGetopt {
public:
    QuietGetopt() : saved_(opterr) { opterr = 0; }
    ~QuietGetopt() { opterr = saved_; }
    QuietGetopt(const QuietGetopt&) = delete;
    QuietGetopt& operator=(const QuietGetopt&) = delete;

private:
    int saved_;
};
