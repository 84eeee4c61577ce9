// The tray's menu layout and its handlers against a recording stand-in application.
#include <gtest/gtest.h>

#include <map>

#include "tray/tray.h"

namespace dravelin::tray {
namespace {

// Calls that act on the window go through act(), which logs them in order; label() and
// is_visible() leave no trace, so a test's expected calls list only what the handler did to the
// window, not what it asked.
class FakeWindow : public shell::Window {
 public:
  const std::string& label() const override { return label_; }
  std::expected<void, std::string> show() override { return act("show", true); }
  std::expected<void, std::string> hide() override { return act("hide", false); }
  // Focusing passes the current visibility back in, so only show and hide can change it.
  std::expected<void, std::string> set_focus() override { return act("focus", visible); }
  std::expected<void, std::string> close() override { return act("close", visible); }
  std::expected<bool, std::string> is_visible() override {
    // The error replaces the answer whatever `visible` holds, which lets a test combine a shown
    // window with a failed query.
    if (query_fails) return std::unexpected(std::string("no answer"));
    return visible;
  }
  void on_window_event(shell::WindowEventHandler) override {}

  bool visible = false;
  bool query_fails = false;
  bool calls_fail = false;
  std::vector<std::string> calls;

 private:
  // The name is logged before the failure check, so a failing call still appears in `calls`, but
  // it leaves `visible` as it was.
  std::expected<void, std::string> act(const char* what, bool next) {
    calls.emplace_back(what);
    if (calls_fail) return std::unexpected(std::string("failed"));
    visible = next;
    return {};
  }
  std::string label_ = "main";
};

// Records what the handlers send and whether they asked to exit. Tests build a new one for each
// case, so nothing carries over between cases.
class FakeApp : public shell::Application {
 public:
  shell::Window* get_window(std::string_view label) override {
    // Only "main" is known; a handler asking for any other label gets null, as if the window did
    // not exist.
    return has_window && label == "main" ? &window : nullptr;
  }
  void emit(std::string_view event, const shell::Json& payload) override {
    // Each event becomes a two-element array, so the whole history can be compared as one string,
    // for example [["navigate","/settings"]], with order and payloads included.
    events.push_back(shell::Json::array({event, payload}));
  }
  // Kept as an optional so that exit(0) can be told from no exit at all.
  void exit(int code) override { exit_code = code; }
  const std::optional<shell::Icon>& default_window_icon() const override { return icon; }

  FakeWindow window;
  bool has_window = true;
  shell::Json events = shell::Json::array();
  std::optional<int> exit_code;
  std::optional<shell::Icon> icon;
};

TEST(TrayMenu, LayoutHoldsTheItemsInOrderWithTheirExactTexts) {
  using Kind = MenuNode::Kind;
  struct Row {
    Kind kind;
    std::string_view id;
    std::string_view utf8;
  };
  // Texts spelled as UTF-8 bytes so that a changed code point (a missing variation selector,
  // a hyphen for a dash) cannot hide behind an identical-looking glyph.
  const Row expected[] = {
      {Kind::kItem, "context_label", "Dravelin \xE2\x80\x94 Waiting..."},
      {Kind::kSeparator, "", ""},
      {Kind::kItem, "toggle", "\xE2\x96\xB6 Play/Pause"},
      {Kind::kSubmenu, "", "Override Context"},
      {Kind::kSeparator, "", ""},
      {Kind::kItem, "discomfort", "\xE2\x9A\xA0\xEF\xB8\x8F I feel unwell \xE2\x80\x94 Stop now"},
      {Kind::kSeparator, "", ""},
      {Kind::kItem, "settings", "\xE2\x9A\x99 Settings..."},
      {Kind::kSeparator, "", ""},
      {Kind::kItem, "quit", "Quit Dravelin"},
  };
  const auto menu = menu_layout();
  // Fatal on a mismatch, because the loop below uses the menu's size to index `expected`.
  ASSERT_EQ(menu.size(), std::size(expected));
  for (std::size_t i = 0; i < menu.size(); ++i) {
    // Adds the entry's index to a failure message, since separators have no id to name them by.
    SCOPED_TRACE(i);
    EXPECT_EQ(menu[i].kind, expected[i].kind);
    EXPECT_EQ(menu[i].id, expected[i].id);
    EXPECT_EQ(menu[i].text, expected[i].utf8);
  }

  const Row overrides[] = {
      {Kind::kItem, "override_focus", "\xF0\x9F\xA7\xA0 Focus (Beta 15 Hz)"},
      {Kind::kItem, "override_relax", "\xF0\x9F\x8C\x8A Relax (Alpha 10 Hz)"},
      {Kind::kItem, "override_creative", "\xF0\x9F\x8E\xA8 Creative (Theta 6 Hz)"},
      {Kind::kItem, "override_sleep", "\xF0\x9F\x8C\x99 Sleep (Delta 2 Hz)"},
      {Kind::kItem, "override_meeting", "\xF0\x9F\x94\x87 Meeting-safe (Pause)"},
      {Kind::kItem, "override_off", "\xE2\x8F\xB9 Turn Off"},
  };
  // Index 3 is the override submenu, after the label, a separator and the toggle item. Its
  // children are a span over another array, so they need a comparison of their own.
  const auto sub = menu[3].children;
  ASSERT_EQ(sub.size(), std::size(overrides));
  for (std::size_t i = 0; i < sub.size(); ++i) {
    SCOPED_TRACE(overrides[i].id);
    EXPECT_EQ(sub[i].kind, overrides[i].kind);
    EXPECT_EQ(sub[i].id, overrides[i].id);
    EXPECT_EQ(sub[i].text, overrides[i].utf8);
  }
  EXPECT_EQ(kTooltip, "Dravelin \xE2\x80\x94 Context-Aware Binaural Beats");
}

TEST(TrayMenu, EachItemShowsTheWindowAndSendsItsEventAsListed) {
  struct Case {
    std::string_view id;
    const char* events;  // JSON of [[event, payload], ...]
    std::vector<std::string> calls;
  };
  // The last four rows must send nothing: the label has no action, and "Toggle", "toggle " and the
  // empty id show that ids match exactly, with no folding of case or trimming of spaces.
  const Case cases[] = {
      {"toggle", R"([["tray-toggle",null]])", {"show", "focus"}},
      {"settings", R"([["navigate","/settings"]])", {"show", "focus"}},
      {"discomfort", R"([["discomfort-stop",null]])", {}},
      {"override_focus", R"([["override-context","Focus"]])", {}},
      {"override_relax", R"([["override-context","Relax"]])", {}},
      {"override_creative", R"([["override-context","Creative"]])", {}},
      {"override_sleep", R"([["override-context","Sleep"]])", {}},
      {"override_meeting", R"([["override-context","Meeting"]])", {}},
      {"override_off", R"([["override-context","Off"]])", {}},
      {"context_label", "[]", {}},
      {"Toggle", "[]", {}},
      {"toggle ", "[]", {}},
      {"", "[]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    FakeApp app;
    // Called without actions, so the "discomfort" row also covers an empty stop function: its
    // event is still sent.
    on_tray_menu_event(app, c.id);
    EXPECT_EQ(app.events.dump(), c.events);
    // An empty list matters as much as a full one: override items and the discomfort stop must not
    // bring the window up.
    EXPECT_EQ(app.window.calls, c.calls);
    EXPECT_FALSE(app.exit_code.has_value());

    // Without the window every item but quit does nothing at all, the event included.
    FakeApp windowless;
    // Only the lookup fails here; the rest of the fake is unchanged, so the missing events come
    // from the handler's early return.
    windowless.has_window = false;
    on_tray_menu_event(windowless, c.id);
    EXPECT_EQ(windowless.events.dump(), "[]");
  }
}

// The stop is the tray's own: made once, before the event that lets the page show it, and
// only by the discomfort item.
TEST(TrayMenu, DiscomfortMakesTheStopItselfThenTellsThePage) {
  for (const std::string_view id : {"discomfort", "toggle", "override_off", "settings"}) {
    SCOPED_TRACE(id);
    FakeApp app;
    // A single entry of 0 proves two things at once: the stop was made exactly once, and no event
    // had been sent before it. Had the event gone first, the entry would be 1.
    std::vector<std::size_t> stops;  // events already sent when each stop was made
    TrayActions actions{[&] { stops.push_back(app.events.size()); }};
    on_tray_menu_event(app, id, actions);
    if (id == "discomfort") {
      EXPECT_EQ(stops, std::vector<std::size_t>{0});
      EXPECT_EQ(app.events.dump(), R"([["discomfort-stop",null]])");
    } else {
      // The other ids get the same actions, so an empty list means the handler left the stop
      // alone, not that it had none to call.
      EXPECT_TRUE(stops.empty());
    }
  }
}

TEST(TrayMenu, QuitExitsWithZeroWithOrWithoutTheWindow) {
  // Covers the order inside the handler: quit has to be recognised before the missing window ends
  // the call.
  for (const bool has_window : {true, false}) {
    SCOPED_TRACE(has_window);
    FakeApp app;
    app.has_window = has_window;
    on_tray_menu_event(app, "quit");
    // An optional that was never set does not equal 0, so this also fails when exit was not
    // called.
    EXPECT_EQ(app.exit_code, 0);
    EXPECT_EQ(app.events.dump(), "[]");
  }
}

TEST(TrayMenu, FailingWindowCallsStillSendTheEvent) {
  FakeApp app;
  // Both show and focus now return errors; the handler must ignore them and still send the
  // navigation.
  app.window.calls_fail = true;
  on_tray_menu_event(app, "settings");
  EXPECT_EQ(app.events.dump(), R"([["navigate","/settings"]])");
}

TEST(TrayIcon, OnlyTheLeftButtonsReleaseTogglesTheWindow) {
  using E = IconEvent;
  struct Case {
    const char* name;
    E event;
    bool visible_before;
    bool query_fails;
    std::vector<std::string> calls;
  };
  // In "query fails" the window is really visible, yet show and focus are expected, because an
  // unanswered query is treated as hidden. The rows after it each change one or two fields of a
  // left release, and no window call may follow.
  const Case cases[] = {
      {"left up on hidden",
       {E::Kind::kClick, E::Button::kLeft, E::State::kUp},
       false,
       false,
       {"show", "focus"}},
      {"left up on shown",
       {E::Kind::kClick, E::Button::kLeft, E::State::kUp},
       true,
       false,
       {"hide"}},
      {"query fails",
       {E::Kind::kClick, E::Button::kLeft, E::State::kUp},
       true,
       true,
       {"show", "focus"}},
      {"left down", {E::Kind::kClick, E::Button::kLeft, E::State::kDown}, false, false, {}},
      {"right up", {E::Kind::kClick, E::Button::kRight, E::State::kUp}, false, false, {}},
      {"middle up", {E::Kind::kClick, E::Button::kMiddle, E::State::kUp}, true, false, {}},
      {"double click", {E::Kind::kDoubleClick, E::Button::kLeft, E::State::kUp}, false, false, {}},
      {"enter", {E::Kind::kEnter, E::Button::kLeft, E::State::kUp}, false, false, {}},
      {"move", {E::Kind::kMove, E::Button::kLeft, E::State::kUp}, false, false, {}},
      {"leave", {E::Kind::kLeave, E::Button::kLeft, E::State::kUp}, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    app.window.visible = c.visible_before;
    app.window.query_fails = c.query_fails;
    on_tray_icon_event(app, c.event);
    EXPECT_EQ(app.window.calls, c.calls);
    // Clicks on the icon only move the window; the page hears of none of them.
    EXPECT_EQ(app.events.dump(), "[]");
  }
  FakeApp windowless;
  windowless.has_window = false;
  // The default event is the release of a left click, so this call gets past the filter and
  // reaches the window lookup, which is the part under test.
  on_tray_icon_event(windowless, {});
  EXPECT_TRUE(windowless.window.calls.empty());
}

// Without a tray host the window is the only way in: it is shown, and the close handler is
// told through the shared state, with or without a window to show.
TEST(TrayHost, MissingHostShowsTheWindowAndIsRecorded) {
  for (const bool has_window : {true, false}) {
    SCOPED_TRACE(has_window);
    FakeApp app;
    app.has_window = has_window;
    // Starts with `missing` false, so the check below proves that the handler set it.
    TrayHostState host;
    on_tray_host_missing(app, host);
    EXPECT_TRUE(host.missing);
    const std::vector<std::string> shown = {"show", "focus"};
    // The flag is expected in both rounds, but the window calls only where there is a window to
    // show.
    EXPECT_EQ(app.window.calls, has_window ? shown : std::vector<std::string>{});
    EXPECT_EQ(app.events.dump(), "[]");
    EXPECT_FALSE(app.exit_code.has_value());
  }
}

}  // namespace
}  // namespace dravelin::tray
