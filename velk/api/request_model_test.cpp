/*
 * Builds small models and runs parse_body and parse_query on requests made in memory, with no
 * server involved. Accepted input is judged by the object that comes back: its defaults, converted
 * types and unknown keys. Refused input is judged by the type, loc and message inside the thrown
 * RequestModelError. Where a test expects a refusal, the line after the parse call records a
 * failure, so a call that wrongly succeeds is noticed.
 */
#include "velk/api/request_model.h"

#include <gtest/gtest.h>

namespace velk::api {
namespace {

RequestModel transfer_model() {
    RequestModel m;
    m.required("sender", FieldType::Text)
        .required("amount", FieldType::Number,
                  [](const common::Json& v) -> std::optional<std::string> {
                      // Reads the value as a double without testing its type, so it relies on
                      // running after conversion: an amount sent as the text "2.5" must already be
                      // a number here.
                      if (v.get<double>() <= 0) return "Amount must be positive";
                      return std::nullopt;
                  })
        .optional("nonce", FieldType::Integer, 0)
        .optional("data", FieldType::Object, common::Json::object());
    return m;
}

Request with_body(std::string body) {
    Request r;
    r.method = "POST";
    r.body = std::move(body);
    return r;
}

TEST(RequestModelTest, DefaultsAreFilledAndLaxValuesCoerced) {
    auto out =
        transfer_model().parse_body(with_body(R"({"sender": "a", "amount": "2.5", "nonce": 3.0, "x": 1})"));
    EXPECT_EQ(out["sender"], "a");
    EXPECT_DOUBLE_EQ(out["amount"].get<double>(), 2.5);
    // Equality with 3 could hold for a stored 3.0 too, so the integer type is checked apart.
    EXPECT_TRUE(out["nonce"].is_number_integer());
    EXPECT_EQ(out["nonce"], 3);
    EXPECT_EQ(out["data"], common::Json::object());
    EXPECT_EQ(out["x"], 1);
}

TEST(RequestModelTest, EveryFieldErrorIsListed) {
    try {
        // Four faults at once: no sender, an amount refused by its check, a nonce with a fraction,
        // and a list where an object belongs. The errors are expected in the order the model
        // declares its fields.
        transfer_model().parse_body(with_body(R"({"amount": -1, "nonce": 1.5, "data": []})"));
        FAIL() << "expected a model error";
    } catch (const RequestModelError& e) {
        const auto& errs = e.errors();
        ASSERT_EQ(errs.size(), 4u);
        EXPECT_EQ(errs[0]["type"], "missing");
        EXPECT_EQ(errs[0]["loc"], common::Json::array({"body", "sender"}));
        EXPECT_EQ(errs[0]["msg"], "Field required");
        EXPECT_EQ(errs[1]["msg"], "Amount must be positive");
        EXPECT_EQ(errs[2]["type"], "int_from_float");
        EXPECT_EQ(errs[3]["type"], "dict_type");
    }
}

// Amounts and measured times are taken only as the JSON numbers they must be.
TEST(RequestModelTest, JsonOnlyNumbersRefuseTextsFlagsAndOutOfRangeValues) {
    // Each field has a default, so a case can send one field alone and a refusal must hold exactly
    // one error.
    RequestModel m;
    m.optional("amount", FieldType::JsonNumber, 0.0)
        .optional("units", FieldType::JsonInteger, 0)
        .optional("compute_ms", FieldType::JsonNumber, 0, number_between(0, 86'400'000));
    struct Case {
        const char* body;
        const char* field;
        const char* type;  // "" when accepted
    };
    // 3.0 passes as an integer because nothing is lost, while 1.5 does not. 1e308 is a finite
    // number, so it passes the type and fails only at the range check, hence value_error and not
    // float_type.
    const Case cases[] = {
        {R"({"amount": 2.5})", "amount", ""},
        {R"({"amount": "1"})", "amount", "float_type"},
        {R"({"amount": true})", "amount", "float_type"},
        {R"({"amount": null})", "amount", "float_type"},
        {R"({"units": 3.0})", "units", ""},
        {R"({"units": "3"})", "units", "int_type"},
        {R"({"units": false})", "units", "int_type"},
        {R"({"units": 1.5})", "units", "int_from_float"},
        {R"({"compute_ms": 12.5})", "compute_ms", ""},
        {R"({"compute_ms": 0})", "compute_ms", ""},
        {R"({"compute_ms": -1})", "compute_ms", "value_error"},
        {R"({"compute_ms": 1e308})", "compute_ms", "value_error"},
        {R"({"compute_ms": "5"})", "compute_ms", "float_type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            common::Json out = m.parse_body(with_body(c.body));
            // Reached only when nothing was thrown, so a case that expects an error type fails
            // here.
            EXPECT_STREQ(c.type, "");
            EXPECT_TRUE(out[c.field].is_number());
        } catch (const RequestModelError& e) {
            ASSERT_EQ(e.errors().size(), 1u);
            EXPECT_EQ(e.errors()[0]["type"], c.type);
            EXPECT_EQ(e.errors()[0]["loc"], common::Json::array({"body", c.field}));
        }
    }
    // Query texts are still read as numbers.
    Request q;
    // A query carries nothing but texts, so "4.5" is accepted here although the body refuses "1"
    // for the same field.
    q.query = {{"amount", "4.5"}, {"units", "7"}};
    common::Json out = m.parse_query(q);
    EXPECT_DOUBLE_EQ(out["amount"].get<double>(), 4.5);
    EXPECT_EQ(out["units"], 7);
}

TEST(RequestModelTest, BodyThatIsNotAnObjectIsRefused) {
    struct Case {
        const char* body;
        const char* type;
    };
    // Text that does not parse, valid JSON of the wrong shape, and an empty body each get their
    // own type.
    const Case cases[] = {{"{bad", "json_invalid"}, {"[1, 2]", "model_attributes_type"}, {"", "missing"}};
    for (const auto& c : cases) {
        try {
            transfer_model().parse_body(with_body(c.body));
            ADD_FAILURE() << c.body;
        } catch (const RequestModelError& e) {
            EXPECT_EQ(e.errors()[0]["type"], c.type) << c.body;
        }
    }
}

TEST(RequestModelTest, QueryTextsAreConvertedToFieldTypes) {
    RequestModel m;
    m.optional("from_height", FieldType::Integer, 0).optional("all", FieldType::Boolean, false);
    Request r;
    r.query = {{"from_height", "12"}, {"all", "TRUE"}};
    auto out = m.parse_query(r);
    EXPECT_EQ(out["from_height"], 12);
    EXPECT_EQ(out["all"], true);
    // Not a number, nineteen nines (above the largest signed 64-bit value, 9223372036854775807),
    // and an exponent form: all three must end as int_parsing, with no wrapping or rounding.
    for (const char* bad : {"twelve", "9999999999999999999", "1e3"}) {
        r.query = {{"from_height", bad}};
        try {
            m.parse_query(r);
            ADD_FAILURE() << bad;
        } catch (const RequestModelError& e) {
            EXPECT_EQ(e.errors()[0]["loc"], common::Json::array({"query", "from_height"}));
            EXPECT_EQ(e.errors()[0]["type"], "int_parsing") << bad;
        }
    }
}

}  // namespace
}  // namespace velk::api
