#include "fuzz/CallerTargets.h"

#include <cstring>
#include <string>

#include "algo/vcall/rozazazedu/Rozazazedu.h"

void run_dbgloc_target(ByteView input, FuzzContext& context) {
    // An environment value ends at its first NUL.
    std::string value(reinterpret_cast<const char*>(input.data()), input.size());
    value.resize(strnlen(value.c_str(), value.size()));
    DebugRegions debug;
    context.attempt([&] { debug.parse(value.c_str()); });
    const char* text = debug.text.data();
    for (const Interval& region : debug.regions) {
        if (region.contig < text || region.contig >= text + debug.text.size() || *region.contig == '\0')
            throw FuzzContractBroken{"a debug region's contig lies outside the parsed text"};
        if (region.end < region.begin) throw FuzzContractBroken{"a debug region ends before it starts"};
        (void)debug.levelOf(region.contig, region.begin, region.end);
    }
    (void)debug.levelOf("chr20", 0, 4294967295u);
}
