#pragma once
#include <boost/numeric/ublas/matrix.hpp>
#include <boost/numeric/ublas/vector.hpp>
#include <vector>

// Dense vectors and matrices of the recalibration model, stored row by row,
// and the few factorisations it needs, done by LAPACK. Boost 1.74's own
// array type no longer builds under C++20 (it calls the allocator's
// construct), so the storage is std::vector; the element layout is the same.
namespace varcal {
using Vector = boost::numeric::ublas::vector<double, std::vector<double>>;
using Matrix = boost::numeric::ublas::matrix<double, boost::numeric::ublas::row_major, std::vector<double>>;

// A vector of n zeros; an n x n matrix of zeros.
Vector zeroVector(size_t n);
Matrix zeroMatrix(size_t n);

// The determinant by LU decomposition (dgetrf): the product, row by row, of
// the diagonal of U, each negated where a row was swapped. A singular
// matrix gives 0, a 0 x 0 matrix 1.
double determinant(const Matrix& a);

// The inverse by LU decomposition (dgetrf, then dgetri). Returns LAPACK's
// info: 0 on success, i > 0 when U(i, i) is exactly 0 (a singular matrix,
// whose "inverse" is then garbage).
int invertMatrix(const Matrix& a, Matrix& inverse);

// The Cholesky factor of a (dpotrf, lower triangle); false when a is not
// positive definite. On success, diagonal holds the factor's diagonal.
bool choleskyDiagonal(const Matrix& a, std::vector<double>& diagonal);

// M(i, j) := M(j, i) for every j < i: a matrix accumulated on its upper
// triangle becomes whole.
void mirrorUpperTriangle(Matrix& m);

// values[k] := 10^(values[k] - the largest value), for k < count (at least
// 1); returns their sum. Log10 terms made linear without overflow or
// underflow of them all.
double powersOverLargest(double* values, size_t count);

// Scratch room for n doubles in a per-point loop: on the stack up to N, so
// that the usual model sizes allocate nothing; on the heap beyond.
template <size_t N>
class ScratchValues {
public:
    explicit ScratchValues(size_t n) {
        if (n > N) heap_.resize(n);
    }
    double* data() { return heap_.empty() ? stack_ : heap_.data(); }

private:
    double stack_[N];
    std::vector<double> heap_;
};
}  // namespace varcal
