// Preferences: the text rules, defaults, skipped keys and the one-row upsert.
#include "storage/prefs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "storage/testing/store_test.h"

namespace dravelin::storage {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ParsePrefF32, DecimalTextRule) {
  struct Case {
    const char* text;
    std::optional<float> value;
  };
  // 3.4028235e38 rounds to the largest finite float, while 3.4028236e38 is past the midpoint to
  // the next step and becomes infinity. Underflow is reached in two ways, by exponent and by a
  // long run of zeros, because the parser must tell it from overflow in both. The refused texts
  // include prefixes and extensions of valid ones, which shows that the whole text has to match.
  const Case cases[] = {
      {"0.1", 0.1f},
      {"5", 5.0f},
      {"5.", 5.0f},
      {".5", 0.5f},
      {"+.5", 0.5f},
      {"-2.5", -2.5f},
      {"1e-2", 0.01f},
      {"1E+2", 100.0f},
      {"007.50", 7.5f},
      {"1e39", kInf},
      {"-1e39", -kInf},
      {"3.4028235e38", 3.4028235e38f},
      {"3.4028236e38", kInf},
      {"1e99999999999999999999", kInf},
      {"1e-46", 0.0f},
      {"0.0000000000000000000000000000000000000000000001", 0.0f},
      {"1e-99999999999999999999", 0.0f},
      {"1.4e-45", 1.4e-45f},  // smallest subnormal survives
      {"0e99999", 0.0f},
      // Ties go to even: 2^24 + 1 lies halfway between two floats.
      {"16777217", 16777216.0f},
      {"16777219", 16777220.0f},
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"INF", kInf},
      {"+iNfInItY", kInf},
      {"", std::nullopt},
      {".", std::nullopt},
      {"+", std::nullopt},
      {"-.", std::nullopt},
      {" 0.1", std::nullopt},
      {"0.1 ", std::nullopt},
      {"abc", std::nullopt},
      {"1,5", std::nullopt},
      {"1_000", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"e5", std::nullopt},
      {"1e5.0", std::nullopt},
      {"0x1p3", std::nullopt},
      {"++1", std::nullopt},
      {"infinit", std::nullopt},
      {"nan(1)", std::nullopt},
      {"in f", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text: \"") + c.text + "\"");
    auto parsed = parse_pref_f32(c.text);
    // Must be an ASSERT: the dereference below is only valid once both sides are known to hold a
    // value or to lack one.
    ASSERT_EQ(parsed.has_value(), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(*parsed, *c.value);
      // Zero and negative zero compare equal, so the sign needs a check of its own.
      EXPECT_EQ(std::signbit(*parsed), std::signbit(*c.value));
    }
  }
  // NaN is unequal to itself, so these texts cannot go in the table above and are tested with
  // isnan.
  for (const char* text : {"NaN", "nan", "-nan", "+NAN"}) {
    SCOPED_TRACE(text);
    auto parsed = parse_pref_f32(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(std::isnan(*parsed));
  }
  // The value is too small for a float and becomes zero, but its minus sign survives.
  EXPECT_TRUE(std::signbit(*parse_pref_f32("-1e-50")));
}

TEST(ParsePrefU64, UnsignedIntegerRule) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  // 18446744073709551615 is the largest 64-bit value and the next integer is refused. "7.0" and
  // "7e0" are refused although their value is whole, since the rule is about the text and not the
  // number.
  const Case cases[] = {
      {"7", 7},
      {"+7", 7},
      {"007", 7},
      {"0", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"7.0", std::nullopt},
      {"7e0", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text: \"") + c.text + "\"");
    // Comparing the optionals covers both questions at once: whether the text counts and which
    // value it gives.
    EXPECT_EQ(parse_pref_u64(c.text), c.value);
  }
}

using PrefsTest = testing::StoreTest;

TEST_F(PrefsTest, EmptyTableGivesEveryDefault) {
  auto prefs = load_prefs(conn_);
  ASSERT_TRUE(prefs.has_value()) << prefs.error();
  // The defaults are written out as literals. A comparison with UserPrefs{} would still pass after
  // someone changed a default by accident.
  EXPECT_EQ(prefs->volume, 0.025f);
  EXPECT_EQ(prefs->carrier_frequency, 200.0f);
  EXPECT_EQ(prefs->detection_interval_secs, 3u);
  EXPECT_TRUE(prefs->auto_start);
  EXPECT_TRUE(prefs->minimize_to_tray);
  EXPECT_FALSE(prefs->telemetry_opt_in);
  EXPECT_FALSE(prefs->safety_warning_accepted);
  EXPECT_FALSE(prefs->onboarding_completed);
}

TEST_F(PrefsTest, StoredTextsByFieldRule) {
  // Each row stores one key in a fresh table and names the field expected to change.
  struct Case {
    const char* key;
    const char* value;
    UserPrefs expected;
  };
  // Builds an expected record from the defaults plus one edit. Each case therefore also states
  // that the other seven fields stay as they were.
  auto with = [](auto edit) {
    UserPrefs p;
    edit(p);
    return p;
  };
  // Parsed numbers are taken without a range check: volume may be 5 or infinite, and the interval
  // may be 0. Each flag is given its one accepted text and at least one near miss. The last three
  // rows use keys that match no field and must leave every default in place.
  const Case cases[] = {
      {"volume", "0.5", with([](UserPrefs& p) { p.volume = 0.5f; })},
      {"volume", "5", with([](UserPrefs& p) { p.volume = 5.0f; })},
      {"volume", "abc", UserPrefs{}},
      {"volume", " 0.1", UserPrefs{}},
      {"volume", "1e-2", with([](UserPrefs& p) { p.volume = 0.01f; })},
      {"volume", "1e39", with([](UserPrefs& p) { p.volume = kInf; })},
      {"carrier_frequency", "432.5", with([](UserPrefs& p) { p.carrier_frequency = 432.5f; })},
      {"carrier_frequency", "", UserPrefs{}},
      {"detection_interval_secs", "+7", with([](UserPrefs& p) { p.detection_interval_secs = 7; })},
      {"detection_interval_secs", "0", with([](UserPrefs& p) { p.detection_interval_secs = 0; })},
      {"detection_interval_secs", "-1", UserPrefs{}},
      {"detection_interval_secs", "7.0", UserPrefs{}},
      {"auto_start", "false", with([](UserPrefs& p) { p.auto_start = false; })},
      {"auto_start", "FALSE", UserPrefs{}},
      {"auto_start", "0", UserPrefs{}},
      {"minimize_to_tray", "false", with([](UserPrefs& p) { p.minimize_to_tray = false; })},
      {"minimize_to_tray", " false", UserPrefs{}},
      {"telemetry_opt_in", "true", with([](UserPrefs& p) { p.telemetry_opt_in = true; })},
      {"telemetry_opt_in", "True", UserPrefs{}},
      {"safety_warning_accepted", "true",
       with([](UserPrefs& p) { p.safety_warning_accepted = true; })},
      {"safety_warning_accepted", "1", UserPrefs{}},
      {"onboarding_completed", "true", with([](UserPrefs& p) { p.onboarding_completed = true; })},
      {"onboarding_completed", "yes", UserPrefs{}},
      {"Volume", "0.5", UserPrefs{}},
      {"volume ", "0.5", UserPrefs{}},
      {"gamma_enabled", "true", UserPrefs{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = \"" + c.value + "\"");
    // Without this, rows saved by earlier cases would still be loaded and would show up in the
    // comparison.
    exec("DELETE FROM user_prefs");
    ASSERT_TRUE(save_pref(conn_, c.key, c.value).has_value());
    auto prefs = load_prefs(conn_);
    ASSERT_TRUE(prefs.has_value()) << prefs.error();
    // Compares all eight fields. This works because no case here expects NaN, which would make a
    // record unequal to itself; the next test covers that value.
    EXPECT_EQ(*prefs, c.expected);
  }
}

TEST_F(PrefsTest, NanVolumeLoadsAsNanAndWritesNull) {
  ASSERT_TRUE(save_pref(conn_, "volume", "NaN").has_value());
  auto prefs = load_prefs(conn_);
  ASSERT_TRUE(prefs.has_value());
  EXPECT_TRUE(std::isnan(prefs->volume));
  // Compares the full text, so it pins the key order as well as the values. JSON has no notation
  // for NaN, hence the null.
  EXPECT_EQ(prefs->to_json().dump(),
            R"({"volume":null,"carrier_frequency":200.0,"detection_interval_secs":3,)"
            R"("auto_start":true,"minimize_to_tray":true,"telemetry_opt_in":false,)"
            R"("safety_warning_accepted":false,"onboarding_completed":false})");
}

TEST_F(PrefsTest, ToJsonWritesShortestFloatsAndFullIntegers) {
  UserPrefs prefs;
  prefs.volume = 0.1f;
  prefs.carrier_frequency = -kInf;
  // The maximum shows that the integer is not passed through a double, which cannot represent 2^64
  // - 1 exactly.
  prefs.detection_interval_secs = std::numeric_limits<std::uint64_t>::max();
  auto json = prefs.to_json();
  EXPECT_EQ(json["volume"].dump(), "0.1");
  EXPECT_TRUE(json["carrier_frequency"].is_null());
  EXPECT_EQ(json["detection_interval_secs"].dump(), "18446744073709551615");
}

TEST_F(PrefsTest, SavingAKeyAgainReplacesItsRow) {
  ASSERT_TRUE(save_pref(conn_, "volume", "0.1").has_value());
  ASSERT_TRUE(save_pref(conn_, "volume", "0.2").has_value());
  ASSERT_TRUE(save_pref(conn_, "Volume", "0.3").has_value());
  // An empty key with an empty value is an ordinary row to save_pref.
  ASSERT_TRUE(save_pref(conn_, "", "").has_value());

  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(conn_.get(), "SELECT key, value FROM user_prefs ORDER BY key", -1,
                               &stmt, nullptr),
            SQLITE_OK);
  std::vector<std::string> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + "=" +
                   reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  }
  sqlite3_finalize(stmt);
  // Four saves leave three rows, since the second "volume" replaced the first. The empty key sorts
  // first, and V (0x56) comes before v (0x76).
  EXPECT_EQ(rows, (std::vector<std::string>{"=", "Volume=0.3", "volume=0.2"}));
  // Reads 0.2 and not 0.3, because the row under "Volume" is a different key to the loader.
  EXPECT_EQ(load_prefs(conn_)->volume, 0.2f);
}

TEST_F(PrefsTest, TextsKeepEmbeddedBytes) {
  // Keys and values are bound with their length, so a NUL does not cut them short.
  const std::string value("tr\0ue", 5);
  ASSERT_TRUE(save_pref(conn_, "telemetry_opt_in", value).has_value());
  // The stored value is five bytes with a NUL in the middle, which is not the text "true", so the
  // flag keeps its default of false.
  EXPECT_FALSE(load_prefs(conn_)->telemetry_opt_in);
  // The length of 18 is the 16 characters of the real key, the NUL and the x. Were the key cut at
  // the NUL, this save would replace the row above with "true" and the flag would load as set.
  ASSERT_TRUE(save_pref(conn_, std::string("telemetry_opt_in\0x", 18), "true").has_value());
  EXPECT_FALSE(load_prefs(conn_)->telemetry_opt_in);
}

// Unlike a text that merely fails to parse, a value that cannot be read as text at all makes the
// load fail, and the message names the column.
TEST_F(PrefsTest, StoredValueOfAnotherClassIsAnError) {
  struct Case {
    const char* row;
    const char* error;
  };
  // Each row is the VALUES part of an INSERT, because save_pref binds only texts. The CAST stores
  // the byte 0xFF with class TEXT, so it passes the class check and is stopped by the UTF-8 check.
  const Case cases[] = {
      {"('volume', x'00ff')", "unexpected BLOB value in column value"},
      {"(NULL, 'true')", "unexpected NULL value in column key"},
      {"('volume', CAST(x'ff' AS TEXT))", "invalid UTF-8 text in column value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    exec("DELETE FROM user_prefs");
    exec(std::string("INSERT INTO user_prefs (key, value) VALUES ") + c.row);
    auto prefs = load_prefs(conn_);
    ASSERT_FALSE(prefs.has_value());
    EXPECT_EQ(prefs.error(), c.error);
  }
}

}  // namespace
}  // namespace dravelin::storage
