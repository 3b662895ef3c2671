#pragma once
// The brain engine's public names in one place, at the package level (pipeline::brain::v2): the shared
// records and stores, the understanding and generation engines, the reasoning and thinking engines, the
// state persistence, the hub and its adapter. A convenience for callers that use many of them; modules
// inside the brain engine include the headers they need instead.

#include "pipeline/brain/v2/generate/explainer.h"
#include "pipeline/brain/v2/generate/response_generator.h"
#include "pipeline/brain/v2/hub/adapter.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/persistence.h"
#include "pipeline/brain/v2/knowledge/background_learner.h"
#include "pipeline/brain/v2/knowledge/context_compressor.h"
#include "pipeline/brain/v2/knowledge/knowledge_base.h"
#include "pipeline/brain/v2/knowledge/knowledge_compressor.h"
#include "pipeline/brain/v2/knowledge/knowledge_expander.h"
#include "pipeline/brain/v2/knowledge/unified_knowledge.h"
#include "pipeline/brain/v2/language/language_engine.h"
#include "pipeline/brain/v2/language/semantic_understanding.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/reasoning/reasoning_teachers.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/dedup.h"
#include "pipeline/brain/v2/store/encoding.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/store/schema.h"
#include "pipeline/brain/v2/store/storage.h"
#include "pipeline/brain/v2/store/tokenizer.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"

namespace pipeline::brain::v2 {

// Records and stores.
using store::BrainFile;
using store::BrainStore;
using store::BrainTokenizer;
using store::CompressionEngine;
using store::ConnectionGraph;
using store::Contrast;
using store::ContrastMemory;
using store::DedupEngine;
using store::Edge;
using store::LinkType;
using store::Node;
using store::NodeType;
using store::Procedure;
using store::ProcedureStore;
// Knowledge.
using knowledge::BackgroundLearner;
using knowledge::ContextCompressor;
using knowledge::KnowledgeBase;
using knowledge::KnowledgeCompressor;
using knowledge::KnowledgeExpander;
using knowledge::UnifiedKnowledge;
// Understanding and generation.
using generate::Explainer;
using generate::ResponseGenerator;
using language::Intent;
using language::IntentType;
using language::LanguageEngine;
using language::SemanticUnderstanding;
// Reasoning and thinking.
using reasoning::MockTeacher;
using reasoning::ReasoningEngine;
using reasoning::Teacher;
using reasoning::ThinkResult;
using thinking::StageResult;
using thinking::ThinkingContext;
using thinking::ThinkingPipeline;
using thinking::ThinkingResult;
// The hub, its persistence and its adapter.
using hub::BrainPersistence;
using hub::ChatResult;
using hub::get_rerudi2_adapter;
using hub::RerudI2;
using hub::RerudI2Adapter;
using hub::reset_rerudi2_adapter;

}  // namespace pipeline::brain::v2
