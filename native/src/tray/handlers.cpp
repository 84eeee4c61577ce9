// The tray menu's layout and the handlers of icon clicks and menu choices. No toolkit code:
// the handlers only talk to the shell's Application.
#include <array>
#include <utility>

#include "common/logging.h"
#include "tray/tray.h"

namespace dravelin::tray {
namespace {

using Kind = MenuNode::Kind;

// Stands before kMenu because the submenu node there keeps only a span over this array. Each id
// needs a row in kOverridePayloads, since an id without one sends no event.
constexpr std::array kOverrideItems = {
    MenuNode{Kind::kItem, "override_focus", "\U0001F9E0 Focus (Beta 15 Hz)"},
    MenuNode{Kind::kItem, "override_relax", "\U0001F30A Relax (Alpha 10 Hz)"},
    MenuNode{Kind::kItem, "override_creative", "\U0001F3A8 Creative (Theta 6 Hz)"},
    MenuNode{Kind::kItem, "override_sleep", "\U0001F319 Sleep (Delta 2 Hz)"},
    MenuNode{Kind::kItem, "override_meeting", "\U0001F507 Meeting-safe (Pause)"},
    MenuNode{Kind::kItem, "override_off", "\u23F9 Turn Off"},
};

// The order is part of the contract: tests reach the submenu by its index 3 and walk the open menu
// with counted key presses. context_label carries an id but has no branch in on_tray_menu_event,
// so choosing it does nothing.
constexpr std::array kMenu = {
    MenuNode{Kind::kItem, "context_label", "Dravelin \u2014 Waiting..."},
    MenuNode{Kind::kSeparator, "", ""},
    MenuNode{Kind::kItem, "toggle", "\u25B6 Play/Pause"},
    MenuNode{Kind::kSubmenu, "", "Override Context", kOverrideItems},
    MenuNode{Kind::kSeparator, "", ""},
    MenuNode{Kind::kItem, "discomfort", "\u26A0\uFE0F I feel unwell \u2014 Stop now"},
    MenuNode{Kind::kSeparator, "", ""},
    MenuNode{Kind::kItem, "settings", "\u2699 Settings..."},
    MenuNode{Kind::kSeparator, "", ""},
    MenuNode{Kind::kItem, "quit", "Quit Dravelin"},
};

// Override items and the payload each sends.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kOverridePayloads = {{
    {"override_focus", "Focus"},
    {"override_relax", "Relax"},
    {"override_creative", "Creative"},
    {"override_sleep", "Sleep"},
    {"override_meeting", "Meeting"},
    {"override_off", "Off"},
}};

shell::Window* main_window(shell::Application& app) {
  return app.get_window("main");
}

void show_and_focus(shell::Window& window) {
  (void)window.show();
  (void)window.set_focus();
}

}  // namespace

std::span<const MenuNode> menu_layout() {
  return kMenu;
}

void on_tray_icon_event(shell::Application& app, const IconEvent& event) {
  // A press and its release arrive as two events; acting on the release alone makes one click
  // toggle once.
  if (event.kind != IconEvent::Kind::kClick || event.button != IconEvent::Button::kLeft ||
      event.state != IconEvent::State::kUp) {
    return;
  }
  auto* window = main_window(app);
  if (!window) return;
  const auto visible = window->is_visible();
  // A failed query counts as hidden, so the window is shown rather than left out of reach.
  if (visible && *visible) {
    (void)window->hide();
  } else {
    show_and_focus(*window);
  }
}

void on_tray_menu_event(shell::Application& app, std::string_view id, const TrayActions& actions) {
  // Handled before the window lookup, so quitting works even when there is no window.
  if (id == "quit") {
    app.exit(0);
    return;
  }
  auto* window = main_window(app);
  if (!window) return;
  if (id == "toggle") {
    // The results of showing and focusing are dropped, so the event goes out even if either fails.
    show_and_focus(*window);
    app.emit(kTrayToggleEvent, nullptr);
  } else if (id == "settings") {
    show_and_focus(*window);
    app.emit(kNavigateEvent, "/settings");
  } else if (id == "discomfort") {
    // The default TrayActions holds an empty function, and calling that would throw; the event is
    // sent either way.
    if (actions.discomfort_stop) actions.discomfort_stop();
    app.emit(kDiscomfortStopEvent, nullptr);
  } else {
    // Ids are compared whole and case-sensitively: "override_sleep" matches the fourth row and
    // sends "Sleep", while an unknown id runs off the end in silence.
    for (const auto& [item, payload] : kOverridePayloads) {
      if (id == item) {
        app.emit(kOverrideContextEvent, std::string(payload));
        return;
      }
    }
  }
}

void on_tray_host_missing(shell::Application& app, TrayHostState& host) {
  host.missing = true;
  log::warn(log::kLib, "{}", kNoTrayHostWarning);
  if (auto* window = main_window(app)) show_and_focus(*window);
}

}  // namespace dravelin::tray
