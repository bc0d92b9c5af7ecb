/*
 * Splits one metric into four accumulators by the pairing flags of each read and prints them as
 * rows of the same tables, with the category name as an extra first column. A read passes through
 * the scratch metric, whose tallies are then added to one category if unpaired, or to two if
 * paired. Merging, finalizing and printing work on the categories alone, so the scratch metric
 * carries nothing from one read to the next.
 */
#pragma once
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "algo/metrics/ReadMetrics.h"
#include "readdata/reads/BAMRead.h"

// A metric of class M (made by factory B) kept per read category of paired
// data: 0 UNPAIRED, 1 FIRST_OF_PAIR, 2 SECOND_OF_PAIR, 3 PAIR. Each read is
// handled once, by a scratch metric that is then added into its categories:
// cheaper than handling it two or three times. M provides add(const M&).
template <class M, class B>
class MultiCategroyReadMetric : public ReadMetrics {
public:
    explicit MultiCategroyReadMetric(const B& factory) {
        for (auto& category : categories_) category = make(factory);
        scratch_ = make(factory);
    }

    void handleRead(BAMRead& read, const std::string& ref, Locus refStart) override {
        scratch_->reset();
        // The qualified name calls M's own version directly, without virtual dispatch. A read that
        // M ignores leaves the scratch empty, and adding it changes nothing.
        scratch_->M::handleRead(read, ref, refStart);
        if (read.flag & 0x1) {
            // A paired read without the first-of-pair bit (0x40) counts as second.
            categories_[(read.flag & 0x40) ? FIRST_OF_PAIR : SECOND_OF_PAIR]->add(*scratch_);
            categories_[PAIR]->add(*scratch_);
        } else {
            categories_[UNPAIRED]->add(*scratch_);
        }
    }

    void merge(const ReadMetrics& other) override {
        const auto& that = dynamic_cast<const MultiCategroyReadMetric&>(other);
        for (size_t i = 0; i < categories_.size(); ++i) categories_[i]->add(*that.categories_[i]);
    }

    // The scratch metric needs no reset here, since handleRead clears it before each use.
    void reset() override {
        for (auto& category : categories_) category->reset();
    }

    void finalize() override {
        for (auto& category : categories_) category->finalize();
    }

    int getNType() const override { return categories_[UNPAIRED]->getNType(); }

    void getTitles(std::vector<std::string>& titles) const override {
        const int n = getNType();
        std::vector<std::string> inTitles;
        categories_[UNPAIRED]->getTitles(inTitles);
        if (inTitles.size() != size_t(n)) throw std::runtime_error("inTitles.size() != nType");
        for (const std::string& title : inTitles) titles.push_back("CATEGORY\t" + title);
    }

    // FIRST_OF_PAIR, SECOND_OF_PAIR and PAIR when first-of-pair reads were
    // seen; UNPAIRED when unpaired reads were, or no first-of-pair read was.
    void getLines(std::vector<std::vector<std::string>>& lines) const override {
        const size_t n = size_t(getNType());
        std::array<std::vector<std::vector<std::string>>, 4> inTextOutput;
        for (size_t i = 0; i < inTextOutput.size(); ++i) {
            categories_[i]->getLines(inTextOutput[i]);
            if (inTextOutput[i].size() != n) throw std::runtime_error("inTextOutput[i].size() != nType");
        }
        // Keeps rows already in lines for the first n tables; append adds behind them.
        lines.resize(n);
        const bool paired = categories_[FIRST_OF_PAIR]->getReadCount() > 0;
        if (paired)
            for (int category : {FIRST_OF_PAIR, SECOND_OF_PAIR, PAIR}) append(lines, inTextOutput[size_t(category)], category);
        if (categories_[UNPAIRED]->getReadCount() > 0 || !paired) append(lines, inTextOutput[UNPAIRED], UNPAIRED);
    }

    // PAIR already holds both ends: 3 unpaired, 4 first and 4 second reads give 3 + 8 = 11.
    int64_t getReadCount() const override {
        return categories_[UNPAIRED]->getReadCount() + categories_[PAIR]->getReadCount();
    }

    const M& category(int index) const { return *categories_[size_t(index)]; }

    // The values index categories_ and the names in append, so the three must stay in step.
    enum Category { UNPAIRED = 0, FIRST_OF_PAIR = 1, SECOND_OF_PAIR = 2, PAIR = 3 };

private:
    static std::unique_ptr<M> make(const B& factory) {
        std::unique_ptr<ReadMetrics> made = factory.create();
        M* metric = dynamic_cast<M*>(made.get());
        if (!metric) throw std::bad_cast();
        // Ownership is let go only after the cast succeeded; on a failed cast, made still frees
        // the object.
        made.release();
        return std::unique_ptr<M>(metric);
    }

    static void append(std::vector<std::vector<std::string>>& lines,
                       const std::vector<std::vector<std::string>>& rows, int category) {
        static const char* const names[] = {"UNPAIRED", "FIRST_OF_PAIR", "SECOND_OF_PAIR", "PAIR"};
        for (size_t t = 0; t < lines.size(); ++t)
            for (const std::string& row : rows[t]) lines[t].push_back(std::string(names[category]) + "\t" + row);
    }

    std::array<std::unique_ptr<M>, 4> categories_;
    std::unique_ptr<M> scratch_;
};
