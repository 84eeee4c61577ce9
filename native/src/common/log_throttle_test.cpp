// The log throttle: one line per interval, each counting what was left out before it.
#include "common/log_throttle.h"

#include <gtest/gtest.h>

namespace dravelin {
namespace {

TEST(LogThrottle, WritesOneLinePerIntervalWithTheCountLeftOut) {
  auto now = std::chrono::steady_clock::time_point{};
  LogThrottle throttle(std::chrono::seconds(1), [&] { return now; });
  using std::chrono::milliseconds;
  struct Step {
    milliseconds advance;
    std::optional<std::uint64_t> expected;
  };
  const Step steps[] = {
      {milliseconds(0), 0},    {milliseconds(0), std::nullopt},   {milliseconds(999), std::nullopt},
      {milliseconds(1), 2},    {milliseconds(500), std::nullopt}, {milliseconds(5000), 1},
      {milliseconds(1000), 0},
  };
  int row = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(row++);
    now += step.advance;
    EXPECT_EQ(throttle.admit(), step.expected);
  }
  // The rest left out after the last written line can be taken once for a closing line.
  EXPECT_EQ(throttle.admit(), std::nullopt);
  EXPECT_EQ(throttle.admit(), std::nullopt);
  EXPECT_EQ(throttle.take_left_out(), 2u);
  EXPECT_EQ(throttle.take_left_out(), 0u);
  now += milliseconds(1000);
  EXPECT_EQ(throttle.admit(), 0u);
}

}  // namespace
}  // namespace dravelin
