// Strict JSON reading: the JSON library keeps the last of two equal keys without a word, but a
// key given twice in a command argument or a record is an error here.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace dravelin {

// How deeply arrays and objects may nest in text from outside. The JSON library copies, compares
// and writes values by recursion, so a value nested many thousands deep would overflow the
// stack long after it was parsed; such text is refused before it becomes a value.
inline constexpr std::size_t kMaxJsonNesting = 128;

// The text refusing a value nested deeper than kMaxJsonNesting.
inline constexpr std::string_view kTooDeepMessage = "nested deeper than 128 levels";

struct JsonParseError {
  enum class Kind : std::uint8_t {
    kSyntax,        // not JSON text; `message` is the parser's own description
    kDuplicateKey,  // well-formed, but one object names a key twice
    kTooDeep,       // arrays and objects nested deeper than kMaxJsonNesting
  };
  Kind kind = Kind::kSyntax;
  // For kDuplicateKey: "duplicate field `<key>`", the text record readers answer with.
  std::string message;
  // For kDuplicateKey: JSON Pointer of the object holding the repeated key ("" for the
  // top-level value, "/mapping" for the member `mapping` of it); empty for kSyntax.
  std::string path;
  // For kDuplicateKey: the repeated key; empty for kSyntax.
  std::string key;
};

// True when arrays and objects in `text` open more than `limit` levels deep. Brackets inside
// strings do not count; the text need not be well-formed. Linear, without recursion, and stops
// at the first bracket past the limit. Thread: any.
bool json_nesting_exceeds(std::string_view text, std::size_t limit = kMaxJsonNesting);

// Parses `text` as one JSON value, keeping member order, refuses nesting deeper than
// kMaxJsonNesting (kTooDeep, with kTooDeepMessage) and a key given twice in any
// object at any depth (the first repetition in document order is reported). Integers keep
// their kind: "3" is an unsigned integer, "-3" a signed one, and a fraction, an exponent or an
// integer beyond 64 bits gives a float. Never throws. Thread: any.
std::expected<nlohmann::ordered_json, JsonParseError> parse_json_strict(std::string_view text);

// The "duplicate field `<key>`" text for a repeated key. Thread: any.
std::string duplicate_field_message(std::string_view key);

// The value as a signed 64-bit integer when it is a JSON integer (written without fraction or
// exponent) within that range; nullopt for anything else. Thread: any.
std::optional<std::int64_t> json_to_i64(const nlohmann::ordered_json& value);

}  // namespace dravelin
