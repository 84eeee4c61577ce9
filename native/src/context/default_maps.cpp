// The built-in lookup tables: application names and web-address fragments with their contexts.
#include <initializer_list>
#include <string_view>

#include "context/detector.h"

namespace dravelin {
namespace {

// Keys go in exactly as spelled, with no case folding: the exact-name stage of
// ContextDetector::classify compares them letter for letter.
void insert_all(AppMap& map, ContextType context, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) map.emplace(std::string(key), context);
}

}  // namespace

// Each name serves two stages of classify. It must first equal the whole application name, case
// included; failing that and the title rules, its lower-cased form is searched for inside the
// lower-cased name and title. A short key therefore reaches far in the second use: "Word" also
// fits a title with "password" in it.
AppMap default_app_map() {
  AppMap map;
  // "cursor" and "Cursor" are separate keys for the exact look-up, but the same search text once
  // lower-cased.
  insert_all(map, ContextType::Coding,
             {"Code",
              "Visual Studio Code",
              "VS Code",
              "cursor",
              "Cursor",
              "IntelliJ IDEA",
              "WebStorm",
              "PyCharm",
              "PhpStorm",
              "Rider",
              "CLion",
              "GoLand",
              "DataGrip",
              "RubyMine",
              "JetBrains",
              "Terminal",
              "Windows Terminal",
              "Alacritty",
              "iTerm2",
              "kitty",
              "Warp",
              "Hyper",
              "wezterm",
              "Tabby",
              "Ghostty",
              "Sublime Text",
              "Vim",
              "Neovim",
              "Emacs",
              "Atom",
              "Xcode",
              "Android Studio",
              "Fleet"});
  // Full and short product names stand side by side because the exact look-up needs the whole
  // name: "Microsoft Word" does not equal "Word", though the later substring search would find
  // "word" in both.
  insert_all(map, ContextType::Writing,
             {"Notion", "Obsidian", "Microsoft Word", "Word", "Google Docs", "Apple Notes", "Notes",
              "Bear", "Ulysses", "Scrivener", "Typora", "iA Writer", "Logseq", "Roam Research",
              "Craft", "Evernote", "Pages", "LibreOffice Writer", "OpenOffice Writer"});
  insert_all(
      map, ContextType::Creative,
      {"Figma", "Photoshop", "Adobe Photoshop", "Illustrator", "Adobe Illustrator", "Blender",
       "After Effects", "Premiere Pro", "DaVinci Resolve", "Affinity Designer", "Affinity Photo",
       "Sketch", "InDesign", "Lightroom", "Procreate", "GIMP", "Inkscape", "Krita", "Aseprite"});
  // An exact "Teams" is answered here, before any title rule runs. A name such as "ms-teams"
  // misses this table and goes on to the rules, where "ms-teams: Weekly Meeting" gives Meeting.
  insert_all(
      map, ContextType::Communication,
      {"Gmail", "Outlook", "Mail", "Thunderbird", "Slack", "Microsoft Teams", "Teams", "Discord",
       "Telegram", "Signal", "WhatsApp", "Messenger", "Spark", "Superhuman", "Hey", "Proton Mail"});
  insert_all(map, ContextType::Meeting,
             {"Zoom", "Google Meet", "Meet", "Skype", "FaceTime", "Webex", "GoToMeeting",
              "BlueJeans", "Whereby", "Jitsi", "Around"});
  insert_all(map, ContextType::Relaxation,
             {"Calm", "Headspace", "Insight Timer", "Medito", "Balance", "Ten Percent Happier",
              "Breethe", "Simple Habit", "Petit Bambou"});
  // Several keys are only the start of a longer name. "Cyberpunk" misses "Cyberpunk 2077" in the
  // exact look-up and catches it in the substring search, where "cyberpunk" lies inside "cyberpunk
  // 2077".
  insert_all(map, ContextType::Gaming,
             {"Steam",
              "Epic Games",
              "Battle.net",
              "Roblox",
              "Minecraft",
              "Fortnite",
              "Valorant",
              "League of Legends",
              "Dota 2",
              "Counter-Strike",
              "CS2",
              "Apex Legends",
              "Call of Duty",
              "Overwatch",
              "World of Warcraft",
              "Genshin Impact",
              "Honkai",
              "Elden Ring",
              "OSRS",
              "Old School RuneScape",
              "RuneLite",
              "GTA",
              "Cyberpunk",
              "Baldur's Gate"});
  insert_all(map, ContextType::Music,
             {"Spotify", "Apple Music", "Music", "Tidal", "YouTube Music", "Deezer", "Amazon Music",
              "Pandora", "SoundCloud", "foobar2000", "VLC", "IINA", "Winamp", "AIMP"});
  return map;
}

// Fragments must be lower-case, since classify lower-cases the address but not these keys. They
// are plain substrings, not parsed hosts, and the first one met while walking the map decides; an
// address with "outlook.office.com" in it fits "office.com" as well.
DomainMap default_domain_map() {
  DomainMap map;
  // Video and live streaming: the general video site, live streams, four subscription
  // services, a second video site.
  insert_all(map, ContextType::PassiveWatch,
             {kVideoSiteDomain, "twitch.tv", "netflix.com", "disneyplus.com", "hulu.com",
              "primevideo.com", "vimeo.com"});
  // The general video site's music sub-site (contains that site's domain).
  insert_all(map, ContextType::Music, {"music.youtube.com"});
  // Mail and chat; the suite's business mail host contains the suite's own domain below.
  insert_all(map, ContextType::Communication,
             {"mail.google.com", "outlook.live.com", "outlook.office.com", "slack.com",
              "teams.microsoft.com", "discord.com", "web.whatsapp.com", "telegram.org"});
  // Documents and publishing.
  insert_all(map, ContextType::Writing,
             {"docs.google.com", "notion.so", "office.com", "wordpress.com", "medium.com",
              "substack.com"});
  insert_all(map, ContextType::Creative, {"figma.com", "canva.com", "photopea.com"});
  insert_all(map, ContextType::Coding,
             {"github.com", "gitlab.com", "stackoverflow.com", "codepen.io", "codesandbox.io",
              "replit.com"});
  return map;
}

}  // namespace dravelin
