/*
 * Turns raw matrices into decomposition results, health labels and confidence values, using Eigen
 * only between the plain-vector inputs and outputs. dmd fits a linear step from each time column
 * to the next, and the modes it returns have one row per feature, the layout that project and
 * projection_score expect. Eigenvalues then go to eigenvalue_health, directly or through
 * batch_health and dominant_health. The remaining functions encode observables, pick a winning
 * answer, blend operators and map scores to eigenvalues. No state is kept between calls, so there
 * is no required order beyond passing one result to the next.
 */
#include "pipeline/brain/v2/koopman/koopman_core.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/num.h"

namespace pipeline::brain::v2::koopman {

namespace {

using Eigen::MatrixXcd;
using Eigen::MatrixXd;
using Eigen::VectorXcd;
using Eigen::VectorXd;

std::string shape_text(std::size_t rows, std::size_t cols) {
    return "(" + std::to_string(rows) + ", " + std::to_string(cols) + ")";
}

// Reads the width from the first row only, so a ragged matrix is reported by that row. An empty
// matrix has no first row to read and gives "(0,)".
std::string shape_text(const RMatrix& m) {
    if (m.empty()) return "(0,)";
    return shape_text(m.size(), m[0].size());
}

// True for an empty matrix as well, because m[0] is touched only inside the loop. Callers that
// need rows must test for emptiness themselves.
bool rectangular(const RMatrix& m) {
    for (const auto& row : m)
        if (row.size() != m[0].size()) return false;
    return true;
}

// The width comes from the first row, and a longer later row would write outside the matrix. dmd
// therefore checks rectangular() before calling this.
MatrixXd to_eigen(const RMatrix& m) {
    MatrixXd out(m.size(), m.empty() ? 0 : m[0].size());
    for (std::size_t i = 0; i < m.size(); ++i)
        for (std::size_t j = 0; j < m[i].size(); ++j) out(i, j) = m[i][j];
    return out;
}

MatrixXcd to_eigen(const CMatrix& m) {
    MatrixXcd out(m.size(), m.empty() ? 0 : m[0].size());
    for (std::size_t i = 0; i < m.size(); ++i)
        for (std::size_t j = 0; j < m[i].size(); ++j) out(i, j) = m[i][j];
    return out;
}

RMatrix from_eigen(const MatrixXd& m) {
    RMatrix out(m.rows(), RVector(m.cols()));
    for (Eigen::Index i = 0; i < m.rows(); ++i)
        for (Eigen::Index j = 0; j < m.cols(); ++j) out[i][j] = m(i, j);
    return out;
}

CMatrix from_eigen(const MatrixXcd& m) {
    CMatrix out(m.rows(), CVector(m.cols()));
    for (Eigen::Index i = 0; i < m.rows(); ++i)
        for (Eigen::Index j = 0; j < m.cols(); ++j) out[i][j] = m(i, j);
    return out;
}

double norm(const RVector& v) {
    double s = 0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

}  // namespace

DMDResult dmd(const RMatrix& X, std::optional<int> rank) {
    // The emptiness test must come first, since X[0] is read later in the same condition. Three
    // time steps are the minimum because the automatic rank is capped at T - 2, which has to be at
    // least 1.
    if (X.empty() || !rectangular(X) || X[0].size() < 3)
        throw std::invalid_argument("X ต้องเป็น 2D array shape [features, timesteps>=3], got " + shape_text(X));
    const MatrixXd x = to_eigen(X);
    const Eigen::Index T = x.cols();
    // X1 holds columns 0 to T-2 and X2 columns 1 to T-1, so column k of X2 is the state one step
    // after column k of X1.
    const MatrixXd X1 = x.leftCols(T - 1);
    const MatrixXd X2 = x.rightCols(T - 1);
    Eigen::JacobiSVD<MatrixXd> svd(X1, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const VectorXd s = svd.singularValues();
    Eigen::Index r;
    if (rank) {
        if (*rank < 1) throw std::invalid_argument("rank must be at least 1");
        // A requested rank larger than the number of singular values is lowered to that number, as
        // leftCols(r) below cannot go past it.
        r = std::min<Eigen::Index>(*rank, s.size());
    } else {
        r = 0;
        // Singular values come sorted in descending order, so s(0) is the largest and counting the
        // values above the cut gives the length of the leading block to keep. The cut is relative,
        // which makes the choice independent of the scale of X.
        const double cut = s.size() ? 1e-10 * s(0) : 0.0;
        for (Eigen::Index i = 0; i < s.size(); ++i)
            if (s(i) > cut) ++r;
        // At least one mode is kept even for all-zero data. With T = 4 the upper bound is min(2,
        // 20) = 2, however many features there are.
        r = std::clamp<Eigen::Index>(r, 1, std::min<Eigen::Index>(T - 2, 20));
        r = std::min<Eigen::Index>(r, s.size());
    }
    const MatrixXd Ur = svd.matrixU().leftCols(r);
    const MatrixXd Vr = svd.matrixV().leftCols(r);
    VectorXd sinv(r);
    // A zero singular value gets a zero reciprocal instead of infinity, so an explicit rank above
    // the true rank of the data still gives finite products.
    for (Eigen::Index i = 0; i < r; ++i) sinv(i) = s(i) > 0 ? 1.0 / s(i) : 0.0;
    // Shared by the reduced operator and the modes. Multiplying by Ur transposed gives the r x r
    // matrix A, while multiplying by the eigenvectors of A lifts them back to feature space.
    const MatrixXd X2VS = X2 * Vr * sinv.asDiagonal();
    const MatrixXd A = Ur.transpose() * X2VS;
    Eigen::EigenSolver<MatrixXd> eig(A);
    const VectorXcd lambda = eig.eigenvalues();
    const MatrixXcd W = eig.eigenvectors();
    const MatrixXcd modes = X2VS.cast<std::complex<double>>() * W;

    DMDResult out;
    out.A_tilde = from_eigen(A);
    out.modes = from_eigen(modes);
    out.eigenvalues.assign(lambda.data(), lambda.data() + lambda.size());
    try {
        const VectorXcd x0 = X1.col(0).cast<std::complex<double>>();
        // Least-squares fit of the first snapshot: modes * b approximates column 0 of X, so b says
        // how strongly each mode is present at the start.
        const VectorXcd b = modes.completeOrthogonalDecomposition().solve(x0);
        // Thrown only to reach the handler below, which replaces unusable amplitudes with ones and
        // keeps the eigenvalues and modes.
        if (!b.allFinite()) throw std::runtime_error("not finite");
        out.amplitudes.assign(b.data(), b.data() + b.size());
    } catch (const std::exception&) {
        out.amplitudes.assign(static_cast<std::size_t>(r), std::complex<double>(1.0, 0.0));
    }
    return out;
}

EigenHealth eigenvalue_health(std::complex<double> lambda) {
    EigenHealth h;
    h.magnitude = std::abs(lambda);
    h.phase = std::atan2(lambda.imag(), lambda.real()) * 180.0 / M_PI;
    // Tested before the magnitude, so oscillation wins over the other labels: 0.1 - 0.5i has
    // magnitude about 0.51 but is reported as oscillating, not forgetting. Values exactly at
    // STABLE_MIN or STABLE_MAX count as stable.
    if (std::fabs(lambda.imag()) > 0.1) {
        h.status = "oscillating";
        h.action = "ปรับ learning rate — ระบบสั่นไม่เสถียร";
    } else if (h.magnitude < STABLE_MIN) {
        h.status = "forgetting";
        h.action = "trigger consolidation — |λ|=" + common::fixed_text(h.magnitude, 3) + " ต่ำกว่า " +
                   common::float_text(STABLE_MIN);
    } else if (h.magnitude > STABLE_MAX) {
        h.status = "overfitting";
        h.action = "rebalance domain — |λ|=" + common::fixed_text(h.magnitude, 3) + " สูงกว่า " +
                   common::float_text(STABLE_MAX);
    } else {
        h.status = "stable";
        h.action = "ปกติ ✅";
    }
    return h;
}

std::vector<EigenHealth> batch_health(const CVector& eigenvalues) {
    std::vector<EigenHealth> out;
    for (const auto& l : eigenvalues) out.push_back(eigenvalue_health(l));
    return out;
}

EigenHealth dominant_health(const CVector& eigenvalues) {
    if (eigenvalues.empty()) throw std::invalid_argument("no eigenvalues");
    std::size_t best = 0;
    for (std::size_t i = 1; i < eigenvalues.size(); ++i)
        if (std::abs(eigenvalues[i]) > std::abs(eigenvalues[best])) best = i;
    return eigenvalue_health(eigenvalues[best]);
}

// Scales x to unit length and, for every degree except 1, appends the squares. {3, 4} has norm 5
// and becomes {0.6, 0.8, 0.36, 0.64}. A vector with norm up to 1e-10 is left unscaled to avoid
// dividing by almost zero.
RVector encode_observable(const RVector& x, int degree) {
    RVector v = x;
    const double n = norm(v);
    if (n > 1e-10)
        for (double& e : v) e /= n;
    if (degree == 1) return v;
    RVector out = v;
    for (double e : v) out.push_back(e * e);
    return out;
}

RMatrix encode_batch(const RMatrix& rows, int degree) {
    RMatrix out;
    for (const auto& r : rows) out.push_back(encode_observable(r, degree));
    return out;
}

CVector project(const RVector& x, const CMatrix& modes) {
    if (x.size() != modes.size())
        throw std::invalid_argument("Dimension mismatch: x=" + std::to_string(x.size()) +
                                    ", modes=" + std::to_string(modes.size()));
    VectorXcd xv(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) xv(i) = x[i];
    const VectorXcd c = to_eigen(modes).completeOrthogonalDecomposition().solve(xv);
    return CVector(c.data(), c.data() + c.size());
}

double projection_score(const RVector& x, const CMatrix& modes) {
    try {
        const double nx = norm(x);
        // Returns before the division by nx below.
        if (nx < 1e-10) return 0.0;
        const CVector c = project(x, modes);
        double err = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            std::complex<double> y = 0;
            for (std::size_t j = 0; j < c.size(); ++j) y += modes[i][j] * c[j];
            // Compares x with the real part of the reconstruction only. An error half as long as x
            // scores 0.5, and one as long as x or longer scores 0.
            err += (x[i] - y.real()) * (x[i] - y.real());
        }
        const double score = std::max(0.0, 1.0 - std::sqrt(err) / nx);
        return std::isfinite(score) ? score : 0.0;
    } catch (const std::exception&) {
        return 0.0;
    }
}

std::pair<WorldAnswer, std::string> collapse(const std::vector<WorldAnswer>& worlds) {
    if (worlds.empty()) throw std::invalid_argument("ต้องมี worlds อย่างน้อย 1");
    if (worlds.size() == 1) return {worlds[0], "single"};
    std::size_t best = 0;
    for (std::size_t i = 1; i < worlds.size(); ++i)
        if (worlds[i].eigenvalue > worlds[best].eigenvalue) best = i;
    // Both labels return the strongest world unchanged; the label only tells whether its
    // eigenvalue reached WIN_THRESHOLD.
    return {worlds[best], worlds[best].eigenvalue >= WIN_THRESHOLD ? "winner_take_all" : "weighted"};
}

RMatrix interpolate_K(const RMatrix& K1, const RMatrix& K2, double t) {
    // The order of the tests matters: K1[0] and K2[0] are read only once the row counts match and
    // K1 is known to have rows.
    const bool same = K1.size() == K2.size() && rectangular(K1) && rectangular(K2) &&
                      (K1.empty() || K1[0].size() == K2[0].size());
    if (!same) throw std::invalid_argument("Shape mismatch: K1=" + shape_text(K1) + ", K2=" + shape_text(K2));
    t = std::clamp(t, 0.0, 1.0);
    RMatrix out = K1;
    for (std::size_t i = 0; i < K1.size(); ++i)
        for (std::size_t j = 0; j < K1[i].size(); ++j) out[i][j] = (1 - t) * K1[i][j] + t * K2[i][j];
    return out;
}

RMatrix build_K_from_dmd(const DMDResult& result) { return result.A_tilde; }

double prediction_error(const RVector& prediction, const RVector& actual) {
    // Only the common prefix is compared and extra elements are ignored. {1, 1, 9} against {1, 2}
    // gives sqrt(1) / sqrt(5), about 0.447.
    const std::size_t n = std::min(prediction.size(), actual.size());
    double diff = 0, a = 0, p = 0;
    for (std::size_t i = 0; i < n; ++i) {
        diff += (prediction[i] - actual[i]) * (prediction[i] - actual[i]);
        a += actual[i] * actual[i];
        p += prediction[i] * prediction[i];
    }
    // A near-zero actual vector cannot serve as a divisor, so the result becomes the absolute
    // length of the prediction.
    if (std::sqrt(a) < 1e-10) return std::sqrt(p);
    return std::sqrt(diff) / std::sqrt(a);
}

// Out-of-range scores saturate: 7.5 gives 0.75, 12 gives 1 and -3 gives 0.
double score_to_eigenvalue(double score) { return std::clamp(score / 10.0, 0.0, 1.0); }
double eigenvalue_to_score(double eigenvalue) { return std::clamp(eigenvalue * 10.0, 0.0, 10.0); }
// The sign is ignored, so -0.8 passes the default threshold of 0.7.
bool is_confident(double eigenvalue, double threshold) { return std::fabs(eigenvalue) >= threshold; }

}  // namespace pipeline::brain::v2::koopman
