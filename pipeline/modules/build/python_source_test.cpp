/*
 * Feeds small Python sources to analyze_python_sources and checks the description returned for
 * each file. Results are read by position, in the order the sources were given. A parsed file
 * yields definitions, fields and bare excepts, a broken one yields a syntax error, and without a
 * usable interpreter a file comes back unchecked.
 */
#include "pipeline/modules/build/python_source.h"

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace pipeline::modules::build {
namespace {

TEST(PythonSource, DescribesDefinitionsAtAnyDepthInSourceOrder) {
    const std::string code =
        "\"\"\"Module doc.\"\"\"\n"
        "class Box(Base, mixins.M):\n"
        "    \"\"\"A box.\"\"\"\n"
        "    items: list[int] = field(default_factory=list)\n"
        "    size: int = 3\n"
        "    def __init__(self, a: int, /, b, *rest, k: str = 'x'):\n"
        "        def inner() -> None: pass\n"
        "async def fetch(url: 'str') -> dict[str, int]:\n"
        "    try:\n"
        "        pass\n"
        "    except:\n"
        "        pass\n";
    // The second source is broken on purpose: its error must stay in its own entry and leave the
    // first file's result intact.
    auto infos = analyze_python_sources({{"a.py", code}, {"b.py", "def f(:\n"}});
    ASSERT_EQ(infos.size(), 2u);
    const auto& a = infos[0];
    ASSERT_TRUE(a.checked);
    EXPECT_FALSE(a.syntax_error);
    EXPECT_EQ(a.module_docstring, "Module doc.");
    // Box, __init__, inner and fetch: nested definitions share one flat list, so inner at index 2
    // precedes the top-level fetch.
    ASSERT_EQ(a.defs.size(), 4u);
    EXPECT_EQ(a.defs[0].kind, "ClassDef");
    EXPECT_EQ(a.defs[0].bases, (std::vector<std::string>{"Base", "mixins.M"}));
    EXPECT_TRUE(a.defs[0].opens_with_string);
    ASSERT_EQ(a.defs[0].fields.size(), 2u);
    EXPECT_EQ(a.defs[0].fields[0].annotation, "list[int]");
    EXPECT_EQ(a.defs[0].fields[0].default_call, "field");
    // `size` defaults to the plain value 3, which is no call, so there is no callee name to
    // report.
    EXPECT_FALSE(a.defs[0].fields[1].default_call);
    const auto& init = a.defs[1];
    EXPECT_EQ(init.name, "__init__");
    ASSERT_EQ(init.params.size(), 3u);  // self, a, b: not *rest nor keyword-only k
    EXPECT_EQ(init.params[1].annotation, "int");
    EXPECT_FALSE(init.params[2].annotation);
    EXPECT_FALSE(init.returns);
    EXPECT_EQ(a.defs[2].name, "inner");
    EXPECT_EQ(a.defs[2].returns, "None");
    EXPECT_EQ(a.defs[3].kind, "AsyncFunctionDef");
    EXPECT_EQ(a.defs[3].returns, "dict[str, int]");
    EXPECT_EQ(a.defs[3].line, 8);
    EXPECT_EQ(a.bare_excepts, std::vector<int>{11});

    ASSERT_TRUE(infos[1].checked);
    // Still checked: a syntax error is a finding about the file, unlike an interpreter that could
    // not run.
    ASSERT_TRUE(infos[1].syntax_error);
    EXPECT_EQ(infos[1].syntax_error->line, 1);
    EXPECT_FALSE(infos[1].syntax_error->message.empty());
}

TEST(PythonSource, FieldDefaultsAreDescribed) {
    const std::string code =
        "class M(BaseModel):\n"
        "    bare: int\n"
        "    plain: str = ''\n"
        "    needed: int = Field(..., description='Age')\n"
        "    later: int = Field(3, description=f'{x}')\n";
    const auto infos = analyze_python_sources({{"m.py", code}});
    ASSERT_TRUE(infos[0].checked);
    const auto& fields = infos[0].defs.at(0).fields;
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_FALSE(fields[0].has_default);
    EXPECT_TRUE(fields[1].has_default);
    // An empty string is still a default; only a literal `...` argument, as in `needed`, sets
    // ellipsis_arg.
    EXPECT_FALSE(fields[1].ellipsis_arg);
    EXPECT_TRUE(fields[2].ellipsis_arg);
    EXPECT_EQ(fields[2].description, "Age");
    EXPECT_FALSE(fields[3].ellipsis_arg);
    EXPECT_FALSE(fields[3].description) << "only a literal text is a description";
}

TEST(PythonSource, MissingInterpreterLeavesFilesUnchecked) {
    common::testing::TempRoot root;
    // Nothing here creates `no-python`, so the variable names an interpreter that cannot be
    // started.
    root.set("VELK_PYTHON3", (root.path() / "no-python").string());
    auto infos = analyze_python_sources({{"a.py", "x = 1\n"}});
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_FALSE(infos[0].checked);
    // The path is filled in even when unchecked, so a caller can tell which file went unexamined.
    EXPECT_EQ(infos[0].path, "a.py");
}

}  // namespace
}  // namespace pipeline::modules::build
