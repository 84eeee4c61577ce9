// Reading and writing ContextMapping and UsageLog as JSON. Every check is made before a value
// is taken out of the JSON tree, so no library exception can escape a reader.
#include "storage/records.h"

#include <cmath>
#include <limits>
#include <utility>

#include "common/float_format.h"
#include "common/json_strict.h"

namespace dravelin {
namespace {

using Json = nlohmann::ordered_json;

// How an unexpected value is named in errors: "integer `3`", "string \"x\"", "map".
std::string describe(const Json& value) {
  // The library keeps signed and unsigned integers as separate types, but a reader of the message
  // need not care, so both are worded as "integer".
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // The dump adds the quotes and escapes. The replace handler matters: by default, dump throws
      // on invalid UTF-8, and building an error message must not throw.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "bytes";
    case Json::value_t::discarded:
      break;
  }
  return "invalid value";
}

// For a number found in place of a text, this gives: invalid type for field `pattern`: integer
// `3`, expected a string.
std::string type_error(std::string_view field, const Json& value, std::string_view expected) {
  return "invalid type for field `" + std::string(field) + "`: " + describe(value) + ", expected " +
         std::string(expected);
}

// Reads one record's fields, from either form, one field at a time in field order.
class FieldSource {
 public:
  // Keeps a reference to the JSON value and a view of the record name, so both must outlive this
  // object. The from_json functions use it as a local and pass a string literal for the name.
  FieldSource(const Json& value, std::string_view record, std::size_t field_count)
      : value_(value), record_(record), field_count_(field_count) {}

  // Checks the record's outer shape: an object, or an array of exactly the field count.
  std::expected<void, std::string> check_shape() const {
    // An object passes whatever its keys are. A missing key is noticed when its field is read, and
    // an extra key is never looked at.
    if (value_.is_object()) return {};
    if (value_.is_array()) {
      // The exact length is what allows field() to index an array without a bounds check, so
      // check_shape must succeed before any field is read.
      if (value_.size() == field_count_) return {};
      return std::unexpected("invalid length " + std::to_string(value_.size()) + ", expected " +
                             std::string(record_) + " with " + std::to_string(field_count_) +
                             " elements");
    }
    return std::unexpected("invalid type: " + describe(value_) + ", expected " +
                           std::string(record_));
  }

  // The value of field number `index` named `name`; null when the object lacks it.
  const Json* field(std::size_t index, std::string_view name) const {
    // In the array form only the position counts; the name serves for lookup in an object and for
    // error messages.
    if (value_.is_array()) return &value_[index];
    auto it = value_.find(name);
    return it == value_.end() ? nullptr : &*it;
  }

  std::expected<std::optional<std::int64_t>, std::string> optional_i64(std::size_t index,
                                                                       std::string_view name) {
    const Json* v = field(index, name);
    // A missing key and an explicit null both mean "no value" here. Anything else must be a valid
    // integer; a wrong type is an error and is not treated as absent.
    if (v == nullptr || v->is_null()) return std::nullopt;
    auto n = i64(*v, name);
    if (!n) return std::unexpected(std::move(n.error()));
    return *n;
  }

  // Unlike the optional reader, this one sends null on to i64, which refuses it with a type error,
  // while a missing key gets its own message.
  std::expected<std::int64_t, std::string> required_i64(std::size_t index, std::string_view name) {
    const Json* v = field(index, name);
    if (v == nullptr) return std::unexpected(missing(name));
    return i64(*v, name);
  }

  std::expected<std::string, std::string> text(std::size_t index, std::string_view name) {
    const Json* v = field(index, name);
    if (v == nullptr) return std::unexpected(missing(name));
    if (!v->is_string()) return std::unexpected(type_error(name, *v, "a string"));
    // get_ref avoids a temporary string; the returned result holds its own copy and does not
    // depend on the JSON tree.
    return v->get_ref<const std::string&>();
  }

  std::expected<float, std::string> f32(std::size_t index, std::string_view name) {
    const Json* v = field(index, name);
    if (v == nullptr) return std::unexpected(missing(name));
    // Unsigned must be asked first, because is_number_integer is also true for unsigned values,
    // and one above the int64 maximum would come out negative through the signed read. Whole
    // numbers are accepted as floats, so 10 reads as 10.0f.
    if (v->is_number_unsigned()) return static_cast<float>(v->get<std::uint64_t>());
    if (v->is_number_integer()) return static_cast<float>(v->get<std::int64_t>());
    if (v->is_number_float()) return static_cast<float>(v->get<double>());
    return std::unexpected(type_error(name, *v, "f32"));
  }

  std::expected<bool, std::string> flag(std::size_t index, std::string_view name) {
    const Json* v = field(index, name);
    if (v == nullptr) return std::unexpected(missing(name));
    // Only a JSON boolean counts; 0, 1 and "true" are type errors.
    if (!v->is_boolean()) return std::unexpected(type_error(name, *v, "a boolean"));
    return v->get<bool>();
  }

 private:
  static std::string missing(std::string_view name) {
    return "missing field `" + std::string(name) + "`";
  }

  // A JSON integer within int64: fractions, exponents (parsed as floats) and larger integers
  // are refused.
  static std::expected<std::int64_t, std::string> i64(const Json& v, std::string_view name) {
    if (auto n = json_to_i64(v)) return *n;
    // An unsigned number that gets this far is an integer too large for int64, such as
    // 9223372036854775808. Its type is right, so the message speaks of the value instead.
    if (v.is_number_unsigned()) {
      return std::unexpected("invalid value for field `" + std::string(name) + "`: integer `" +
                             v.dump() + "`, expected i64");
    }
    return std::unexpected(type_error(name, v, "i64"));
  }

  const Json& value_;
  std::string_view record_;
  std::size_t field_count_;
};

// Unwraps one field read into `out`, or leaves the function with its error.
#define DRAVELIN_READ_FIELD(out, expr)                            \
  do {                                                            \
    auto read_ = (expr);                                          \
    if (!read_) return std::unexpected(std::move(read_.error())); \
    (out) = std::move(*read_);                                    \
  } while (false)

// Parses the text strictly and hands the tree to the record's own from_json, so both entry points
// apply the same checks. A syntax error is passed on as its message alone.
template <class Record>
std::expected<Record, std::string> from_text(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return std::unexpected(std::move(parsed.error().message));
  return Record::from_json(*parsed);
}

}  // namespace

std::expected<ContextMapping, std::string> ContextMapping::from_json(const Json& value) {
  // The 7 must equal the number of fields read below, and the indexes 0 to 6 fix the element order
  // of the array form. A new field needs a new count and index, and arrays of the old length are
  // then refused.
  FieldSource src(value, "struct ContextMapping", 7);
  if (auto shape = src.check_shape(); !shape) return std::unexpected(std::move(shape.error()));
  ContextMapping m;
  // Each read returns from this function on failure, so the first bad field in this order decides
  // the message and the partly filled record is dropped.
  DRAVELIN_READ_FIELD(m.id, src.optional_i64(0, "id"));
  DRAVELIN_READ_FIELD(m.pattern, src.text(1, "pattern"));
  DRAVELIN_READ_FIELD(m.pattern_type, src.text(2, "pattern_type"));
  DRAVELIN_READ_FIELD(m.context_type, src.text(3, "context_type"));
  DRAVELIN_READ_FIELD(m.beat_type, src.text(4, "beat_type"));
  DRAVELIN_READ_FIELD(m.beat_frequency, src.f32(5, "beat_frequency"));
  DRAVELIN_READ_FIELD(m.enabled, src.flag(6, "enabled"));
  return m;
}

std::expected<ContextMapping, std::string> ContextMapping::from_json_text(std::string_view text) {
  return from_text<ContextMapping>(text);
}

Json ContextMapping::to_json() const {
  Json out = Json::object();
  // Both branches are wrapped in Json because the conditional needs one common type. An unset id
  // is written as null, which optional_i64 reads back as unset.
  out["id"] = id ? Json(*id) : Json(nullptr);
  out["pattern"] = pattern;
  out["pattern_type"] = pattern_type;
  out["context_type"] = context_type;
  out["beat_type"] = beat_type;
  // Written through f32_to_json so that 0.1f appears as 0.1 and not as its widened double.
  out["beat_frequency"] = f32_to_json(beat_frequency);
  out["enabled"] = enabled;
  return out;
}

std::expected<UsageLog, std::string> UsageLog::from_json(const Json& value) {
  // Works like ContextMapping::from_json, with six fields and indexes 0 to 5.
  FieldSource src(value, "struct UsageLog", 6);
  if (auto shape = src.check_shape(); !shape) return std::unexpected(std::move(shape.error()));
  UsageLog log;
  DRAVELIN_READ_FIELD(log.id, src.optional_i64(0, "id"));
  DRAVELIN_READ_FIELD(log.context_type, src.text(1, "context_type"));
  DRAVELIN_READ_FIELD(log.beat_type, src.text(2, "beat_type"));
  DRAVELIN_READ_FIELD(log.app_name, src.text(3, "app_name"));
  // Duration and timestamp have to be present and not null, but any int64 is accepted, negative
  // values included. Only the id may be left out.
  DRAVELIN_READ_FIELD(log.duration_secs, src.required_i64(4, "duration_secs"));
  DRAVELIN_READ_FIELD(log.timestamp, src.required_i64(5, "timestamp"));
  return log;
}

std::expected<UsageLog, std::string> UsageLog::from_json_text(std::string_view text) {
  return from_text<UsageLog>(text);
}

#undef DRAVELIN_READ_FIELD

}  // namespace dravelin
