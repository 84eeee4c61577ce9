// JSON forms of the records, and the strict reader that refuses repeated keys.
#include "storage/records.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "common/json_strict.h"

namespace dravelin {
namespace {

using Json = nlohmann::ordered_json;

// Each path follows JSON Pointer form and names the object that holds the repetition, not the key
// itself. In [0,{"k":[1,{"x":1,"x":1}]}] that object sits at element 1, key k, element 1, so the
// path is /1/k/1. A slash inside a key is written ~1 and a tilde ~0, which is how a/b and ~ turn
// into /a~1b/~0.
TEST(ParseJsonStrict, RepeatedKeyIsReportedWithItsObjectPath) {
  struct Case {
    const char* text;
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "", "a"},
      {R"({"mapping":{"pattern":"x","pattern":"y"}})", "/mapping", "pattern"},
      {R"([0,{"k":[1,{"x":1,"x":1}]}])", "/1/k/1", "x"},
      {R"({"a/b":{"~":{"":0,"":1}}})", "/a~1b/~0", ""},
      // The first repetition in document order wins.
      {R"({"o":{"b":1,"b":2},"a":1,"a":2})", "/o", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_json_strict(c.text);
    // Reading error() of an expected that holds a value is undefined, so this has to be an ASSERT,
    // which leaves the test before the next line runs.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, JsonParseError::Kind::kDuplicateKey);
    EXPECT_EQ(parsed.error().path, c.path);
    EXPECT_EQ(parsed.error().key, c.key);
    // The message carries the bare key and no path. The record tests below expect the same wording
    // from from_json_text, so a change here shows up there too.
    EXPECT_EQ(parsed.error().message, "duplicate field `" + std::string(c.key) + "`");
  }
}

// The kind a number is stored as matters beyond parsing, because json_to_i64 and the record
// readers refuse floats even when their value is whole.
TEST(ParseJsonStrict, KeepsOrderAndNumberKinds) {
  // A fraction or an exponent makes a number a float, so 3.0 and 1e2 are floats.
  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value; the next integer up fits
  // no integer type and falls back to float.
  auto parsed = parse_json_strict(
      R"({"z":3,"a":-3,"f":3.0,"e":1e2,"big":18446744073709551615,"huge":18446744073709551616,)"
      R"("same":{"a":1},"other":{"a":2}})");
  ASSERT_TRUE(parsed.has_value());
  // ordered_json keeps insertion order, so z comes first. The library's default object type sorts
  // its keys and would give a.
  EXPECT_EQ(parsed->begin().key(), "z");
  EXPECT_TRUE((*parsed)["z"].is_number_unsigned());
  // is_number_integer also holds for unsigned numbers, so this check alone does not tell the two
  // kinds apart.
  EXPECT_TRUE((*parsed)["a"].is_number_integer());
  EXPECT_TRUE((*parsed)["f"].is_number_float());
  EXPECT_TRUE((*parsed)["e"].is_number_float());
  EXPECT_TRUE((*parsed)["big"].is_number_unsigned());
  EXPECT_TRUE((*parsed)["huge"].is_number_float());
  // Equal keys in different objects are no repetition.
  EXPECT_EQ((*parsed)["other"]["a"], 2);
}

// The failure must come back as a value, since an escaping exception would fail the test. The
// inputs cover empty text, an unclosed object, a trailing comma, a missing comma, a byte that is
// not UTF-8, text after a complete value and a cut-off literal.
TEST(ParseJsonStrict, SyntaxErrorsAreValues) {
  for (const char* text : {"", "{", R"({"a":1,})", "[1 2]", "\"\xff\"", "{\"a\":1} x", "nul"}) {
    SCOPED_TRACE(text);
    auto parsed = parse_json_strict(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, JsonParseError::Kind::kSyntax);
    // Only the presence of a message is checked, which leaves its wording free to change.
    EXPECT_FALSE(parsed.error().message.empty());
  }
}

// The conversion yields nullopt instead of rounding, clamping or wrapping. 9223372036854775808 is
// one past the int64 maximum and parses as unsigned, so it needs a range check;
// -9223372036854775809 fits no integer type, parses as a float and is refused for its kind, just
// as 3.0 is.
TEST(JsonToI64, OnlyIntegersWithinRange) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"3", 3},
      {"-3", -3},
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"3.0", std::nullopt},
      {"3.5", std::nullopt},
      {"1e2", std::nullopt},
      {"\"3\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json_to_i64(Json::parse(c.text)), c.value);
  }
}

TEST(ContextMappingJson, ReadsObjectAndArrayForms) {
  ContextMapping expected{.id = std::nullopt,
                          .pattern = "code",
                          .pattern_type = "app",
                          .context_type = "Coding",
                          .beat_type = "Beta",
                          .beat_frequency = 0.1f,
                          .enabled = true};
  ContextMapping with_id = expected;
  with_id.id = 42;
  struct Case {
    const char* text;
    ContextMapping mapping;
  };
  // Objects may list their keys in any order, and an absent id reads the same as a null one. In
  // the array form position is all there is, so a mapping without an id still needs the leading
  // null.
  const Case cases[] = {
      {R"({"pattern":"code","pattern_type":"app","context_type":"Coding","beat_type":"Beta",)"
       R"("beat_frequency":0.1,"enabled":true})",
       expected},
      {R"({"enabled":true,"beat_frequency":0.1,"beat_type":"Beta","context_type":"Coding",)"
       R"("pattern_type":"app","pattern":"code","id":null,"extra":{"x":[1,2]}})",
       expected},
      {R"({"id":42,"pattern":"code","pattern_type":"app","context_type":"Coding",)"
       R"("beat_type":"Beta","beat_frequency":0.1,"enabled":true})",
       with_id},
      {R"([null,"code","app","Coding","Beta",0.1,true])", expected},
      {R"([42,"code","app","Coding","Beta",0.1,true])", with_id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto mapping = ContextMapping::from_json_text(c.text);
    ASSERT_TRUE(mapping.has_value()) << mapping.error();
    // The comparison covers every field and is exact for beat_frequency: the parsed 0.1 has to
    // narrow to the very float that 0.1f denotes.
    EXPECT_EQ(*mapping, c.mapping);
  }
}

TEST(ContextMappingJson, BeatFrequencyTakesAnyNumberAsNearestFloat) {
  struct Case {
    const char* number;
    float value;
  };
  // 16777217 is 2^24 + 1, halfway between the floats 16777216 and 16777218, and the tie goes to
  // the even one, 16777216. 2^64 - 1 rounds up to 2^64. 1e300 lies beyond the float range and is
  // accepted as infinity rather than refused.
  const Case cases[] = {
      {"10", 10.0f},
      {"-3", -3.0f},
      {"10.5", 10.5f},
      {"1e1", 10.0f},
      {"16777217", 16777216.0f},
      {"18446744073709551615", 18446744073709551616.0f},
      {"1e300", std::numeric_limits<float>::infinity()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    auto m = ContextMapping::from_json_text(std::string(R"([null,"p","app","C","B",)") + c.number +
                                            ",false]");
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->beat_frequency, c.value);
  }
}

TEST(ContextMappingJson, RefusesWithANamedReason) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A wrong JSON kind is an "invalid type", while an integer of the right kind that does not fit
  // is an "invalid value", as with 9223372036854775808 for id. Numbers are printed from their
  // parsed value, not their spelling, so 1e2 appears as `100.0`. In the six-element array the
  // string "p" stands where id belongs, yet the length is what gets reported, so the length error
  // takes precedence over field errors.
  const Case cases[] = {
      {R"({"pattern_type":"app","context_type":"C","beat_type":"B","beat_frequency":1,)"
       R"("enabled":true})",
       "missing field `pattern`"},
      {R"({"pattern":"p","pattern_type":"app","context_type":"C","beat_type":"B",)"
       R"("beat_frequency":1})",
       "missing field `enabled`"},
      {R"({"pattern":"p","pattern":"q","pattern_type":"app","context_type":"C",)"
       R"("beat_type":"B","beat_frequency":1,"enabled":true})",
       "duplicate field `pattern`"},
      {R"({"id":3.5,"pattern":"p","pattern_type":"app","context_type":"C","beat_type":"B",)"
       R"("beat_frequency":1,"enabled":true})",
       "invalid type for field `id`: floating point `3.5`, expected i64"},
      {R"([1e2,"p","app","C","B",1,true])",
       "invalid type for field `id`: floating point `100.0`, expected i64"},
      {R"([9223372036854775808,"p","app","C","B",1,true])",
       "invalid value for field `id`: integer `9223372036854775808`, expected i64"},
      {R"([null,7,"app","C","B",1,true])",
       "invalid type for field `pattern`: integer `7`, expected a string"},
      {R"([null,"p",null,"C","B",1,true])",
       "invalid type for field `pattern_type`: null, expected a string"},
      {R"([null,"p","app","C","B","10",true])",
       "invalid type for field `beat_frequency`: string \"10\", expected f32"},
      {R"([null,"p","app","C","B",null,true])",
       "invalid type for field `beat_frequency`: null, expected f32"},
      {R"([null,"p","app","C","B",1,1])",
       "invalid type for field `enabled`: integer `1`, expected a boolean"},
      {R"([null,"p","app","C","B",1,"true"])",
       "invalid type for field `enabled`: string \"true\", expected a boolean"},
      {R"(["p","app","C","B",1,true])",
       "invalid length 6, expected struct ContextMapping with 7 elements"},
      {R"([null,"p","app","C","B",1,true,0])",
       "invalid length 8, expected struct ContextMapping with 7 elements"},
      {"[]", "invalid length 0, expected struct ContextMapping with 7 elements"},
      {R"("mapping")", "invalid type: string \"mapping\", expected struct ContextMapping"},
      {"null", "invalid type: null, expected struct ContextMapping"},
      {"12", "invalid type: integer `12`, expected struct ContextMapping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto mapping = ContextMapping::from_json_text(c.text);
    ASSERT_FALSE(mapping.has_value());
    // The whole text is compared, so rewording a reader's message means changing this table as
    // well.
    EXPECT_EQ(mapping.error(), c.error);
  }
}

TEST(ContextMappingJson, WritesFieldsInOrderWithShortestFrequency) {
  ContextMapping m{.id = 7,
                   .pattern = "Code",
                   .pattern_type = "window",
                   .context_type = "Coding",
                   .beat_type = "Beta",
                   .beat_frequency = 0.1f,
                   .enabled = false};
  // Comparing the dumped text pins both the field order and the number's spelling. Widened to
  // double, 0.1f would print as 0.10000000149011612, so the writer has to shorten it to 0.1.
  EXPECT_EQ(m.to_json().dump(),
            R"({"id":7,"pattern":"Code","pattern_type":"window","context_type":"Coding",)"
            R"("beat_type":"Beta","beat_frequency":0.1,"enabled":false})");
  m.id.reset();
  // NaN is written as null, which the reader refuses for beat_frequency, and NaN never equals
  // itself. The frequency therefore has to be finite again before the round trip below.
  m.beat_frequency = std::numeric_limits<float>::quiet_NaN();
  auto json = m.to_json();
  EXPECT_TRUE(json["id"].is_null());
  EXPECT_TRUE(json["beat_frequency"].is_null());
  // What is written reads back as the same record.
  m.beat_frequency = 10.5f;
  EXPECT_EQ(ContextMapping::from_json(m.to_json()), m);
}

TEST(UsageLogJson, ReadsBothFormsAndRefusesNonIntegers) {
  // The negative duration is deliberate input: the reader checks that the value is an integer in
  // range, not that it makes sense as a length of time. The timestamp needs more than 32 bits.
  const UsageLog expected{.id = std::nullopt,
                          .context_type = "Coding",
                          .beat_type = "None",
                          .app_name = "code",
                          .duration_secs = -5,
                          .timestamp = 1700000000000};
  for (const char* text :
       {R"({"context_type":"Coding","beat_type":"None","app_name":"code","duration_secs":-5,)"
        R"("timestamp":1700000000000,"unknown":1})",
        R"([null,"Coding","None","code",-5,1700000000000])"}) {
    SCOPED_TRACE(text);
    auto log = UsageLog::from_json_text(text);
    ASSERT_TRUE(log.has_value()) << log.error();
    EXPECT_EQ(*log, expected);
  }

  struct Case {
    const char* text;
    const char* error;
  };
  // 1e9 is a whole number but still refused, because its exponent makes it a float.
  // -9223372036854775809 is reported as a floating point value because it lies below the int64
  // minimum and the parser has already stored it as a float.
  const Case cases[] = {
      {R"([null,"C","B","a",1.5,0])",
       "invalid type for field `duration_secs`: floating point `1.5`, expected i64"},
      {R"([null,"C","B","a",10,1e9])",
       "invalid type for field `timestamp`: floating point `1000000000.0`, expected i64"},
      {R"([null,"C","B","a",10,-9223372036854775809])",
       "invalid type for field `timestamp`: floating point `-9.223372036854776e+18`, expected i64"},
      {R"([null,"C","B","a",10,"0"])",
       "invalid type for field `timestamp`: string \"0\", expected i64"},
      {R"({"context_type":"C","beat_type":"B","app_name":"a","duration_secs":1})",
       "missing field `timestamp`"},
      {R"({"context_type":"C","beat_type":"B","app_name":"a","duration_secs":1,"timestamp":2,)"
       R"("timestamp":3})",
       "duplicate field `timestamp`"},
      {R"([null,"C","B","a",10])", "invalid length 5, expected struct UsageLog with 6 elements"},
      {R"([null,"C","B","a",10,0,0])",
       "invalid length 7, expected struct UsageLog with 6 elements"},
      {"true", "invalid type: boolean `true`, expected struct UsageLog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto log = UsageLog::from_json_text(c.text);
    ASSERT_FALSE(log.has_value());
    EXPECT_EQ(log.error(), c.error);
  }
}

}  // namespace
}  // namespace dravelin
