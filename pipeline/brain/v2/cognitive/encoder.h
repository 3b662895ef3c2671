#pragma once
// The sentence encoder the cognitive layer thinks with: 384-dimension multilingual sentence vectors of
// length 1, one text or a batch at a time.
//
// No sentence-embedding model can be installed on this machine, so the production loader finds none and
// the layer stays out of every chat. Tests hand in an encoder of their own through `EncoderLoader`.
//
// Threads: the background systems serialise every call into an encoder, so an implementation need not
// guard itself.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/brain/v2/cognitive/types.h"

namespace pipeline::brain::v2::cognitive {

inline constexpr int EMBEDDING_DIM = 384;

class Encoder {
  public:
    virtual ~Encoder() = default;
    // The vector of one text.
    virtual Vector encode(const std::string& text) = 0;
    // The vectors of several texts, in their order, computed `batch_size` at a time.
    virtual std::vector<Vector> encode_batch(const std::vector<std::string>& texts, int batch_size) = 0;
};

// Loads the encoder on first use; null when the embedding library or its model is missing.
using EncoderLoader = std::function<std::shared_ptr<Encoder>()>;

// The loader of this build: there is no embedding library to load, so it always gives null.
EncoderLoader default_encoder_loader();

}  // namespace pipeline::brain::v2::cognitive
