#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

class VariantContext;
struct AnnotationContext;

// One row of an annotator's header table; a table ends with a row whose id
// is null. The description carries its own double quotes.
struct HeaderDef {
    int32_t kind;  // 0: INFO, otherwise FORMAT
    const char* id;
    const char* number;
    const char* type;
    const char* description;
};

// An annotator adds site-level values to each emitted record. Annotators are
// process-wide objects, built at start-up and shared read-only by every
// engine of every algorithm: annotate keeps no state between calls. Only the
// keys the emitting algorithm asked for (the context's enabledKeys) are
// written.
class Annotator {
public:
    // Registers every row's id under this annotator; a key registered later
    // by another annotator replaces the earlier one.
    explicit Annotator(const HeaderDef* defs);
    Annotator(const Annotator&) = delete;
    Annotator& operator=(const Annotator&) = delete;

    virtual void annotate(VariantContext& record, const AnnotationContext& context) const = 0;

    // Whether the algorithm that emits the site asked for the key.
    static bool enabled(const AnnotationContext& context, const char* key);
    // Append the value to INFO key when the key is enabled.
    void add_info(VariantContext& record, const AnnotationContext& context, const char* key, const char* format,
                  ...) const __attribute__((format(printf, 5, 6)));
    void add_info_int(VariantContext& record, const AnnotationContext& context, const char* key, int value) const;
    void add_info_float(VariantContext& record, const AnnotationContext& context, const char* key,
                        double value) const;

    const HeaderDef* definitions;

protected:
    // Annotators live for the process; nothing deletes one through this base.
    ~Annotator() = default;
};

// Annotation key to the annotator that serves it.
using AnnotatorRegistry = std::map<std::string, Annotator*, std::less<>>;
AnnotatorRegistry& annotator_registry();

// Start-up step: builds the seven germline annotators in their fixed order
// (allele count, coverage, GQ statistics, inbreeding, MQ0, rank sums,
// strand bias), each registering its keys. Does nothing the second time.
void register_germline_annotators();
