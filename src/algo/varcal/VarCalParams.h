#pragma once
#include <cstdint>

// The model settings of the variant recalibration, one per option of the
// same name. VarCal holds them by value and hands them to its models, which
// copy them whole.
struct VarCalParams {
    double shrinkage = 1.0;                // prior weight of a component's mean
    double dirichlet = 0.001;              // prior count of each mixture weight
    double prior_counts = 20.0;            // prior degrees of freedom of a component's precision
    double max_mq = 0.0;                   // MQ above it is missing; > 0 turns MQ into a logit
    int32_t max_gaussians = -1;            // good-model components; negative: 8, or 4 for indels
    int32_t max_neg_gaussians = 2;         // bad-model components (at most max_gaussians)
    int32_t kmeans_iter = 100;             // k-means rounds of the random initialisation
    int32_t max_iter = 150;                // most fitting iterations
    int32_t min_iter = 2;                  // fewest fitting iterations before the convergence test
    int32_t min_training_variants = 1000;  // a smaller good training set is warned about
    int32_t iter_for_marginal = 20;        // normal draws per missing annotation when scoring
    int32_t iter_for_marginal_mode = 0;    // 0: missing annotations drawn one at a time, else jointly
    double std_thresh = 10.0;              // outlier threshold on normalised values
    double prob_tol = 0.002;               // convergence tolerance of the fitting
    double min_accept_lod = -2000.0;       // score base for points whose good score is infinite
    double bad_lod_thresh = -5.0;          // LOD below which a point joins the bad training set
    int32_t nthr = -1;                     // scoring threads; below 1 the pool decides
    int32_t consistent = 1;                // non-zero: a generator per scoring chunk, whatever the threads
    int32_t partsize = 131072;             // data points per chunk of every parallel step
};
