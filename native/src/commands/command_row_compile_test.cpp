// Command rows for the build checks of command_row.h: case 0 is written correctly and must
// compile; every other case is a mistake that must stop the build with the check's message.
#include "audio/audio_state.h"
#include "commands/command_row.h"
#include "commands/handlers.h"
#include "context/detector.h"
#include "storage/database.h"

#ifndef DRAVELIN_ROW_CASE
#define DRAVELIN_ROW_CASE 0
#endif

namespace dravelin {

Reply takes_a_double(double value);

namespace {

#if DRAVELIN_ROW_CASE == 0
constexpr CommandSpec kRow =
    command<&commands::set_volume>("set_volume", {"volume", "audio", "safety"});
#elif DRAVELIN_ROW_CASE == 1
// The audio and safety states swapped: the safety state would be read as the audio state.
constexpr CommandSpec kRow =
    command<&commands::set_volume>("set_volume", {"volume", "safety", "audio"});
#elif DRAVELIN_ROW_CASE == 2
// One name short of the handler's parameters.
constexpr CommandSpec kRow = command<&commands::set_volume>("set_volume", {"volume", "audio"});
#elif DRAVELIN_ROW_CASE == 3
// A parameter type no argument decodes to.
constexpr CommandSpec kRow = command<&takes_a_double>("takes_a_double", {"value"});
#endif

}  // namespace

const CommandSpec& checked_row() {
  return kRow;
}

}  // namespace dravelin
