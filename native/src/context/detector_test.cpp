#include "context/detector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <set>

namespace dravelin {
namespace {

// Milliseconds since the epoch of 2024-03-12 at hh:mm:00 UTC.
std::int64_t utc_ms(int hour, int minute) {
  constexpr std::int64_t kMidnight = 1710201600;  // 2024-03-12T00:00:00Z
  return (kMidnight + hour * 3600 + minute * 60) * 1000;
}

// Runs each test with a fixed local zone and restores the previous one afterwards.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    use_zone("UTC0");
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void use_zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(ContextVocabulary, NamesRoundTripInOrder) {
  const std::vector<std::string_view> expected = {
      "Coding",     "Writing", "Creative", "PassiveWatch", "Communication", "Meeting",
      "Relaxation", "Music",   "Idle",     "SleepPrep",    "Gaming",        "Ambient"};
  ASSERT_EQ(kAllContexts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(context_name(kAllContexts[i]), expected[i]);
    EXPECT_EQ(context_from_name(expected[i]), kAllContexts[i]);
  }
  EXPECT_EQ(context_from_name("sleepprep"), std::nullopt);
}

TEST(ContextVocabulary, InfoJsonKeepsKeyOrderAndNullUrl) {
  ContextInfo info{ContextType::SleepPrep, "Code", "main.cpp", std::nullopt, 1710201600123};
  EXPECT_EQ(info.to_json().dump(),
            R"({"context_type":"SleepPrep","app_name":"Code","window_title":"main.cpp",)"
            R"("url":null,"detected_at":1710201600123})");
  info.url = "https://github.com";
  EXPECT_EQ(info.to_json()["url"], "https://github.com");
}

TEST(ContextStateTest, FreshStateHasDefaults) {
  auto state = ContextState::create(1234567);
  EXPECT_FALSE(state->browser_url->get().has_value());
  auto detector = state->detector.lock();
  EXPECT_FALSE(detector->current_context.get().has_value());
  EXPECT_FALSE(detector->manual_override.get().has_value());
  EXPECT_TRUE(detector->auto_detect_enabled.get());
  EXPECT_EQ(detector->last_detection_ms.get(), 1234567);
  EXPECT_EQ(detector->app_map.lock()->size(), 145u);
  EXPECT_EQ(detector->domain_map.lock()->size(), 31u);
}

TEST(DefaultMaps, ApplicationNamesPerContext) {
  const AppMap apps = default_app_map();
  std::map<ContextType, int> counts;
  for (const auto& [name, context] : apps) ++counts[context];
  const std::map<ContextType, int> expected = {
      {ContextType::Coding, 33},        {ContextType::Writing, 19}, {ContextType::Creative, 19},
      {ContextType::Communication, 16}, {ContextType::Meeting, 11}, {ContextType::Relaxation, 9},
      {ContextType::Gaming, 24},        {ContextType::Music, 14}};
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(apps.at("Cursor"), ContextType::Coding);
  EXPECT_EQ(apps.at("cursor"), ContextType::Coding);
  EXPECT_EQ(apps.at("Outlook"), ContextType::Communication);
  EXPECT_EQ(apps.at("Word"), ContextType::Writing);
  EXPECT_EQ(apps.at("Baldur's Gate"), ContextType::Gaming);
}

TEST(DefaultMaps, AddressFragmentsAreHostNamesWithTheTwoContainments) {
  const DomainMap domains = default_domain_map();
  std::map<ContextType, int> counts;
  for (const auto& [fragment, context] : domains) {
    SCOPED_TRACE(fragment);
    ++counts[context];
    EXPECT_EQ(fragment, to_lower_unicode(fragment));
    EXPECT_EQ(fragment.find_first_of(":/ "), std::string::npos);
    EXPECT_NE(fragment.find('.'), std::string::npos);
  }
  const std::map<ContextType, int> expected = {
      {ContextType::PassiveWatch, 7}, {ContextType::Music, 1},    {ContextType::Communication, 8},
      {ContextType::Writing, 6},      {ContextType::Creative, 3}, {ContextType::Coding, 6}};
  EXPECT_EQ(counts, expected);

  // The video site's domain sits inside its music sub-site; the suite's domain (Writing)
  // inside its business mail host (Communication).
  ASSERT_EQ(domains.at(std::string(kVideoSiteDomain)), ContextType::PassiveWatch);
  auto contained_in = [&](ContextType inner, ContextType outer) {
    for (const auto& [a, ca] : domains) {
      for (const auto& [b, cb] : domains) {
        if (ca == inner && cb == outer && a != b && b.find(a) != std::string::npos) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(contained_in(ContextType::PassiveWatch, ContextType::Music));
  EXPECT_TRUE(contained_in(ContextType::Writing, ContextType::Communication));
}

TEST(UnicodeLowerCase, FullMappingNotJustAscii) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"WindowsTerminal", "windowsterminal"},
      {"ÉCOLE Ünïcode", "école ünïcode"},
      {"ΣΟΦΙΑ", "σοφια"},
      {"İ", "i\u0307"},  // one code point becomes two under full lower-casing
      {"bad\xFFtext", "bad\uFFFDtext"},
  };
  for (const auto& [input, lower] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(to_lower_unicode(input), lower);
  }
}

using Classify = LocalZone;

TEST_F(Classify, StagesAndTimeOfDay) {
  struct Case {
    const char* app;
    const char* title;
    std::optional<std::string> url;
    int hour, minute;
    ContextType expected;
  };
  const std::vector<Case> cases = {
      // Exact and substring stages.
      {"Code", "anything", {}, 12, 0, ContextType::Coding},
      {"code", "", {}, 12, 0, ContextType::Coding},
      {"slack", "general", {}, 12, 0, ContextType::Communication},
      {"notepad", "they said", {}, 12, 0, ContextType::Communication},  // "Hey"
      {"WindowsTerminal", "", {}, 23, 0, ContextType::Coding},
      {"Minecraft", "", {}, 12, 0, ContextType::Gaming},
      {"firefox", "Obsidian vault", {}, 12, 0, ContextType::Writing},
      // Title rules, searched in "<app>: <title>".
      {"zoom", "Weekly Call", {}, 12, 0, ContextType::Meeting},
      {"firefox", "lofi hip hop radio - YouTube", {}, 12, 0, ContextType::Music},
      {"chrome", "Cats compilation - YouTube", {}, 12, 0, ContextType::PassiveWatch},
      {"chrome", "Fix #12 · Pull Request · GitHub", {}, 23, 0, ContextType::Coding},
      {"edge", "Inbox (3) - Gmail", {}, 12, 0, ContextType::Communication},
      // Time of day: day is 06:00 to 21:59 local.
      {"explorer", "Downloads", {}, 12, 0, ContextType::Ambient},
      {"explorer", "Downloads", {}, 6, 0, ContextType::Ambient},
      {"explorer", "Downloads", {}, 21, 59, ContextType::Ambient},
      {"explorer", "Downloads", {}, 22, 0, ContextType::SleepPrep},
      {"explorer", "Downloads", {}, 23, 0, ContextType::SleepPrep},
      {"explorer", "Downloads", {}, 5, 59, ContextType::SleepPrep},
      {"Unknown", "Unknown", {}, 12, 0, ContextType::Ambient},
      {"Unknown", "Unknown", {}, 2, 0, ContextType::SleepPrep},
      // Night words keep the night Ambient.
      {"notepad", "Pull Request #5", {}, 23, 0, ContextType::Ambient},
      {"explorer", "my-github-clone", {}, 1, 0, ContextType::Ambient},
      {"mygame", "", {}, 2, 0, ContextType::Ambient},
      // Address stage, before any name.
      {"Unknown", "Unknown", "https://www.youtube.com/watch?v=x&list=LoFi", 12, 0,
       ContextType::Music},
      {"Unknown", "Unknown", "https://www.youtube.com/watch?v=dQw4w9WgXcQ", 12, 0,
       ContextType::PassiveWatch},
      {"Slack", "general", "https://GitHub.com/org/repo", 12, 0, ContextType::Coding},
      {"Unknown", "Unknown", "https://example.org/", 23, 0, ContextType::SleepPrep},
  };
  ContextDetector detector;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.app) + " / " + c.title + " / " + c.url.value_or("-") + " at " +
                 std::to_string(c.hour) + ":" + std::to_string(c.minute));
    EXPECT_EQ(detector.classify(c.app, c.title, c.url, utc_ms(c.hour, c.minute)), c.expected);
  }
}

TEST_F(Classify, OverlappingKeysGiveOneOfTheirContexts) {
  ContextDetector detector;
  const std::set<ContextType> either = {ContextType::Gaming, ContextType::Writing};
  EXPECT_TRUE(either.contains(detector.classify("minecraft", "", {}, utc_ms(12, 0))));
  const std::set<ContextType> mail = {ContextType::Communication, ContextType::Writing};
  EXPECT_TRUE(mail.contains(
      detector.classify("Unknown", "Unknown", "https://outlook.office.com/mail/", utc_ms(12, 0))));
}

TEST_F(Classify, HourIsTakenInTheLocalZone) {
  ContextDetector detector;
  // 14:00 UTC is 23:00 at UTC+9 and 09:00 at UTC-5.
  use_zone("JST-9");
  EXPECT_EQ(detector.classify("explorer", "Downloads", {}, utc_ms(14, 0)), ContextType::SleepPrep);
  use_zone("EST5");
  EXPECT_EQ(detector.classify("explorer", "Downloads", {}, utc_ms(14, 0)), ContextType::Ambient);
  // A zone changed while the program runs counts from the next reading, with nobody else
  // reloading it first.
  setenv("TZ", "JST-9", 1);
  EXPECT_EQ(detector.classify("explorer", "Downloads", {}, utc_ms(14, 0)), ContextType::SleepPrep);
}

TEST(TitleRules, RuleTextMatchesInAnyCase) {
  struct Case {
    const char* text;
    std::optional<ContextType> expected;
  };
  const std::vector<Case> cases = {
      {"zoom: Weekly Call", ContextType::Meeting},
      {"ZOOM: weekly CALL", ContextType::Meeting},
      {"Teams: Standup Meeting", ContextType::Meeting},
      {"Spotify: song", ContextType::Music},
      {"sPoTiFy: song", ContextType::Music},
      {"Spotify Premium", std::nullopt},
      {"chrome: lofi beats - YouTube", ContextType::Music},  // rule 4 before rule 5
      {"firefox: Episode 1 | Netflix", ContextType::PassiveWatch},
      {"Code: main.cpp", ContextType::Coding},
      {"Code:main.cpp", std::nullopt},
      {"chrome: docs.google.com/document", ContextType::Writing},
      {"chrome: docsXgoogle", std::nullopt},  // the dot is literal
      {"Battle.net: Launcher", ContextType::Gaming},
      {"BattleXnet: Launcher", std::nullopt},
      {"Kindle: Dune", ContextType::Writing},
  };
  const auto rules = compiled_title_rules();
  ASSERT_EQ(rules.size(), TITLE_RULES.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<ContextType> got;
    for (const CompiledTitleRule& rule : rules) {
      if (re2::RE2::PartialMatch(c.text, *rule.regex)) {
        got = rule.context;
        break;
      }
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(TitleRules, BrokenPatternIsLeftOutAndOrderKept) {
  const std::vector<TitleRule> rules = {{"(?i)ok: ", ContextType::Coding},
                                        {"(?i)(broken", ContextType::Music},
                                        {"(?i)fine: ", ContextType::Writing}};
  const auto compiled = compile_title_rules(rules);
  ASSERT_EQ(compiled.size(), 2u);
  EXPECT_EQ(compiled[0].context, ContextType::Coding);
  EXPECT_EQ(compiled[1].context, ContextType::Writing);
}

TEST_F(Classify, ReusedRulesGiveTheSameResultAsFreshOnes) {
  const std::vector<std::pair<const char*, const char*>> inputs = {
      {"chrome", "lofi - YouTube"}, {"zoom", "Team Call"},   {"firefox", "Figma design"},
      {"Steam", "Store"},           {"notepad", "todo.txt"}, {"Unknown", "Unknown"},
      {"chrome", "Medium article"}, {"vlc", "movie.mkv"},    {"kitty", "~"},
      {"firefox", "Twitch"},        {"Reader", "book.pdf"},  {"edge", "Outlook web"}};
  ContextDetector detector;
  for (auto [app, title] : inputs) {
    SCOPED_TRACE(std::string(app) + " / " + title);
    const auto fresh = compile_title_rules(TITLE_RULES);
    EXPECT_EQ(detector.classify(app, title, {}, utc_ms(12, 0)),
              detector.classify(app, title, {}, utc_ms(12, 0), fresh));
  }
}

}  // namespace
}  // namespace dravelin
