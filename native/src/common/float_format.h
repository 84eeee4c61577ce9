// Number formatting shared by the JSON replies, the logs and the diagnostic lines.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace dravelin {

// Shortest decimal text that reads back as the same 32-bit float, never in exponent form
// (15.0f -> "15", 200.0f -> "200", 0.1f -> "0.1", 150.5f -> "150.5"). Non-finite values
// give "NaN", "inf" and "-inf". Thread: any.
std::string format_f32(float value);

// The value rounded to `decimals` places after the point ("%.*f"), e.g. 0.1f with 3 -> "0.100".
std::string format_fixed(double value, int decimals);

// A 32-bit float as a JSON number in its shortest form (0.1f is written 0.1, not
// 0.10000000149011612); null when the value is not finite. Thread: any.
nlohmann::ordered_json f32_to_json(float value);

}  // namespace dravelin
