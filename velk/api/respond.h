#pragma once
// Building JSON answers and {"detail": text} refusals. Safe to call from any thread.

#include <string_view>

#include "common/json.h"
#include "velk/api/http_types.h"

namespace velk::api {

// A JSON answer; non-ASCII text is written raw (UTF-8).
Response json_response(const common::Json& body, int status = 200);
// {"detail": detail} with the status.
Response detail_response(int status, std::string_view detail);
Response html_response(std::string body, int status = 200);

}  // namespace velk::api
