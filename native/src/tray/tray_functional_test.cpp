// The tray icon under trayer on a private Xvfb, clicked with xdotool: left clicks toggle the
// window, the right click opens the menu, every menu item's event reaches a page listening
// through the bridge, and quit ends the loop with 0.
#include <gtest/gtest.h>

#include "shell/shell.h"
#include "shell/testing/harness.h"
#include "shell/testing/processes.h"
#include "tray/tray.h"

namespace dravelin::tray {
namespace {

using testing::eval;
using testing::pump;
using testing::pump_until;

// Serves as the program name and as the key for finding this program's windows and tray icon, so
// both uses must share the one constant.
constexpr char kClass[] = "dravelin-tray-test";

// Stores each event as [name, payload], the shape of the JSON expected in the cases below. An
// event whose name is missing from this list would go unseen.
constexpr char kPage[] = R"(<!doctype html><html><body><script>
  window.__events = [];
  for (const name of ["tray-toggle", "override-context", "discomfort-stop", "navigate"]) {
    window.__DRAVELIN__.listen(name, (payload) => window.__events.push([name, payload]));
  }
</script></body></html>)";

shell::Icon test_icon() {
  // Four bytes per pixel, 32 * 32 * 4 = 4096 in all; create_tray refuses an icon whose byte count
  // does not equal width * height * 4.
  shell::Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    icon.rgba[i] = 0x30;
    icon.rgba[i + 2] = 0xC0;
    // The buffer starts at zero, so without this alpha byte each pixel would be fully transparent.
    icon.rgba[i + 3] = 0xFF;
  }
  return icon;
}

std::unique_ptr<shell::Engine> make_engine() {
  shell::ShellOptions options;
  options.program_name = kClass;
  // menu_open recognises the main window by this exact 420 by 640 size, so change both places
  // together.
  options.window.width = 420;
  options.window.height = 640;
  // Starts hidden so that the first left click has to show the window.
  options.window.visible = false;
  options.icon = test_icon();
  // Each path gets the same page, whatever was asked for.
  options.serve_asset = [](std::string_view) -> std::optional<shell::Asset> {
    return shell::Asset{"text/html", kPage, std::nullopt};
  };
  options.check_acl = [](std::string_view, std::string_view) -> std::expected<void, std::string> {
    return {};
  };
  auto engine = shell::create_engine(std::move(options));
  EXPECT_TRUE(engine.has_value());
  return std::move(*engine);
}

class TrayTest : public ::testing::Test {
 protected:
  // Runs before the test body, so the private display and home are in place before the tray host
  // and the engine start.
  void SetUp() override { testing::use_private_desktop(xvfb_.display(), home_.path()); }

  testing::Xvfb xvfb_;
  testing::TempDir home_;
};

// The menu's popup window: a mapped window of ours that is neither the icon nor the main one.
bool menu_open(const std::string& icon_id) {
  // Excluding the icon by id and the main window by size leaves the popup, whose own id is not
  // known beforehand.
  for (const auto& w : testing::visible_windows(kClass)) {
    if (w.id != icon_id && !(w.width == 420 && w.height == 640)) return true;
  }
  return false;
}

TEST_F(TrayTest, ClicksToggleTheWindowAndMenuItemsReachThePage) {
  // The host is started ahead of the engine and held to the end of the test, so the icon has
  // somewhere to dock.
  auto trayer = testing::start_tray_host();
  auto engine = make_engine();
  const int code = testing::run_with(
      *engine,
      [&] {
        ASSERT_TRUE(testing::wait_for_page(*engine));
        // True only once the page's script has created the list; an event sent before its
        // listeners exist would be lost.
        ASSERT_TRUE(pump_until(
            [&] { return eval(*engine, "String(window.__events.length === 0)") == "true"; }));
        // Pumping between looks keeps the program's own loop turning, without which the icon could
        // not finish docking.
        const auto icon =
            testing::wait_for_tray_icon(kClass, [] { pump(std::chrono::milliseconds(20)); });
        ASSERT_TRUE(icon.has_value()) << "no tray icon";
        auto* window = engine->get_window("main");
        // A failed query reads as hidden.
        const auto visible = [&] { return window->is_visible().value_or(false); };
        ASSERT_FALSE(visible());

        testing::click(*icon, 1);
        EXPECT_TRUE(pump_until(visible));
        testing::click(*icon, 1);
        EXPECT_TRUE(pump_until([&] { return !visible(); }));

        testing::click(*icon, 3);
        EXPECT_TRUE(pump_until([&] { return menu_open(icon->id); }));
        // The right click must open the menu without also toggling the window.
        EXPECT_FALSE(visible());
        testing::key("Escape");
        EXPECT_TRUE(pump_until([&] { return !menu_open(icon->id); }));

        struct Case {
          std::vector<std::string> keys;
          const char* events;
          bool shown;
        };
        // Down skips separators, so the label is one press away, the toggle two, the submenu
        // three, the discomfort item four and settings five. Right enters the submenu with its
        // first item selected: Focus needs no further Down, and Off, the sixth item, needs five.
        const Case cases[] = {
            {{"Down", "Return"}, "[]", false},  // the context label does nothing
            {{"Down", "Down", "Return"}, R"([["tray-toggle",null]])", true},
            {{"Down", "Down", "Down", "Right", "Return"},
             R"([["override-context","Focus"]])",
             false},
            {{"Down", "Down", "Down", "Right", "Down", "Return"},
             R"([["override-context","Relax"]])",
             false},
            {{"Down", "Down", "Down", "Right", "Down", "Down", "Return"},
             R"([["override-context","Creative"]])",
             false},
            {{"Down", "Down", "Down", "Right", "Down", "Down", "Down", "Return"},
             R"([["override-context","Sleep"]])",
             false},
            {{"Down", "Down", "Down", "Right", "Down", "Down", "Down", "Down", "Return"},
             R"([["override-context","Meeting"]])",
             false},
            {{"Down", "Down", "Down", "Right", "Down", "Down", "Down", "Down", "Down", "Return"},
             R"([["override-context","Off"]])",
             false},
            {{"Down", "Down", "Down", "Down", "Return"}, R"([["discomfort-stop",null]])", false},
            {{"Down", "Down", "Down", "Down", "Down", "Return"},
             R"([["navigate","/settings"]])",
             true},
        };
        for (const auto& c : cases) {
          SCOPED_TRACE(c.events);
          (void)window->hide();
          // Together with the hide above, gives each case the same start: no recorded events and
          // no window, so `shown` reflects this choice alone.
          eval(*engine, "window.__events = []; 0");
          pump(std::chrono::milliseconds(50));
          testing::click(*icon, 3);
          ASSERT_TRUE(pump_until([&] { return menu_open(icon->id); }));
          for (const auto& k : c.keys) {
            testing::key(k);
            // Lets the menu handle one key before the next arrives.
            pump(std::chrono::milliseconds(30));
          }
          ASSERT_TRUE(pump_until([&] { return !menu_open(icon->id); }));
          if (std::string_view(c.events) != "[]") {
            EXPECT_TRUE(pump_until([&] {
              return eval(*engine, "JSON.stringify(window.__events)") == c.events;
            })) << eval(*engine, "JSON.stringify(window.__events)");
          } else {
            // There is no event to wait for, so a stray one gets 300 ms to turn up before the list
            // is checked.
            pump(std::chrono::milliseconds(300));
            EXPECT_EQ(eval(*engine, "JSON.stringify(window.__events)"), "[]");
          }
          EXPECT_EQ(visible(), c.shown);
        }

        // Quit is the last entry.
        (void)window->hide();
        testing::click(*icon, 3);
        ASSERT_TRUE(pump_until([&] { return menu_open(icon->id); }));
        // With nothing selected yet, Up wraps round to the last entry.
        testing::key("Up");
        pump(std::chrono::milliseconds(30));
        testing::key("Return");
        EXPECT_TRUE(pump_until([&] { return engine->exit_code().has_value(); }));
      },
      [](shell::Application& app) { ASSERT_TRUE(create_tray(app)); });
  // The loop's result carries the code that the quit item passed to exit.
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace dravelin::tray
