#pragma once
// Hand-made recalibration table files for tests.
#include <string>
#include <vector>

// The rows of a hand-made table file; Arguments keep their defaults unless
// rows are given, and the Quantized map is the identity unless every
// quality is mapped to quantizedTo.
struct TableRows {
    std::vector<std::string> arguments;
    int quantizedTo = -1;
    std::vector<std::string> readGroups, qualities, covariates;
};

inline std::string tableText(const TableRows& t) {
    std::string text = "#:KORVINTA_QCAL_TABLE.V1:5\n";
    auto section = [&](int columns, const char* name, const char* header, const std::vector<std::string>& rows) {
        text += "#:KORVINTA_QCAL_TABLE:" + std::to_string(columns) + ":" + std::to_string(rows.size()) + ";\n";
        text += std::string("#:KORVINTA_QCAL_TABLE:") + name + ":\n" + header + "\n";
        for (const std::string& row : rows) text += row + "\n";
        text += "\n";
    };
    section(2, "Arguments", "Argument\tValue", t.arguments);
    std::vector<std::string> map;
    for (int q = 0; q < 94; ++q)
        map.push_back(std::to_string(q) + "\t0\t" + std::to_string(t.quantizedTo < 0 ? q : t.quantizedTo));
    section(3, "Quantized", "QualityScore\tCount\tQuantizedScore", map);
    section(6, "RecalTable0", "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors",
            t.readGroups);
    section(6, "RecalTable1", "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors",
            t.qualities);
    section(8, "RecalTable2",
            "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\tObservations\tErrors",
            t.covariates);
    return text;
}

