#pragma once

// Registers the algorithms that exist only in the test build of the driver.
void register_test_algorithms();

// The caller of the VCF and gVCF writers (TestGvcf.cpp).
void register_test_gvcf();

// The caller of VcfMerger (TestScoreInfo.cpp).
void register_test_score_info();

// The caller of PairHMM (TestPairHMM.cpp).
void register_test_pairhmm();

// The caller of the variant-calling framework (TestCaller.cpp).
void register_test_caller();

// The caller of the local assembly and the trimmer (TestAssembly.cpp).
void register_test_assembly();

// The haplotype caller with its realigned reads written out (TestRealigned.cpp).
void register_test_realigned();

// VarCal with its data points written out (TestVarCal.cpp).
void register_test_varcal();
