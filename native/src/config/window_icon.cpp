// The default window icon, embedded from native/icons/32x32.rgba at build time.
#include "config/window_icon.h"

#include <cstddef>

namespace dravelin::config {

extern const unsigned char kWindowIconRgba[];
extern const std::size_t kWindowIconRgba_size;

WindowIcon default_window_icon() {
  return WindowIcon{kWindowIconSize, kWindowIconSize,
                    std::span<const std::uint8_t>(kWindowIconRgba, kWindowIconRgba_size)};
}

}  // namespace dravelin::config
