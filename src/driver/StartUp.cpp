/*
 * Runs the process's set-up as one flat list of calls. The order of the lines is the order of
 * construction, so a step that relies on another must stand below it: the log sink comes before
 * the loggers, and the registry before the units that register. Nothing is checked or returned
 * here, and the function keeps no state of its own. It has to finish before code that uses these
 * objects runs.
 */
#include "driver/StartUp.h"

#include "algo/assembler/ActiveRegionTrimmer.h"
#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/HCAssemblerLogger.h"
#include "algo/assembler/align/Cigar.h"
#include "algo/assembler/align/GraphDiffCheck.h"
#include "algo/assembler/graph/BaseCodes.h"
#include "algo/assembler/graph/KmerGraphBuilder.h"
#include "algo/assembler/graph/SeqGraphUtilLogger.h"
#include "algo/metrics/AlignmentStat.h"
#include "algo/metrics/coverage/CoverageMetrics.h"
#include "algo/metrics/gcbias/GCBias.h"
#include "algo/metrics/hsmetric/HsMetricAlgo.h"
#include "algo/metrics/quality/InsertSizeMetricAlgo.h"
#include "algo/metrics/quality/MeanQualityByCycle.h"
#include "algo/metrics/quality/QualDistribution.h"
#include "algo/deduzoz/DeduZoz.h"
#include "algo/deduzoz/RecalStaticTables.h"
#include "algo/onco/tnsnv/TNsnv.h"
#include "algo/onco/varedodureva/VAredodureva.h"
#include "algo/pairhmm/EngineScale.h"
#include "algo/preprocess/dedup/Dedup.h"
#include "algo/preprocess/dedup/ZuvirAdadodevu.h"
#include "algo/preprocess/ReadWriter.h"
#include "algo/preprocess/realign/Realigner.h"
#include "algo/varcal/ApplyVarCal.h"
#include "algo/varcal/VarCal.h"
#include "algo/varcal/eval/VariantEvaluator.h"
#include "algo/vcall/Annotator.h"
#include "algo/vcall/genotyper/Genotyper.h"
#include "algo/vcall/ridororid/RIDOrorid.h"
#include "algo/vcall/rozazazedu/Rozazazedu.h"
#include "base/Algo.h"
#include "base/Log10Tables.h"
#include "base/Logger.h"
#include "base/ProfileStat.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CRAMHandle.h"
#include "readdata/index/BamIndex.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VariantContext.h"

void static_startup() {
    // Objects with static storage are destroyed in the reverse order of their construction, so
    // moving this call down would let the sink go before objects built above it.
    FileLoggerEngine::process_engine();
    // Has to stand above the register_ calls for the algorithms, which put their entries into it.
    algo_registry();
    register_read_writer();
    init_engine_scale_constants();
    register_zuvir_adadodevu();
    register_dedup();
    register_realigner();
    register_deduzoz();
    init_recal_static_tables();
    register_alignment_stat();
    register_mean_quality_by_cycle();
    register_qual_distribution();
    register_gc_bias();
    register_insert_size_metric_algo();
    register_hs_metric_algo();
    register_coverage_metrics();
    register_germline_annotators();
    register_genotyper();
    register_rozazazedu();
    register_ridororid();
    register_tnsnv();
    register_varedodureva();
    register_varcal();
    register_apply_varcal();
    register_variant_evaluator();
    // A unit that gains its own logger needs its call below the sink's, as here.
    rozazazedu_logger();
    varedodureva_logger();
    init_cigar_operators();
    // The Smith-Waterman defaults and the pad (CigarUtils.h) are compile-time
    // constants, there before any step runs and never unset.
    hc_assembler_logger();
    kmer_graph_builder_logger();
    seq_graph_util_logger();
    trimmer_logger();
    feature_graph_assembler_logger();
    init_base_codes();
    init_graph_diff_check();
    init_bam_aux_value_class();
    register_cram_format();
    register_bam_format();
    bam_pseudo_bin_enabled();
    init_default_indel_quals();
    init_vcf_constants();
    init_log10_tables();
    // Not the full set of timing lines: Walkers ask for "advance" and "exec_no_coor" by name at
    // first use, so those are left out of the start-up on purpose.
    init_profile_stats();
}
