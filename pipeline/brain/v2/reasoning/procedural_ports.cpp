/*
 * Builds four reasoning engines over the stores of one ReasoningEngine and puts them into the
 * matching slots of the caller's port set. The analogy and abstraction engines go in behind small
 * adapters that narrow their results to what the ports expect, while the composer and the planner
 * are stored as they are. All four share the same store objects and the same mutex. Nothing is
 * installed in the engine here: the caller still has to hand the filled set back to it.
 */
#include "pipeline/brain/v2/reasoning/procedural_ports.h"

#include <memory>
#include <utility>

#include "pipeline/brain/v2/reasoning/abstraction.h"
#include "pipeline/brain/v2/reasoning/analogy.h"
#include "pipeline/brain/v2/reasoning/planner.h"
#include "pipeline/brain/v2/reasoning/procedure_composer.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"

namespace pipeline::brain::v2::reasoning {

namespace {

// The analogy engine as the reasoning engine's analogy attempt reads it.
class AnalogyAttempt : public AnalogyPort {
  public:
    explicit AnalogyAttempt(std::shared_ptr<AnalogyEngine> engine) : engine_(std::move(engine)) {}
    std::vector<AnalogyHit> find_similar(const std::string& problem, const std::vector<std::string>& tags,
                                         std::size_t top_n) override {
        std::vector<AnalogyHit> hits;
        // Only the procedure name and the score cross the port; the rest of each match is dropped,
        // and the engine's order is kept.
        for (const AnalogyMatch& m : engine_->find_similar(problem, tags, std::nullopt, top_n))
            hits.push_back({m.source_procedure, m.similarity_score});
        return hits;
    }
    common::Json stats() const override { return engine_->stats(); }

  private:
    std::shared_ptr<AnalogyEngine> engine_;
};

// The abstraction engine as the reasoning engine's principle trace reads it.
class AbstractionAttempt : public AbstractionPort {
  public:
    explicit AbstractionAttempt(std::shared_ptr<AbstractionEngine> engine) : engine_(std::move(engine)) {}
    std::optional<std::string> find_principle_for(const std::vector<std::string>& tags) override {
        // The principle is reduced to its name, so the caller holds no reference into the
        // compression store.
        if (auto p = engine_->find_principle_for(tags)) return p->name;
        return std::nullopt;
    }
    common::Json stats() const override { return engine_->stats(); }

  private:
    std::shared_ptr<AbstractionEngine> engine_;
};

}  // namespace

void fill_procedural_ports(const ReasoningEngine& engine, EnginePorts& ports) {
    // Passing this mutex on matters: a composer given none makes one of its own, and would then no
    // longer exclude the other engines working on the same store.
    const auto& mu = engine.shared_store_mutex();
    ports.analogy = std::make_shared<AnalogyAttempt>(
        std::make_shared<AnalogyEngine>(engine.graph(), engine.procedures(), engine.contrasts(), mu));
    ports.composer = std::make_shared<ProcedureComposer>(engine.procedures(), mu);
    ports.abstraction = std::make_shared<AbstractionAttempt>(
        std::make_shared<AbstractionEngine>(engine.compression(), engine.procedures(), engine.graph(), mu));
    ports.planner = std::make_shared<Planner>(engine.procedures(), engine.graph(), engine.contrasts(),
                                              engine.compression(), mu);
}

}  // namespace pipeline::brain::v2::reasoning
