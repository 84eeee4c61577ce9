// Reply: what a command answers, either its JSON value or the exact error text the interface
// shows.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace dravelin {

using Reply = std::expected<nlohmann::ordered_json, std::string>;

}  // namespace dravelin
