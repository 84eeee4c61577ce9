// Preferences: parsing the stored texts by their field's rule, and the key/value statements.
#include "storage/prefs.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/float_format.h"
#include "storage/sqlite_util.h"
#include "storage/statements.h"

namespace dravelin {
namespace {

// Compares against ASCII directly, so the locale plays no part and bytes above 0x7F, negative
// where char is signed, are simply not digits.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Only `text` is folded, so `lower` must already be lowercase. The folding covers A to Z alone,
// and the length check comes first so that the loop can index both views.
bool equals_ignore_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The decimal exponent of the leading significant digit of a number that matched the grammar
// (mantissa without sign, exponent digits parsed with saturation). Only its sign matters, to
// tell overflow from underflow when the value does not fit a float.
std::int64_t leading_exponent(std::string_view mantissa, std::int64_t exponent) {
  std::int64_t position = 0;  // decimal exponent of the digit being looked at
  std::size_t point = mantissa.find('.');
  std::size_t int_digits = point == std::string_view::npos ? mantissa.size() : point;
  // With n digits before the point, the first has exponent n - 1: "100" starts at 2, and ".5"
  // starts at -1.
  position = static_cast<std::int64_t>(int_digits) - 1;
  // Each leading zero moves one place down. "0.001" starts at 0, passes three zeros and stops at
  // the 1 with position -3.
  for (char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') break;
    --position;
  }
  // `exponent` is saturated far inside the int64 range, so this cannot overflow.
  return position + exponent;
}

}  // namespace

nlohmann::ordered_json UserPrefs::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The floats go through f32_to_json because plain assignment would widen them to double and
  // print 0.1f as 0.10000000149011612.
  out["volume"] = f32_to_json(volume);
  out["carrier_frequency"] = f32_to_json(carrier_frequency);
  out["detection_interval_secs"] = detection_interval_secs;
  out["auto_start"] = auto_start;
  out["minimize_to_tray"] = minimize_to_tray;
  out["telemetry_opt_in"] = telemetry_opt_in;
  out["safety_warning_accepted"] = safety_warning_accepted;
  out["onboarding_completed"] = onboarding_completed;
  return out;
}

namespace storage {

// Checks the grammar by hand and only then lets from_chars compute the value, because from_chars
// alone accepts forms this rule refuses, such as "nan(1)". The sign is taken off first, since
// from_chars does not accept a leading "+", and is put back at the end.
std::optional<float> parse_pref_f32(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity")) {
    return negative ? -std::numeric_limits<float>::infinity()
                    : std::numeric_limits<float>::infinity();
  }
  if (equals_ignore_case(body, "nan")) {
    return negative ? -std::numeric_limits<float>::quiet_NaN()
                    : std::numeric_limits<float>::quiet_NaN();
  }

  // Mantissa: digits with at most one point, at least one digit.
  std::size_t i = 0;
  std::size_t digits = 0;
  bool point = false;
  // A second point ends the scan instead of failing at once; "1.2.3" is then refused below, where
  // only e or E may follow the mantissa.
  for (; i < body.size(); ++i) {
    char c = body[i];
    if (is_digit(c)) {
      ++digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Catches the empty text, a lone sign, "." and "e5", none of which has a mantissa digit.
  if (digits == 0) return std::nullopt;
  std::string_view mantissa = body.substr(0, i);

  // Exponent: e or E, optional sign, at least one digit.
  std::int64_t exponent = 0;
  if (i < body.size()) {
    if (body[i] != 'e' && body[i] != 'E') return std::nullopt;
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      exp_negative = body[i] == '-';
      ++i;
    }
    // "1e" and "1e+" end here, with no exponent digit.
    if (i == body.size()) return std::nullopt;
    constexpr std::int64_t kSaturated = std::int64_t{1} << 40;
    for (; i < body.size(); ++i) {
      if (!is_digit(body[i])) return std::nullopt;
      // Growth stops once the value reaches 2^40. The last multiplication starts below that, so
      // the result stays under about 1.1e13 and cannot overflow, however many digits follow. Those
      // digits are still checked by the line above.
      if (exponent < kSaturated) exponent = exponent * 10 + (body[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }

  float value = 0.0f;
  auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // from_chars leaves `value` untouched when the number is out of range and reports the same code
  // for too large and too small. "1e39" has leading exponent 39 and becomes infinity; "1e-46" has
  // -46 and becomes zero.
  if (ec == std::errc::result_out_of_range) {
    // Beyond the float range: the magnitude decides between infinity and zero.
    value =
        leading_exponent(mantissa, exponent) >= 0 ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  // The sign is applied to zero as well, so "-1e-50" gives negative zero.
  return negative ? -value : value;
}

std::optional<std::uint64_t> parse_pref_u64(std::string_view text) {
  // Removes one "+" at most. A second one, or any "-", fails the digit check below, so even "-0"
  // is refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still exceed 64 bits: 18446744073709551616 is one too many and gives nullopt,
  // with no wrapping or clamping.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Starts from the defaults and overwrites one field per recognised row. A database or column error
// abandons the whole load, while a readable text that does not parse only puts that field back to
// its default.
std::expected<UserPrefs, std::string> load_prefs(Connection& conn) {
  auto stmt = detail::prepare(conn.get(), sql::kLoadPrefs);
  if (!stmt) return std::unexpected(std::move(stmt.error()));

  const UserPrefs defaults;
  UserPrefs prefs;
  // A boolean that is not its non-default text keeps the default.
  auto set_flag = [](bool& field, std::string_view value, bool fallback) {
    // With a default of true, only the exact text "false" switches the field off, so "FALSE" and
    // "0" leave it on. With a default of false, only "true" switches it on.
    field = fallback ? value != "false" : value == "true";
  };
  for (;;) {
    auto row = stmt->step();
    // The outer result carries a failure; the inner bool tells a row from the end of the rows. The
    // error must be checked first, before the bool is read.
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto key = stmt->column_text(0, "key");
    if (!key) return std::unexpected(std::move(key.error()));
    auto value = stmt->column_text(1, "value");
    if (!value) return std::unexpected(std::move(value.error()));

    // Keys are compared byte for byte, so "Volume" and "volume " match nothing and fall through
    // the chain unread.
    if (*key == "volume") {
      prefs.volume = parse_pref_f32(*value).value_or(defaults.volume);
    } else if (*key == "carrier_frequency") {
      prefs.carrier_frequency = parse_pref_f32(*value).value_or(defaults.carrier_frequency);
    } else if (*key == "detection_interval_secs") {
      prefs.detection_interval_secs =
          parse_pref_u64(*value).value_or(defaults.detection_interval_secs);
    } else if (*key == "auto_start") {
      set_flag(prefs.auto_start, *value, defaults.auto_start);
    } else if (*key == "minimize_to_tray") {
      set_flag(prefs.minimize_to_tray, *value, defaults.minimize_to_tray);
    } else if (*key == "telemetry_opt_in") {
      set_flag(prefs.telemetry_opt_in, *value, defaults.telemetry_opt_in);
    } else if (*key == "safety_warning_accepted") {
      set_flag(prefs.safety_warning_accepted, *value, defaults.safety_warning_accepted);
    } else if (*key == "onboarding_completed") {
      set_flag(prefs.onboarding_completed, *value, defaults.onboarding_completed);
    }
  }
  return prefs;
}

// Nothing is checked against the key's field rule here. "abc" saved under volume is stored, and
// load_prefs then answers with the default.
std::expected<void, std::string> save_pref(Connection& conn, std::string_view key,
                                           std::string_view value) {
  auto stmt = detail::prepare(conn.get(), sql::kSavePref);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto ok = stmt->bind_text(1, key); !ok) return ok;
  if (auto ok = stmt->bind_text(2, value); !ok) return ok;
  return stmt->run();
}

}  // namespace storage
}  // namespace dravelin
