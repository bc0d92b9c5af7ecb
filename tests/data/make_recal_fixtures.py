#!/usr/bin/env python3
"""Makes the recalibration fixtures of the fuzz driver: recal_table.txt, a
small table file, and recal_part.bin, a small part file (one-base contexts,
cycles up to 1, read group rgA with cells and a second one without).

Both are written here from the formats' description, without this project's
code; a unit test checks that the program reads them and writes the part
file back byte for byte.

Made with: python3 tests/data/make_recal_fixtures.py tests/data
"""
import struct
import sys

QUALITIES = 94


def text(value):
    data = value.encode()
    return struct.pack('<i', len(data)) + data


def part_file():
    context_cells = (4 ** 1 + 1) * QUALITIES
    cycle_cells = (1 - (-1) + 2) * QUALITIES
    block = context_cells + cycle_cells + QUALITIES + 1
    cells_per_group = 3 * block
    head = struct.pack('<i', 93) + text('')
    covariates = ['ReadGroupCovariate', 'CycleCovariate']
    head += struct.pack('<i', len(covariates)) + b''.join(text(c) for c in covariates)
    head += text('ILLUMINA') + struct.pack('<b', 45) + text('')
    head += struct.pack('<ibbiib', 1, 45, 2, 1, 1, -1)  # indels, insertions, tail, cycle, mismatches, default
    head += struct.pack('<Bid', 0, 16, -1.0)  # no_standard_covs, levels, prior
    head += struct.pack('<BiiB', 0, 6, 0, 2)  # run_without_dbsnp, preserve, quantize, low-quality end
    head += struct.pack('<i', QUALITIES) + struct.pack('<3i', block, block, block)
    head += struct.pack('<iiiii', 6, context_cells, context_cells, -1, 1)
    head += struct.pack('<i', 2)

    cells = [[0.0, -1.0, 0, 0] for _ in range(cells_per_group)]

    def add(index, observations, errors):
        cells[index][2] += observations
        cells[index][3] += errors << 24

    for event, quality, observations, errors in ((0, 30, 1000, 10), (1, 78, 500, 2)):
        start = event * block
        add(start, observations, errors)
        add(start + 1 + quality, observations, errors)
        add(start + 1 + QUALITIES + quality * 5 + 2, observations - 100, errors)  # context "G"
        add(start + 1 + QUALITIES + quality * 5 + 4, 100, 0)  # no context
        add(start + 1 + QUALITIES + context_cells + quality * 4 + 2, observations, errors)  # cycle 1
    body = struct.pack('<i', cells_per_group) + text('rgA')
    body += b''.join(struct.pack('<ddQQ', *cell) for cell in cells)
    body += struct.pack('<i', 0)
    return head + body


def table_file():
    prefix = '#:KORVINTA_QCAL_TABLE:'
    out = ['#:KORVINTA_QCAL_TABLE.V1:5']
    arguments = [
        ('binary_tag_name', 'null'),
        ('covariate', 'ReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate'),
        ('default_platform', 'null'), ('deletions_default_quality', '45'), ('force_platform', 'null'),
        ('indels_context_size', '3'), ('insertions_default_quality', '45'), ('low_quality_tail', '2'),
        ('maximum_cycle_value', '500'), ('mismatches_context_size', '2'), ('mismatches_default_quality', '-1'),
        ('no_standard_covs', 'false'), ('quantizing_levels', '16'), ('recalibration_report', 'null'),
        ('run_without_dbsnp', 'false'), ('solid_nocall_strategy', 'THROW_EXCEPTION'),
        ('solid_recal_mode', 'SET_Q_ZERO'),
    ]
    out += [prefix + '2:17;', prefix + 'Arguments:Recalibration argument collection values used in this run',
            'Argument\tValue']
    out += ['%s\t%s' % row for row in arguments] + ['']
    out += [prefix + '3:94', prefix + 'Quantized:Quality quantization map', 'QualityScore\tCount\tQuantizedScore']
    for q in range(QUALITIES):
        count = {20: 400, 27: 1000, 30: 600}.get(q, 0)
        out.append('%d\t%d\t%d' % (q, count, q if q > 6 else 6))
    out.append('')
    out += [prefix + '6:2', prefix + 'RecalTable0:',
            'ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors',
            'rgA\tM\t23.0000\t24.7712\t1000\t20.00', 'rgA\tI\t27.0000\t45.0000\t1000\t1.25', '']
    out += [prefix + '6:3', prefix + 'RecalTable1:',
            'ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors',
            'rgA\t20\tM\t20.00\t400\t10.00', 'rgA\t30\tM\t24.00\t600\t10.00', 'rgA\t45\tI\t27.00\t1000\t1.25', '']
    out += [prefix + '8:4', prefix + 'RecalTable2:',
            'ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\tObservations\tErrors',
            'rgA\t30\tGC\tContext\tM\t24.00\t600\t10.00', 'rgA\t45\tTGC\tContext\tI\t27.00\t1000\t1.25',
            'rgA\t20\t-2\tCycle\tM\t20.00\t400\t10.00', 'rgA\t45\t1\tCycle\tI\t27.00\t1000\t1.25', '']
    return '\n'.join(out) + '\n'


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else '.'
    with open(folder + '/recal_part.bin', 'wb') as part:
        part.write(part_file())
    with open(folder + '/recal_table.txt', 'w') as table:
        table.write(table_file())


main()
