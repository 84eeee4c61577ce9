// The default window icon: 32 x 32 pixels, 8-bit RGBA, rows from the top, stored raw in the
// program. The shell uses it for the window and the tray.
#pragma once

#include <cstdint>
#include <span>

namespace dravelin::config {

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, constant storage
};

inline constexpr int kWindowIconSize = 32;

// The embedded default window icon. Thread: any.
WindowIcon default_window_icon();

}  // namespace dravelin::config
