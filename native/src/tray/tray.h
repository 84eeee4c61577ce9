// The tray icon: its menu as data, the handlers of icon clicks and menu choices, and
// `create_tray`, which builds the icon once at start-up.
//
// Apart from showing the window, quitting and the discomfort stop, the tray does not act on a
// choice itself: it sends a named event that the interface turns into a command. The stop is
// made here because it must silence the sound even while the page is dead or hung; its event
// only lets the page show it.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace dravelin::tray {

inline constexpr std::string_view kTooltip = "Dravelin — Context-Aware Binaural Beats";

// Events sent to the interface.
inline constexpr std::string_view kTrayToggleEvent = "tray-toggle";
inline constexpr std::string_view kOverrideContextEvent = "override-context";
inline constexpr std::string_view kDiscomfortStopEvent = "discomfort-stop";
inline constexpr std::string_view kNavigateEvent = "navigate";
// All of the above: the interface's event contract is checked against this list.
inline constexpr std::string_view kTrayEvents[] = {kTrayToggleEvent, kOverrideContextEvent,
                                                   kDiscomfortStopEvent, kNavigateEvent};

// One entry of the menu, top to bottom. A submenu lists its items in `children`.
struct MenuNode {
  enum class Kind { kItem, kSeparator, kSubmenu };
  Kind kind;
  std::string_view id;    // the identifier the menu handler receives; empty for the others
  std::string_view text;  // empty for a separator
  std::span<const MenuNode> children = {};
};

// The ten top-level entries of the tray menu. Thread: any.
std::span<const MenuNode> menu_layout();

// One event of the tray icon.
struct IconEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  enum class Button { kLeft, kRight, kMiddle };
  enum class State { kDown, kUp };
  Kind kind = Kind::kClick;
  Button button = Button::kLeft;
  State state = State::kUp;
};

// What the tray does itself, supplied by the program (the tray knows no command internals).
struct TrayActions {
  // The whole discomfort stop: state, fade, usage row, cooldown and log line.
  std::function<void()> discomfort_stop;
};

// Toggles the window "main" on the release of a left click: hides it when visible, otherwise
// shows and focuses it. Every other event, and every error, is ignored. Thread: main.
void on_tray_icon_event(shell::Application& app, const IconEvent& event);

// Acts on the chosen menu item `id`: quit exits with 0; the others need the window "main"
// (without it nothing happens) and show it and/or send their event; "discomfort" first makes
// the stop through `actions`, then sends "discomfort-stop" so the page can show it.
// Thread: main.
void on_tray_menu_event(shell::Application& app, std::string_view id,
                        const TrayActions& actions = {});

// How long a tray host (an XEmbed system tray) gets to take the icon after it is created.
inline constexpr std::chrono::seconds kTrayHostWait{6};

inline constexpr std::string_view kNoTrayHostWarning =
    "[dravelin:tray] No system tray took the icon — showing the window; closing it quits "
    "Dravelin";

// Whether the tray icon can be seen: set once no tray host took it in time. Then nothing
// could bring back a hidden window, so the close button must quit instead of hiding.
struct TrayHostState {
  std::atomic<bool> missing{false};
};

// The program's answer to a tray icon that no host took: records it in `host`, logs
// kNoTrayHostWarning and shows and focuses the window "main" (when there is one).
// Thread: main.
void on_tray_host_missing(shell::Application& app, TrayHostState& host);

// Builds the menu and the tray icon with the application's default window icon; the tray
// then lives until the process ends, and its menu acts through `actions`. When no tray host
// has taken the icon kTrayHostWait later, calls on_tray_host_missing with `host` (a private
// one when none is given). Fails with the reason when it cannot be built. Thread: main, once.
std::expected<void, std::string> create_tray(shell::Application& app, TrayActions actions = {},
                                             std::shared_ptr<TrayHostState> host = nullptr);

}  // namespace dravelin::tray
