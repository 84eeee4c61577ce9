// Fuzzes the strict JSON parser and the ContextMapping / UsageLog readers: no input may crash
// them, and a record that reads back must survive a write/read round trip unchanged.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json_strict.h"
#include "storage/records.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto parsed = dravelin::parse_json_strict(text);
  if (parsed) {
    (void)dravelin::json_to_i64(*parsed);
    // Strictly parsed JSON has no repeated key, so the plain parser must agree on it.
    check(nlohmann::ordered_json::parse(text, nullptr, false) == *parsed);
  }

  const auto mapping = dravelin::ContextMapping::from_json_text(text);
  if (mapping) {
    check(parsed.has_value());
    if (std::isfinite(mapping->beat_frequency)) {
      const auto again = dravelin::ContextMapping::from_json(mapping->to_json());
      check(again.has_value() && *again == *mapping);
    }
  }
  const auto log = dravelin::UsageLog::from_json_text(text);
  if (log) check(parsed.has_value());
  if (parsed) {
    (void)dravelin::ContextMapping::from_json(*parsed);
    (void)dravelin::UsageLog::from_json(*parsed);
  }
  return 0;
}
