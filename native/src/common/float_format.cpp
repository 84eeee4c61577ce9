// Number formatting shared by the JSON replies, the logs and the diagnostic lines.
#include "common/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace dravelin {

std::string format_f32(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

std::string format_fixed(double value, int decimals) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  if (n < 0) return {};
  return std::string(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1);
}

nlohmann::ordered_json f32_to_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return nullptr;
  *end = '\0';
  // nlohmann writes a double with 17 significant digits only when it needs them, so the
  // double nearest to the shortest float text comes out as that same short text.
  return std::strtod(buf, nullptr);
}

}  // namespace dravelin
