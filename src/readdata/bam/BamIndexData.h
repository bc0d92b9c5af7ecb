#pragma once
#include "readdata/bam/ReadWriterImpl.h"
#include "readdata/index/BamIndexHelper.h"

// A BAM part's piece data: its index data (entries or the piece's own
// builder), which the merging writer joins into the output's index.
class BamIndexData : public WriterDataImpl, public BamIndexPart {};
