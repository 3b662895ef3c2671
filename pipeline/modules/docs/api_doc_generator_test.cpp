/*
 * Runs the documentation generator over small Python projects in a temporary folder and compares
 * the returned result and the written documents with exact expected values. The fixture tests
 * share one sample application: one checks the OpenAPI document, one the whole Markdown text, and
 * one the framework's own description of the same code. The others cover a project without routes,
 * a source that does not parse and an output folder outside the project. The last two tests call
 * the static signature and annotation readers directly and need no files.
 */
#include "pipeline/modules/docs/api_doc_generator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs.h"
#include "common/process.h"
#include "common/test_support.h"
#include "common/launch_test_support.h"

namespace pipeline::modules::docs {
namespace {

namespace fs = std::filesystem;
using common::Json;

// The documents print this moment as 07:15, so the two odd seconds show that the time is cut to
// the minute.
constexpr double APIDOC_NOW = 1771571702.0;  // 2026-02-20 07:15:02 UTC

// Creates the parent folders first, since opening a stream does not create them. Binary mode keeps
// the line ends as given, and the temporary stream is closed at the end of the statement, so the
// text is on disk before the generator reads it.
void apidoc_write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

const char* const APIDOC_FIXTURE = R"PY(from typing import Optional

from fastapi import APIRouter, Depends, FastAPI, Query
from pydantic import BaseModel, Field

app = FastAPI()
router = APIRouter()


class UserCreate(BaseModel):
    name: Optional[str] = ""
    age: int = Field(..., description="Age")


class User(BaseModel):
    id: int
    tags: list[str] = []


def get_db():
    return None


@router.post("/users", status_code=201, tags=["users"])
async def create_user(user: UserCreate):
    """Create a user.

    Stores the user.

    Args:
        user (UserCreate): the new user
        user: said twice
        notify (bool): send a welcome mail
    Returns:
        the stored user
    """
    return user


@app.get("/items/{item_id}", response_model=User)
def get_item(item_id: int, q: str = Query("")):
    return {"id": item_id, "tags": []}


@app.get("/", deprecated=True)
def read_root(db: str = Depends(get_db)):
    return {}


app.include_router(router)
)PY";

// The project sits one level below the temporary root, so a test can look for files that escaped
// into the root. Its folder name, shop, is where the expected title "shop API" comes from.
class ApiDocGeneratorTest : public ::testing::Test {
  protected:
    ApiDocGeneratorTest() : project_(root_.path() / "shop") { fs::create_directories(project_); }
    // The fixed clock makes the whole Markdown text comparable, including its "Generated" line.
    ApiDocGenerator generator() const {
        return ApiDocGenerator(project_, [] { return APIDOC_NOW; });
    }
    // Reads the document back from disk instead of using the returned object, so the tests that
    // call it also check the writing. A missing file makes value() throw, which fails the test.
    Json read_spec() const {
        const std::string text = common::read_text(project_ / "docs" / "openapi.json").value();
        EXPECT_TRUE(text.ends_with("}\n")) << "the project's formatter wants one final newline";
        return common::parse_json(text);
    }

    // Must stay declared before project_: members are initialised in declaration order, and
    // project_ is built from this root's path.
    common::testing::TempRoot root_;
    fs::path project_;
};

TEST_F(ApiDocGeneratorTest, FixtureAppOperationsAndSchemas) {
    apidoc_write(project_ / "main.py", APIDOC_FIXTURE);
    const ApiDocResult result = generator().generate();
    ASSERT_TRUE(result.success);
    ASSERT_EQ(result.routes.size(), 3u);
    const Json spec = read_spec();
    // The file and the returned object must hold the same document, so the checks below count for
    // both.
    EXPECT_EQ(spec, result.openapi_spec);
    EXPECT_EQ(spec["openapi"], "3.0.3");
    EXPECT_EQ(
        spec["info"],
        Json({{"title", "shop API"}, {"version", "1.0.0"}, {"description", "API documentation for shop"}}));

    const Json& create = spec["paths"]["/users"]["post"];
    EXPECT_EQ(create["summary"], "Create a user.");
    // The docstring's body and the text under Returns are joined by a blank line, while the Args
    // entries go to the parameters instead.
    EXPECT_EQ(create["description"], "Stores the user.\n\nthe stored user");
    EXPECT_EQ(create["tags"], Json::array({"users"}));
    // The code comes from status_code in the decorator. This route names no response_model, so its
    // response has no content entry.
    EXPECT_EQ(create["responses"], Json({{"201", {{"description", "Successful response"}}}}));
    EXPECT_EQ(create["requestBody"]["content"]["application/json"]["schema"],
              Json({{"$ref", "#/components/schemas/UserCreate"}}));
    // The signature reading lists the body model as a required query parameter too. A name appears once:
    // the signature's entry takes the first docstring description; a name only the docstring has is appended.
    EXPECT_EQ(create["parameters"],
              Json::parse(R"([{"name": "user", "in": "query", "required": true, "schema": {"type": "string"},
                                "description": "the new user"},
                               {"name": "notify", "in": "query", "required": false, "schema": {"type": "bool"},
                                "description": "send a welcome mail"}])"));

    // This handler has neither a docstring nor tags. The summary is then made from the function
    // name, get_item giving "Get Item", and the tag from the first path segment, "items".
    const Json& item = spec["paths"]["/items/{item_id}"]["get"];
    EXPECT_EQ(item["summary"], "Get Item");
    EXPECT_EQ(item["operationId"], "get_item");
    EXPECT_EQ(item["tags"], Json::array({"items"}));
    EXPECT_EQ(
        item["parameters"],
        Json::parse(R"([{"name": "item_id", "in": "query", "required": true, "schema": {"type": "integer"}},
                              {"name": "q", "in": "query", "required": false, "schema": {"type": "string"}}])"));
    EXPECT_EQ(item["responses"]["200"]["content"]["application/json"]["schema"]["$ref"],
              "#/components/schemas/User");

    // The path "/" has an empty first segment, which gives the single empty tag expected below.
    const Json& root = spec["paths"]["/"]["get"];
    EXPECT_FALSE(root.contains("parameters")) << "a Depends parameter is left out";
    EXPECT_EQ(root["tags"], Json::array({""}));
    EXPECT_EQ(root["deprecated"], true);

    // Only age is required: its Field(...) has the ellipsis that marks a field without a default,
    // while name has the default "". Optional shows up separately, as nullable.
    EXPECT_EQ(spec["components"]["schemas"]["UserCreate"],
              Json::parse(R"({"type": "object", "properties": {"name": {"type": "string", "nullable": true},
                              "age": {"type": "integer", "description": "Age"}}, "required": ["age"]})"));
    // The default [] keeps tags out of the required list.
    EXPECT_EQ(spec["components"]["schemas"]["User"]["required"], Json::array({"id"}));
    EXPECT_EQ(spec["components"]["schemas"]["User"]["properties"]["tags"],
              Json::parse(R"({"type": "array", "items": {"type": "string"}})"));
}

// The endpoint table keeps the order of the source, with /users first, while the detail sections
// are sorted by tag: the empty one, Items, Users. Without a docstring the table shows the function
// name with blanks, "get item", where the OpenAPI document has "Get Item".
TEST_F(ApiDocGeneratorTest, MarkdownReferenceOfTheFixture) {
    apidoc_write(project_ / "main.py", APIDOC_FIXTURE);
    const ApiDocResult result = generator().generate("docs", {"markdown"});
    // Only "markdown" was asked for, so the other format must leave no file behind.
    EXPECT_FALSE(fs::exists(project_ / "docs" / "openapi.json"));
    EXPECT_EQ(common::read_text(project_ / "docs" / "API.md").value(), result.markdown);
    EXPECT_EQ(
        result.markdown,
        "# shop API\n\nGenerated: 2026-02-20 07:15 UTC\n\n## Endpoints\n\n"
        "| Method | Path | Summary |\n|--------|------|---------|\n"
        "| `POST` | `/users` | Create a user. |\n| `GET` | `/items/{item_id}` | get item |\n"
        "| `GET` | `/` | read root (deprecated) |\n\n"
        "## \n\n### `GET /` **DEPRECATED**\n\n**Source:** `main.py:46`\n\n---\n\n"
        "## Items\n\n### `GET /items/{item_id}`\n\n**Parameters:**\n\n"
        "| Name | In | Type | Required | Description |\n|------|-----|------|----------|-------------|\n"
        "| `item_id` | query | integer | True |  |\n| `q` | query | string | False |  |\n\n"
        "**Response:** `User`\n\n**Source:** `main.py:41`\n\n---\n\n"
        "## Users\n\n### `POST /users`\n\n**Create a user.**\n\nStores the user.\n\nthe stored user\n\n"
        "**Parameters:**\n\n"
        "| Name | In | Type | Required | Description |\n|------|-----|------|----------|-------------|\n"
        "| `user` | query | string | True | the new user |\n| `notify` | query | bool | False | send a welcome mail |\n\n"
        "**Source:** `main.py:25`\n\n---\n");
}

// The framework's own description of the same app agrees on paths, methods, status codes and given tags
// (the framework leaves tags out where the decorator names none; path parameters are "query" here).
TEST_F(ApiDocGeneratorTest, AgreesWithTheFrameworksOwnDescription) {
    apidoc_write(project_ / "main.py", APIDOC_FIXTURE);
    const ApiDocResult result = generator().generate();
    common::ProcessOptions options;
    // The script puts "." on the import path, so it finds main.py only when it runs in the project
    // folder.
    options.cwd = project_;
    const auto run =
        common::testing::run_from_test({common::python_interpreter(), "-c",
                     "import json, sys; sys.path.insert(0, '.'); import main; s = main.app.openapi(); "
                     "print(json.dumps({p: {m: {'codes': sorted(o['responses']), 'tags': o.get('tags')} "
                     "for m, o in ops.items()} for p, ops in s['paths'].items()}))"},
                    options);
    // An empty output also covers a failed import of the framework, since the script prints only
    // at its end; the test is then skipped, not failed.
    if (run.missing || run.out.empty()) GTEST_SKIP() << "python3 with fastapi is not available: " << run.err;
    const Json theirs = Json::parse(run.out);
    ASSERT_EQ(theirs.size(), result.openapi_spec["paths"].size());
    for (const auto& [path, ops] : result.openapi_spec["paths"].items()) {
        ASSERT_TRUE(theirs.contains(path)) << path;
        for (const auto& [method, op] : ops.items()) {
            ASSERT_TRUE(theirs[path].contains(method)) << path << " " << method;
            const Json& their = theirs[path][method];
            // The framework may list more codes than the declared one, such as 422 for validation
            // errors, so our first code only has to be among theirs.
            Json ours_codes = Json::array();
            for (const auto& [code, _] : op["responses"].items()) ours_codes.push_back(code);
            EXPECT_TRUE(std::find(their["codes"].begin(), their["codes"].end(), ours_codes[0]) !=
                        their["codes"].end())
                << path << " " << ours_codes.dump() << " vs " << their["codes"].dump();
            if (!their["tags"].is_null()) {
                EXPECT_EQ(op["tags"], their["tags"]) << path;
            }
        }
    }
}

// Both documents are still written: the Markdown ends after one sentence, and paths is an empty
// object, not null.
TEST_F(ApiDocGeneratorTest, ProjectWithoutRoutes) {
    apidoc_write(project_ / "lib.py", "def helper():\n    return 1\n");
    const ApiDocResult result = generator().generate();
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.markdown, "# shop API\n\nGenerated: 2026-02-20 07:15 UTC\n\nNo API endpoints found.\n");
    EXPECT_EQ(read_spec()["paths"], Json::object());
}

TEST_F(ApiDocGeneratorTest, UnparsableFileKeepsRoutesButGivesNoDocumentation) {
    // The open bracket in the last line stops Python's parser, yet the route is still found,
    // because decorators and signatures do not depend on it. The single quotes and the empty tag
    // test the reading of the tag list.
    apidoc_write(project_ / "app" / "broken.py",
                 "@app.put(\"/orders/{id}\", tags=['orders', \"\"])\ndef update_order(order: Order):\n"
                 "    \"\"\"Update an order.\"\"\"\n    return (\n");
    // A route inside a virtual environment must not be reported; the size check below would
    // otherwise see two.
    apidoc_write(project_ / ".venv" / "lib.py", "@app.get(\"/hidden\")\ndef hidden():\n    pass\n");
    const ApiDocResult result = generator().generate();
    ASSERT_EQ(result.routes.size(), 1u);
    const RouteInfo& r = result.routes[0];
    EXPECT_EQ(r.file, "app/broken.py");
    EXPECT_EQ(r.line, 2);
    EXPECT_EQ(r.tags, std::vector<std::string>{"orders"});
    // The docstring is lost with the failed parse, so the route has no summary of its own, and the
    // OpenAPI document falls back to the function name, "Update Order".
    EXPECT_EQ(r.summary, "");
    EXPECT_TRUE(r.request_body.is_null());
    EXPECT_EQ(result.openapi_spec["paths"]["/orders/{id}"]["put"]["summary"], "Update Order");
}

// A folder outside the project is reported in errors, not thrown, and must not be created on the
// way.
TEST_F(ApiDocGeneratorTest, OutputFolderMustStayInsideTheProject) {
    const ApiDocResult result = generator().generate("../out");
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.errors, std::vector<std::string>{"Path outside project: ../out"});
    EXPECT_FALSE(fs::exists(root_.path() / "out"));
}

TEST(ApiDocSignatureTest, ParametersOfAHandlerSignature) {
    // Each string in lines is one source line, and expected is JSON text that is parsed before
    // comparing, so its spacing does not matter.
    struct Case {
        std::vector<std::string> lines;
        std::string expected;
    };
    // In the first case a has no default and so is a required query parameter, while the Path
    // default moves c to "path". The bracket that closes Path(...) ends the reading, so d is not
    // listed.
    const Case cases[] = {
        {{"def f(self, a: int, *args, b: float = 1.0, c: bool = Path(...), d: str = Header(None)):"},
         R"([{"name":"a","type":"integer","in":"query","required":true},)"
         R"({"name":"c","type":"boolean","in":"path","required":false}])"},
        // The reading stops at the first ")", so nothing after a call in a default is seen.
        {{"async def g(", "    meta: dict,", "    ids: List[int] = Query([]),", "    late: int,", "):"},
         R"([{"name":"meta","type":"object","in":"query","required":true},)"
         R"({"name":"ids","type":"array","in":"query","required":false}])"},
        {{"def h():"}, "[]"},
        {{"x = 1"}, "[]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApiDocGenerator::signature_parameters(c.lines, 0), Json::parse(c.expected)) << c.lines[0];
    }
}

// Optional is unwrapped into nullable, and List keeps its item type while dict drops its own. Item
// becomes a reference although no such model exists here, since only the annotation's text is
// read; uuid falls back to string.
TEST(ApiDocSignatureTest, FieldSchemasOfAnnotations) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"({"type":"string"})"},
        {"Optional[int]", R"({"type":"integer","nullable":true})"},
        {"List[Item]", R"({"type":"array","items":{"$ref":"#/components/schemas/Item"}})"},
        {"dict[str, int]", R"({"type":"object"})"},
        {"datetime", R"({"type":"string"})"},
        {"float", R"({"type":"number"})"},
        {"uuid", R"({"type":"string"})"},
    };
    for (const auto& [annotation, expected] : cases) {
        EXPECT_EQ(ApiDocGenerator::field_schema(annotation), Json::parse(expected)) << annotation;
    }
}

}  // namespace
}  // namespace pipeline::modules::docs
