// Strict JSON reading: duplicate keys are found with the parser's callback and a stack of the
// keys seen in each open object, so no second parser is needed.
#include "common/json_strict.h"

#include <exception>
#include <limits>
#include <unordered_set>
#include <vector>

namespace dravelin {
namespace {

using Json = nlohmann::ordered_json;

// One open object or array while parsing, with what its path segment needs.
struct Frame {
  bool is_object = false;
  std::unordered_set<std::string> keys;  // objects: keys seen so far
  std::string key;                       // objects: the member being read
  std::size_t next_index = 0;            // arrays: index the next element gets
  std::size_t index = 0;                 // arrays: index of the element being read
};

// Appends one JSON Pointer segment, escaping "~" and "/" as the pointer syntax wants.
void append_segment(std::string& path, std::string_view segment) {
  path += '/';
  for (char c : segment) {
    if (c == '~') {
      path += "~0";
    } else if (c == '/') {
      path += "~1";
    } else {
      path += c;
    }
  }
}

std::string path_of(const std::vector<Frame>& stack) {
  std::string path;
  // The last frame is the object that holds the repeated key; its own segment is not part of
  // its path.
  for (std::size_t i = 0; i + 1 < stack.size(); ++i) {
    const Frame& f = stack[i];
    append_segment(path, f.is_object ? f.key : std::to_string(f.index));
  }
  return path;
}

}  // namespace

std::string duplicate_field_message(std::string_view key) {
  std::string message = "duplicate field `";
  message += key;
  message += '`';
  return message;
}

bool json_nesting_exceeds(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // Stray closers in malformed text are the parser's to report.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

std::expected<Json, JsonParseError> parse_json_strict(std::string_view text) {
  if (json_nesting_exceeds(text)) {
    JsonParseError error;
    error.kind = JsonParseError::Kind::kTooDeep;
    error.message = kTooDeepMessage;
    return std::unexpected(std::move(error));
  }
  std::vector<Frame> stack;
  std::optional<JsonParseError> duplicate;

  // An element of an array takes the array's next index before its value is read.
  auto begin_element = [&stack] {
    if (!stack.empty() && !stack.back().is_object) {
      Frame& f = stack.back();
      f.index = f.next_index++;
    }
  };

  Json::parser_callback_t callback = [&](int /*depth*/, Json::parse_event_t event,
                                         Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
        begin_element();
        stack.emplace_back().is_object = true;
        break;
      case Json::parse_event_t::array_start:
        begin_element();
        stack.emplace_back();
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case Json::parse_event_t::key: {
        Frame& f = stack.back();
        f.key = parsed.get_ref<const std::string&>();
        if (!f.keys.insert(f.key).second && !duplicate) {
          duplicate = JsonParseError{.kind = JsonParseError::Kind::kDuplicateKey,
                                     .message = duplicate_field_message(f.key),
                                     .path = path_of(stack),
                                     .key = f.key};
        }
        break;
      }
      case Json::parse_event_t::value:
        begin_element();
        break;
    }
    return true;
  };

  Json result;
  try {
    result = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                         /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    // The parser's own errors, and allocation failure: a value, never an exception.
    JsonParseError error;
    error.message = e.what();
    return std::unexpected(std::move(error));
  }
  if (duplicate) return std::unexpected(std::move(*duplicate));
  return result;
}

std::optional<std::int64_t> json_to_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace dravelin
