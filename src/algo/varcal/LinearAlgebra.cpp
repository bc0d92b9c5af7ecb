#include "algo/varcal/LinearAlgebra.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

// LAPACK's Fortran entry points (reference LAPACK, 32-bit integers). The
// character argument of dpotrf carries its length as a hidden last argument.
extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, size_t uploLength);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* pivots, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* pivots, double* work, const int* lwork, int* info);
}

namespace varcal {
namespace {
// 10^x rounds to 0 for every x below about -323.6 (the smallest subnormal
// double is 4.9e-324).
constexpr double NEGLIGIBLE_EXPONENT = -330.0;

// Every matrix given to LAPACK is square and symmetric where it matters, so
// the row-major storage reads the same as Fortran's column-major one for
// the Cholesky factor's diagonal and the determinant; the LU inverse of the
// transpose is the transpose of the inverse, which for a symmetric matrix
// is itself. A 0 x 0 matrix never reaches LAPACK: its lda would be 0, an
// illegal argument that stops the process inside LAPACK.
int order(const Matrix& a) { return int(a.size1()); }
}  // namespace

Vector zeroVector(size_t n) { return Vector(n, 0.0); }

Matrix zeroMatrix(size_t n) { return Matrix(n, n, 0.0); }

double determinant(const Matrix& a) {
    const int n = order(a);
    if (n == 0) return 1.0;
    std::vector<double> lu(a.data().begin(), a.data().end());
    std::vector<int> pivots(size_t(n) + 1);
    int info = 0;
    dgetrf_(&n, &n, lu.data(), &n, pivots.data(), &info);
    // A singular matrix still factorises (info > 0 only says U has a zero
    // on its diagonal), so its determinant comes out as 0.
    double product = 1.0;
    for (int i = 0; i < n; ++i) {
        const double sign = pivots[size_t(i)] == i + 1 ? 1.0 : -1.0;
        product *= sign * lu[size_t(i) * size_t(n) + size_t(i)];
    }
    return product;
}

int invertMatrix(const Matrix& a, Matrix& inverse) {
    const int n = order(a);
    inverse = a;
    if (n == 0) return 0;
    std::vector<int> pivots(size_t(n) + 1);
    const int workSize = n * n;
    std::vector<double> work(static_cast<size_t>(workSize));
    double* values = inverse.data().data();
    int info = 0;
    dgetrf_(&n, &n, values, &n, pivots.data(), &info);
    if (info != 0) return info;
    dgetri_(&n, values, &n, pivots.data(), work.data(), &workSize, &info);
    return info;
}

bool choleskyDiagonal(const Matrix& a, std::vector<double>& diagonal) {
    const int n = order(a);
    diagonal.clear();
    if (n == 0) return true;
    std::vector<double> factor(a.data().begin(), a.data().end());
    int info = 0;
    dpotrf_("L", &n, factor.data(), &n, &info, 1);
    if (info != 0) return false;
    for (int i = 0; i < n; ++i) diagonal.push_back(factor[size_t(i) * size_t(n) + size_t(i)]);
    return true;
}

void mirrorUpperTriangle(Matrix& m) {
    for (size_t i = 0; i < m.size1(); ++i)
        for (size_t j = 0; j < i; ++j) m(i, j) = m(j, i);
}

double powersOverLargest(double* values, size_t count) {
    double largest = values[0];
    for (size_t k = 1; k < count; ++k)
        if (values[k] > largest) largest = values[k];
    double sum = 0.0;
    for (size_t k = 0; k < count; ++k) {
        // Far below the largest, the power is 0 however it is computed:
        // spared the call, as most components are far from most points.
        const double exponent = values[k] - largest;
        values[k] = exponent < NEGLIGIBLE_EXPONENT ? 0.0 : std::pow(10.0, exponent);
        sum += values[k];
    }
    return sum;
}
}  // namespace varcal
