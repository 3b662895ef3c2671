/*
 * Looks up both folders in the shared settings on each call.
 */
#include "velk/config.h"

#include "common/settings.h"

namespace velk {

std::filesystem::path VELK_HOME() { return common::velk_home(); }

std::filesystem::path DATA_DIR() { return common::node_data_dir(); }

}  // namespace velk
