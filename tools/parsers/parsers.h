#pragma once
// The document parsers: PDF, DXF, the DWG-to-DXF converter and Markdown.

#include "tools/parsers/dwg_converter.h"
#include "tools/parsers/dxf_parser.h"
#include "tools/parsers/md_parser.h"
#include "tools/parsers/pdf_parser.h"
