/*
 * Keeps the process-wide map from annotation key to annotator and gives annotators INFO writers
 * that check the key first. Constructing an annotator enters the ids of its header table in the
 * map. The writers take the context of the site at each call and leave the record untouched when
 * the key is not enabled there.
 */
#include "algo/vcall/Annotator.h"

#include <cstdarg>

#include "algo/vcall/AnnotationContext.h"
#include "readdata/vcf/VariantContext.h"

// A function-local static: the registry exists before the first annotator,
// whatever the order in which the program's statics are built.
AnnotatorRegistry& annotator_registry() {
    static AnnotatorRegistry registry;
    return registry;
}

Annotator::Annotator(const HeaderDef* defs) : definitions(defs) {
    AnnotatorRegistry& registry = annotator_registry();
    // A null table registers nothing; any other table must end with a null id, or the loop runs
    // past it.
    for (const HeaderDef* row = defs; row && row->id; ++row) registry[row->id] = this;
}

bool Annotator::enabled(const AnnotationContext& context, const char* key) {
    // Without a key set, no key is enabled.
    return context.enabledKeys && context.enabledKeys->find(key) != context.enabledKeys->end();
}

void Annotator::add_info(VariantContext& record, const AnnotationContext& context, const char* key,
                         const char* format, ...) const {
    if (!enabled(context, key)) return;
    va_list args;
    va_start(args, format);
    record.vaddInfo(key, format, args);
    va_end(args);
}

void Annotator::add_info_int(VariantContext& record, const AnnotationContext& context, const char* key,
                             int value) const {
    if (enabled(context, key)) record.addInfoInt(key, value);
}

void Annotator::add_info_float(VariantContext& record, const AnnotationContext& context, const char* key,
                               double value) const {
    if (enabled(context, key)) record.addInfoFloat(key, value);
}
