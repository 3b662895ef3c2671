#include <stdexcept>

#include "pipeline/brain/v3/engine.h"

namespace pipeline::brain::v3 {

// Placeholder until the answer pipeline lands: the adapter reports "RorezE3 not available".
std::unique_ptr<AnswerEngine> make_roreze3_engine() {
    throw std::runtime_error("answer pipeline not built yet");
}

}  // namespace pipeline::brain::v3
