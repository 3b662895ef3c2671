#pragma once
// Numeric helpers of the brain engine's Koopman layer: exact dynamic mode decomposition, eigenvalue
// health, observable encoding, projection, the collapse of parallel-world answers and the conversions
// between 0..10 scores and 0..1 eigenvalues. Pure functions over plain vectors (the array library stays
// inside the implementation); safe from any thread. Bad input throws std::invalid_argument with the
// documented message.

#include <complex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::koopman {

using RVector = std::vector<double>;
using RMatrix = std::vector<RVector>;  // row-major: rows of equal length
using CVector = std::vector<std::complex<double>>;
using CMatrix = std::vector<CVector>;

inline constexpr double STABLE_MIN = 0.9;
inline constexpr double STABLE_MAX = 1.1;
inline constexpr double WIN_THRESHOLD = 0.95;

struct DMDResult {
    CMatrix modes;        // features x rank
    CVector eigenvalues;  // rank
    CVector amplitudes;   // rank
    RMatrix A_tilde;      // rank x rank
};

// One world's answer: its confidence as an eigenvalue in 0..1 and its raw 0..10 score.
struct WorldAnswer {
    std::string world_id;
    std::string answer;
    double eigenvalue = 0.0;
    double raw_score = 0.0;
    common::Json metadata = common::Json::object();
};

struct EigenHealth {
    std::string status;  // "stable", "oscillating", "forgetting", "overfitting"
    double magnitude = 0.0;
    double phase = 0.0;  // degrees
    std::string action;
};

// X is features x time steps (at least 3). Rank: automatic when absent.
DMDResult dmd(const RMatrix& X, std::optional<int> rank = std::nullopt);

EigenHealth eigenvalue_health(std::complex<double> lambda);
std::vector<EigenHealth> batch_health(const CVector& eigenvalues);
// The health of the eigenvalue of largest magnitude (the first on a tie). Throws for an empty vector.
EigenHealth dominant_health(const CVector& eigenvalues);

RVector encode_observable(const RVector& x, int degree = 2);
RMatrix encode_batch(const RMatrix& rows, int degree = 2);

// Least-squares coefficients c with modes c ~ x (modes: features x modes).
CVector project(const RVector& x, const CMatrix& modes);
// 0..1: how well the modes reproduce x; 0.0 on any failure.
double projection_score(const RVector& x, const CMatrix& modes);

// The winning world and how it won ("single", "winner_take_all", "weighted"). Throws for an empty list.
std::pair<WorldAnswer, std::string> collapse(const std::vector<WorldAnswer>& worlds);

RMatrix interpolate_K(const RMatrix& K1, const RMatrix& K2, double t);
RMatrix build_K_from_dmd(const DMDResult& result);
double prediction_error(const RVector& prediction, const RVector& actual);

double score_to_eigenvalue(double score);
double eigenvalue_to_score(double eigenvalue);
bool is_confident(double eigenvalue, double threshold = 0.7);

}  // namespace pipeline::brain::v2::koopman
