#pragma once
#include <string>
#include <vector>

#include "algo/varcal/eval/VariantEvaluator.h"

// The four stratifications of the pairs, in report order: by comparison
// track, by evaluation track, by expression (one stratum, "none") and by
// novelty ("all", and "known" or "novel").
using StratifierBase = VariantEvaluator::Stratifier;

// The comparison track of the pair's comparison side.
class CompRod : public StratifierBase {
public:
    explicit CompRod(const std::vector<std::string>& names) : names_(names) {}
    const char* getName() const override { return "CompRod"; }
    const std::vector<std::string>& getStrata() const override { return names_; }
    void stratify(const VariantPair& pair, std::vector<char>& bits) const override;

private:
    const std::vector<std::string>& names_;
};

// The evaluation track of the pair's evaluation side.
class EvalRod : public StratifierBase {
public:
    explicit EvalRod(const std::vector<std::string>& names) : names_(names) {}
    const char* getName() const override { return "EvalRod"; }
    const std::vector<std::string>& getStrata() const override { return names_; }
    void stratify(const VariantPair& pair, std::vector<char>& bits) const override;

private:
    const std::vector<std::string>& names_;
};

// No expressions are given: every pair is in "none".
class JexlExpression : public StratifierBase {
public:
    const char* getName() const override { return "JexlExpression"; }
    const std::vector<std::string>& getStrata() const override;
    void stratify(const VariantPair& pair, std::vector<char>& bits) const override;
};

// "all" always; "known" when both sides have a record and the comparison
// track is a known one, else "novel".
class Novelty : public StratifierBase {
public:
    enum Stratum { ALL = 0, KNOWN = 1, NOVEL = 2 };

    // known[c] is non-zero for a known comparison track c.
    explicit Novelty(std::vector<char> known) : known_(std::move(known)) {}
    const char* getName() const override { return "Novelty"; }
    const std::vector<std::string>& getStrata() const override;
    void stratify(const VariantPair& pair, std::vector<char>& bits) const override;

private:
    std::vector<char> known_;
};
