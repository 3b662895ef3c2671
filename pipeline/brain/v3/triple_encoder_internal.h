#pragma once
// The network weights as Eigen matrices, shared by the encoder's translation units only (keeps Eigen
// out of triple_encoder.h).

#include <Eigen/Core>

#include "pipeline/brain/v3/triple_encoder.h"

namespace pipeline::brain::v3 {

using RowMatrixF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

struct MiniNeuralEncoder::Weights {
    RowMatrixF w1;  // vocabulary rows x NEURAL_HIDDEN
    RowMatrixF w2;  // NEURAL_HIDDEN x NEURAL_DIM
};

}  // namespace pipeline::brain::v3
