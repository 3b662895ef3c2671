/*
 * Fixed data that sorts an error text into a category. Each row joins a category name to text
 * patterns, a suggested fix and a root-cause sentence; the last two come back in the fix
 * description and the analysis description that the tests check. Rows are tried from the top and
 * the first hit decides, so a row's position is part of its meaning. A separate entry covers texts
 * that no row matches.
 */
#include "pipeline/modules/maintain/bug_fixer.h"

namespace pipeline::modules::maintain {

// Order matters where patterns overlap: "TypeError: 'NoneType'" contains a pattern of both
// null_reference and type_error, and the earlier row wins. Adding a row also means raising the
// array size, or the initializer no longer compiles.
const std::array<ErrorCategory, 8> ERROR_PATTERNS = {{
    {"null_reference",
     {"NoneType", "AttributeError", "TypeError: 'NoneType'", "undefined is not", "Cannot read property",
      "null reference"},
     "Add null/None checks and Optional type hints",
     "Null/None reference accessed without proper guard"},
    {"type_error",
     {"TypeError", "expected str", "expected int", "type mismatch", "invalid type", ""},
     "Fix type mismatches and add proper type validation",
     "Type mismatch between expected and actual values"},
    {"import_error",
     {"ImportError", "ModuleNotFoundError", "No module named", "Cannot find module", "", ""},
     "Fix import paths or install missing dependencies",
     "Module or package import failure"},
    {"key_error",
     {"KeyError", "index out of range", "IndexError", "undefined index", "", ""},
     "Add key existence checks or use .get() with defaults",
     "Dictionary/array access with missing key or out-of-range index"},
    {"connection_error",
     {"ConnectionError", "ConnectionRefused", "ECONNREFUSED", "timeout", "TimeoutError", ""},
     "Add retry logic and connection error handling",
     "Network connection failure or timeout"},
    {"permission_error",
     {"PermissionError", "EACCES", "Permission denied", "forbidden", "403", ""},
     "Fix file/resource permissions",
     "Insufficient file or resource permissions"},
    {"logic_error",
     {"assertion", "AssertionError", "unexpected value", "invalid state", "", ""},
     "Fix logical condition and add assertions",
     "Logical error in program flow or conditions"},
    {"race_condition",
     {"deadlock", "race condition", "concurrent", "already locked", "transaction", ""},
     "Add proper locking/synchronization",
     "Concurrent access without proper synchronization"},
}};

// Kept out of the table because it is a fallback, not a match: "something odd" ends here with
// confidence 0.3 instead of 0.7.
const ErrorCategory UNKNOWN_ERROR = {"unknown",
                                     {"", "", "", "", "", ""},
                                     "Manual investigation required",
                                     "Root cause requires manual investigation"};

}  // namespace pipeline::modules::maintain
