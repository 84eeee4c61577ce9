// AppHandle: what a command may ask of the running application beyond the shared states:
// sending an event to the interface, and ending the process. The shell implements it.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace dravelin {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends the named event with its payload to every listener of the interface. Delivery
  // failures are the implementation's to swallow. Thread: main.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;

  // Ends the program with the given exit code. Thread: main.
  virtual void exit(int code) = 0;
};

}  // namespace dravelin
