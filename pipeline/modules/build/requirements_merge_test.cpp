/*
 * Runs merge_requirements over a table of existing and answer texts and compares the whole merged
 * text, so line order, spelling and final newlines count as much as the bounds.
 */
#include "pipeline/modules/build/requirements_merge.h"

#include <gtest/gtest.h>

namespace pipeline::modules::build {
namespace {

// A task's bounds are kept whoever named the package first: the merged line holds both lines' bounds.
TEST(RequirementsMergeTest, TheStricterSpecifierIsKept) {
    struct Case {
        const char* name;
        std::string existing;
        std::string answer;
        // The full expected file: each line ends in a newline, even where `existing` lacked the
        // last one.
        std::string merged;
    };
    // In "two bounds join", "pydantic <2" loses its blank and becomes the clause "<2", which is
    // added after the held ">=1.10". In the last row, "requests>=2" is appended first, and
    // "requests<3" then finds that new line and joins it.
    const std::vector<Case> cases = {
        {"a bare name takes the task's bounds", "fastapi\npydantic\nhttpx\n", "pydantic>=1.10,<2\n",
         "fastapi\npydantic>=1.10,<2\nhttpx\n"},
        {"bounds already there are not loosened", "pydantic>=1.10,<2\n", "pydantic\n", "pydantic>=1.10,<2\n"},
        {"two bounds join", "pydantic>=1.10\n", "pydantic <2\n", "pydantic>=1.10,<2\n"},
        {"pip's name forms are one package", "Flask_SQLAlchemy\n", "flask-sqlalchemy==3.1.1\n",
         "Flask_SQLAlchemy==3.1.1\n"},
        {"extras and a marker join", "uvicorn\n", "uvicorn[standard]>=0.29 ; python_version >= \"3.9\"\n",
         "uvicorn[standard]>=0.29; python_version >= \"3.9\"\n"},
        {"new packages are appended, comments and options stay", "# base\n-r common.txt\nfastapi\n",
         "sqlalchemy>=2  # orm\nfastapi\n", "# base\n-r common.txt\nfastapi\nsqlalchemy>=2\n"},
        {"a direct reference is exact already", "mylib @ https://example.org/mylib-1.0.tar.gz\n",
         "mylib>=2\n", "mylib @ https://example.org/mylib-1.0.tar.gz\n"},
        {"a direct reference of the task replaces a bare name", "mylib\n",
         "mylib @ https://example.org/mylib-1.0.tar.gz\n", "mylib @ https://example.org/mylib-1.0.tar.gz\n"},
        {"no final newline in the project's file", "fastapi", "httpx\n", "fastapi\nhttpx\n"},
        {"the same package twice in one answer", "", "requests>=2\nrequests<3\n", "requests>=2,<3\n"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which one
    // failed.
    for (const auto& c : cases) EXPECT_EQ(merge_requirements(c.existing, c.answer), c.merged) << c.name;
}

}  // namespace
}  // namespace pipeline::modules::build
