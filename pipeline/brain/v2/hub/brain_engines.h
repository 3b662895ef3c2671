#pragma once
// The hub's engine table: one member per row, in construction order. A member is empty when its engine is
// switched off (the enhanced set, the cognitive layer, self-thinking, the study group), when its
// construction failed, or when its engine is not part of this build yet; every use checks the member first,
// so an empty one is never touched.
//
// Rows are built in brain_rows.cpp, which is the one place a new engine joins: its build line, its
// pipeline collaborator and its statistics key all live there.
//
// Threads: the members are set once by the constructor; afterwards they are only read. Each engine guards
// its own state.

#include <memory>

namespace pipeline::brain::v2::language {
class LanguageEngine;
class DialoguePolicy;
class ProbabilityTensor;
class SemanticNLU;
class ProbabilityMatrix;
class RoutingMatrices;
class AxisComputer;
class SemanticUnderstanding;
}  // namespace pipeline::brain::v2::language
namespace pipeline::brain::v2::knowledge {
class ConversationManager;
class KnowledgeBase;
class KnowledgeExpander;
class ContextCompressor;
class UnifiedKnowledge;
class BackgroundLearner;
class KnowledgeCompressor;
class SourceReliability;
class UserMemory;
class ConceptNetwork;
class ViralGrowthController;
class PatternCompressor;
}  // namespace pipeline::brain::v2::knowledge
namespace pipeline::brain::v2::store {
class ThaiWordCutter;
class BrainStore;
class DedupEngine;
class BrainTokenizer;
}  // namespace pipeline::brain::v2::store
namespace pipeline::brain::v2::generate {
class ResponseGenerator;
class Explainer;
class ResponseComposer;
class MetaphorEngine;
class TextGenerator;
class CreativeComposer;
class GenerativeEngine;
}  // namespace pipeline::brain::v2::generate
namespace pipeline::brain::v2::reasoning {
class Teacher;
class ReasoningEngine;
class SelfCorrector;
class InferenceEngine;
class EvaluationFramework;
class CausalEngine;
// Engines whose rows join when their code lands.
class EmotionalCompass;
class NovelReasoner;
class AnalogyEngine;
class ProcedureComposer;
class SelfAnalyzer;
class MentalSimulation;
class AbstractionEngine;
class CuriosityEngine;
class WhatIfEngine;
class BlendEngine;
class DreamEngine;
class TrendProjectionEngine;
class ConstraintRelaxation;
class NoveltyScorer;
class GoalBacktracker;
class TimeTravelerEngine;
}  // namespace pipeline::brain::v2::reasoning
namespace pipeline::brain::v2::thinking {
class ThinkingRouter;
class ThinkingPipeline;
class AdversarialDebate;
class BeginnerMindEngine;
class MultiBrainOrchestrator;
class DelphiEngine;
class WisdomOfCrowds;
class GeniusNetwork;
}  // namespace pipeline::brain::v2::thinking
namespace pipeline::brain::v2::koopman {
class KoopmanBrainLayer;
}
namespace pipeline::brain::v2::metrics {
class MetricCollector;
}
namespace pipeline::brain::v2::cognitive {
class CognitiveEngine;
}
namespace pipeline::brain::v2::study {
class SelfThinkingEngine;
class StudyGroupOrchestrator;
}
namespace pipeline::brain::v2::hub {
// Rows of the hub's own subsystem that join when their code lands.
class PerceptionSystem;
}  // namespace pipeline::brain::v2::hub

namespace pipeline::brain::v2::hub {

template <class T>
using Row = std::shared_ptr<T>;

struct BrainEngines {
    Row<language::LanguageEngine> language;                 // 1
    Row<knowledge::ConversationManager> conversations;      // 2
    Row<reasoning::Teacher> teacher;                        // 3
    Row<reasoning::ReasoningEngine> reasoning;              // 4
    Row<reasoning::EmotionalCompass> emotion;               // 5
    Row<generate::ResponseGenerator> response_gen;          // 6: the reasoning engine's own
    Row<generate::Explainer> explainer;                     // 6
    Row<knowledge::KnowledgeBase> knowledge;                // 6
    Row<language::DialoguePolicy> dialogue;                 // 7
    Row<store::ThaiWordCutter> word_cutter;                 // 8
    Row<language::ProbabilityTensor> tensor;                // 9 (enhanced)
    Row<language::SemanticNLU> semantic_nlu;                // 10 (enhanced)
    // 11: the knowledge memory is the hub's own member.
    Row<language::ProbabilityMatrix> prob_matrix;           // 12
    Row<language::RoutingMatrices> routing;                 // 13
    Row<language::AxisComputer> axis_computer;              // 14
    Row<generate::ResponseComposer> composer;               // 15 (enhanced)
    Row<knowledge::KnowledgeExpander> fact_expander;        // 16 (enhanced)
    Row<reasoning::NovelReasoner> novel_reasoner;           // 17 (enhanced)
    Row<reasoning::SelfCorrector> corrector;                // 18 (enhanced)
    Row<knowledge::ContextCompressor> ctx_compressor;       // 19 (enhanced)
    Row<knowledge::UnifiedKnowledge> unified_kb;            // 20 (enhanced)
    Row<knowledge::BackgroundLearner> bg_learner;           // 21 (enhanced)
    Row<knowledge::KnowledgeCompressor> kb_compressor;      // 22 (enhanced)
    Row<reasoning::AnalogyEngine> analogy;                  // 23
    Row<reasoning::ProcedureComposer> composer_proc;        // 24
    Row<reasoning::SelfAnalyzer> self_analyzer;             // 25
    Row<reasoning::MentalSimulation> simulator;             // 26
    Row<reasoning::AbstractionEngine> abstraction;          // 27
    Row<reasoning::CuriosityEngine> curiosity;              // 28
    Row<generate::MetaphorEngine> metaphor;                 // 29
    Row<reasoning::WhatIfEngine> whatif_engine;             // 30 (not the facade operation `whatif`)
    Row<reasoning::BlendEngine> blender;                    // 31
    Row<thinking::AdversarialDebate> debate;                // 32
    Row<thinking::BeginnerMindEngine> beginner_mind;        // 33
    Row<reasoning::DreamEngine> dream;                      // 34
    Row<reasoning::TrendProjectionEngine> trend;            // 35
    Row<reasoning::ConstraintRelaxation> constraint;        // 36
    Row<reasoning::NoveltyScorer> novelty;                  // 37
    Row<reasoning::GoalBacktracker> goal_bt;                // 38
    Row<reasoning::EmotionalCompass> emotional_compass;     // 39: a second instance beside `emotion`
    Row<thinking::MultiBrainOrchestrator> multi_brain;      // 40: over the reasoning engine's stores
    // The reasoning engine's own multi-brain (handed to it in row 4), typed: deep thinking and the saved
    // dream counters use it, while row 40 keeps its own counters.
    Row<thinking::MultiBrainOrchestrator> reasoning_multi_brain;
    Row<reasoning::TimeTravelerEngine> time_traveler;       // 41
    Row<thinking::DelphiEngine> delphi;                     // 42
    Row<thinking::WisdomOfCrowds> wisdom;                   // 43
    Row<store::BrainStore> storage;                         // 44
    Row<store::DedupEngine> dedup;                          // 45
    Row<store::BrainTokenizer> thai_tokenizer;              // 46
    Row<language::SemanticUnderstanding> semantic;          // 47
    Row<reasoning::InferenceEngine> inference;              // 48
    Row<generate::TextGenerator> text_gen;                  // 49
    Row<reasoning::EvaluationFramework> evaluator;          // 50
    Row<generate::CreativeComposer> creative;               // 51
    Row<generate::GenerativeEngine> _generative;            // 52: process-wide, never owned alone
    // 53: the built-in procedures live in the reasoning engine.
    Row<knowledge::SourceReliability> source_reliability;   // 54
    Row<knowledge::UserMemory> _user_memory;                // 55: process-wide
    Row<reasoning::CausalEngine> _causal;                   // 56
    Row<thinking::ThinkingRouter> _thinking_router;         // 57
    Row<thinking::GeniusNetwork> _genius_network;           // 58
    Row<thinking::ThinkingPipeline> _thinking;              // 59
    Row<metrics::MetricCollector> _collector;               // 60: process-wide, never owned alone
    Row<knowledge::ConceptNetwork> concept_network;         // 61
    Row<knowledge::ViralGrowthController> _growth;          // 62
    Row<knowledge::PatternCompressor> _compressor;          // 63
    Row<PerceptionSystem> perception;                       // 64
    Row<cognitive::CognitiveEngine> _cognitive;             // 65 (COGNITIVE_ENABLED)
    Row<koopman::KoopmanBrainLayer> _koopman_layer;         // 66
    Row<study::SelfThinkingEngine> _self_thinking;          // 67 (BRAIN_SELF_THINKING)
    Row<study::StudyGroupOrchestrator> _study_group;        // 68 (BRAIN_STUDY_GROUP)
};

}  // namespace pipeline::brain::v2::hub
