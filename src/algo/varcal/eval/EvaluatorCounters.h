#pragma once
// What the evaluators' counter classes have in common: a fixed array of
// counters, created in a cell on first use and merged by adding.
#include <array>
#include <cstddef>
#include <memory>

#include "algo/varcal/eval/VariantEvaluator.h"

template <class T, size_t N>
struct CounterArray : VariantEvaluator::Evaluation {
    std::array<T, N> values{};

    T& operator[](size_t i) { return values[i]; }
    T operator[](size_t i) const { return values[i]; }
};

// The cell's counters, created zeroed when the cell is empty.
template <class Counters>
Counters& countersIn(VariantEvaluator::Cell& cell) {
    if (!cell) cell = std::make_unique<Counters>();
    return static_cast<Counters&>(*cell);
}

template <class Counters>
const Counters& countersOf(const VariantEvaluator::Evaluation& cell) {
    return static_cast<const Counters&>(cell);
}

// Adds every counter of other into the same counter of mine.
template <class Counters>
void addCounters(VariantEvaluator::Cell& mine, VariantEvaluator::Cell& other) {
    Counters& into = countersIn<Counters>(mine);
    const Counters& from = static_cast<const Counters&>(*other);
    for (size_t i = 0; i < into.values.size(); ++i) into.values[i] += from.values[i];
}
