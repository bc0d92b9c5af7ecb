#include "algo/vcall/Annotator.h"

#include <cstdarg>

#include "readdata/vcf/VariantContext.h"

// A function-local static: the registry exists before the first annotator,
// whatever the order in which the program's statics are built.
AnnotatorRegistry& annotator_registry() {
    static AnnotatorRegistry registry;
    return registry;
}

Annotator::Annotator(const HeaderDef* defs) : definitions(defs) {
    AnnotatorRegistry& registry = annotator_registry();
    for (const HeaderDef* row = defs; row && row->id; ++row) registry[row->id] = this;
}

void Annotator::add_info(VariantContext& record, const char* key, const char* format, ...) const {
    if (!enabled(key)) return;
    va_list args;
    va_start(args, format);
    record.vaddInfo(key, format, args);
    va_end(args);
}

void Annotator::add_info_int(VariantContext& record, const char* key, int value) const {
    if (enabled(key)) record.addInfoInt(key, value);
}

void Annotator::add_info_float(VariantContext& record, const char* key, double value) const {
    if (enabled(key)) record.addInfoFloat(key, value);
}
