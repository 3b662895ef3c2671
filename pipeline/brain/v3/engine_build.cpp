// Builds the process's answer engine. Each stage module fills its slot here as it lands; an empty slot
// is passed over by the cascade. A builder throws only when a component the engine cannot do without
// fails to build (the adapter then never retries); a damaged data file is the reader's to skip and log,
// so the engine still builds with the rest.

#include <memory>
#include <utility>

#include "common/settings.h"
#include "pipeline/brain/v3/pipeline.h"

namespace pipeline::brain::v3 {

std::unique_ptr<AnswerEngine> make_roreze3_engine() {
    RorezE3Options options;
    options.data_dir = common::brain_data_dir() / "roreze3";
    return std::make_unique<RorezE3>(std::move(options));
}

}  // namespace pipeline::brain::v3
