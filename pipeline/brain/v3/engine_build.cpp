// Builds the process's answer engine. Each stage module fills its slot here as it lands; an empty slot
// is passed over by the cascade. A builder throws only when a component the engine cannot do without
// fails to build (the adapter then never retries); a damaged data file is the reader's to skip and log,
// so the engine still builds with the rest.

#include <memory>
#include <utility>

#include "common/settings.h"
#include "pipeline/brain/v3/adaptive_compression.h"
#include "pipeline/brain/v3/common_knowledge.h"
#include "pipeline/brain/v3/composer.h"
#include "pipeline/brain/v3/composite_embedding.h"
#include "pipeline/brain/v3/conversation_memory.h"
#include "pipeline/brain/v3/kb_store.h"
#include "pipeline/brain/v3/learned_import.h"
#include "pipeline/brain/v3/learning_mesh.h"
#include "pipeline/brain/v3/logic_engine.h"
#include "pipeline/brain/v3/math_engine.h"
#include "pipeline/brain/v3/number_shapes.h"
#include "pipeline/brain/v3/pipeline.h"
#include "pipeline/brain/v3/quick_replies.h"
#include "pipeline/brain/v3/retriever.h"
#include "pipeline/brain/v3/self_evolution.h"

namespace pipeline::brain::v3 {

std::unique_ptr<AnswerEngine> make_roreze3_engine() {
    RorezE3Options options;
    options.data_dir = common::brain_data_dir() / "roreze3";
    options.stages.quick_reply = [clock = options.clock](const std::string& intent, const std::string& text,
                                                         const std::string& language) {
        return sourced_quick_reply(intent, text, language, clock, nullptr);
    };
    MemoryOptions memory;
    memory.clock = options.clock;
    options.stages.memory = std::make_shared<ConversationMemory>(20, 1800, 5000, std::move(memory));
    get_common_knowledge_table();  // compile the table's patterns once, at build
    options.stages.common_knowledge = [](const std::string& q, const std::string&, const std::string&) {
        return sourced_common_knowledge(q);
    };
    options.stages.solve = sourced_solve;
    options.stages.reason = sourced_reason;
    install_kb_store(options.stages);  // loads the knowledge memory and core facts while the engine builds
    // The embedding engine reads the encoder's files from the engine's data folder on its first embedding.
    get_engine().set_data_dir(options.data_dir);
    auto compression = std::make_shared<AdaptiveCompressionManager>(options.clock);
    options.stages.compression_stats = [compression] { return compression->stats(); };
    // The store is fetched per question, so a reloaded store takes effect at once.
    options.stages.retrieve = [compression](const std::string& question, std::size_t top_k) {
        CompositeEmbeddingEngine& engine = get_engine();
        const CompositeVector vec = engine.embed(question);
        return V3Retriever(get_kb_store(), compression, &engine).retrieve(question, &vec, top_k);
    };
    get_composer().set_data_dir(options.data_dir);
    options.stages.composer = composer_slot();
    options.stages.learning = std::make_shared<LearningMesh>(&get_engine(), options.clock);
    options.stages.evolution = std::make_shared<SelfEvolution>(options.clock);
    install_learned_import(options.stages);  // after the composer and mesh it feeds; runs as the engine builds
    return std::make_unique<RorezE3>(std::move(options));
}

}  // namespace pipeline::brain::v3
