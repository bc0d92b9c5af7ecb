#pragma once
// The target of the coverage run's gene table reader.
#include "fuzz/FuzzTarget.h"

// A damaged refGene table: the reader must take it or refuse it, never read
// past a line; what it takes holds, per transcript, as many exon starts and
// ends as its exon count, and each exon, inside the transcript's span,
// finds its gene.
void run_gene_list_target(ByteView input, FuzzContext& context);
