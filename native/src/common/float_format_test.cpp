/*
 * Compares the number formatters with exact expected texts, covering shortest decimals, fixed
 * places and JSON numbers, and reads one JSON number back to show that the float survives.
 */
#include "common/float_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dravelin {
namespace {

TEST(FormatF32, ShortestPlainDecimal) {
  struct Case {
    float value;
    const char* text;
  };
  // 1e-7f is the row that would turn into exponent form if the fixed format were dropped.
  constexpr Case kCases[] = {
      {15.0f, "15"},     {200.0f, "200"}, {150.5f, "150.5"},    {0.1f, "0.1"},
      {0.025f, "0.025"}, {-2.5f, "-2.5"}, {1e-7f, "0.0000001"}, {0.0f, "0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_f32(c.value), c.text);
  }
  EXPECT_EQ(format_f32(std::numeric_limits<float>::infinity()), "inf");
  EXPECT_EQ(format_f32(std::nanf("")), "NaN");
}

TEST(FormatFixed, RoundsToPlaces) {
  EXPECT_EQ(format_fixed(0.1f, 3), "0.100");
  EXPECT_EQ(format_fixed(0.025f, 3), "0.025");
  EXPECT_EQ(format_fixed(432.6f, 0), "433");
}

TEST(F32ToJson, WritesShortestFormAndNullForNonFinite) {
  EXPECT_EQ(f32_to_json(0.1f).dump(), "0.1");
  EXPECT_EQ(f32_to_json(10.5f).dump(), "10.5");
  // JSON keeps the ".0" because the value is stored as a double, whereas format_f32 gives "200".
  EXPECT_EQ(f32_to_json(200.0f).dump(), "200.0");
  EXPECT_EQ(f32_to_json(std::nanf("")).dump(), "null");
  EXPECT_EQ(f32_to_json(-std::numeric_limits<float>::infinity()).dump(), "null");
  // The written number reads back as the same float.
  EXPECT_EQ(static_cast<float>(nlohmann::json::parse(f32_to_json(0.3f).dump()).get<double>()),
            0.3f);
}

}  // namespace
}  // namespace dravelin
