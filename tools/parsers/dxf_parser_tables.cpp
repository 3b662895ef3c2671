/*
 * Defines the type-name list once for all includers, each name spelled as it follows group code 0
 * in a drawing.
 */
#include <array>
#include <string_view>

#include "tools/parsers/dxf_parser.h"

namespace tools::parsers {

const std::array<std::string_view, 17> SUPPORTED_ENTITIES = {
    "LINE",  "LWPOLYLINE", "POLYLINE",  "CIRCLE", "ARC",     "ELLIPSE", "SPLINE", "POINT",  "TEXT",
    "MTEXT", "INSERT",     "DIMENSION", "LEADER", "MLEADER", "HATCH",   "SOLID",  "3DFACE",
};

}  // namespace tools::parsers
