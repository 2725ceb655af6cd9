// StringBuffer appends beside fmt::format_to_n into a 64-char buffer and snprintf.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include "foundation/string_buffer.h"

namespace {

using corvane::foundation::StringBuffer;

// Values that change every iteration, so nothing folds to a constant.
struct Values {
  std::uint32_t state = 1;
  std::int32_t Int() {
    // Unsigned arithmetic wraps at 2^32 by definition, so the sequence is the same in each run and
    // every benchmark formats the same values.
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits, shifted to centre on zero, give -8,388,608 to 8,388,607. The first state,
    // 1,015,568,748, yields -4,421,543, which Float turns into about -4421.543.
    return static_cast<std::int32_t>(state >> 8) - (1 << 23);
  }
  float Float() { return static_cast<float>(Int()) / 1000.0f; }
};

template <typename Append>
void InStringBuffer(benchmark::State& state, Append append) {
  StringBuffer buffer;
  Values values;
  for (auto _ : state) {
    // Without this the text would grow with each iteration, and later appends would be timed on an
    // ever longer buffer.
    buffer.Clear();
    append(buffer, values);
    benchmark::DoNotOptimize(buffer.Pointer());
  }
}

template <typename Write>
void InCharArray(benchmark::State& state, Write write) {
  std::array<char, 64> out;
  Values values;
  for (auto _ : state) {
    // The longest text written here is the pair "-8388608/-8388608", 17 characters, so nothing is
    // cut off at 64.
    benchmark::DoNotOptimize(write(out, values));
    benchmark::DoNotOptimize(out.data());
  }
}

using Out = std::array<char, 64>;

BENCHMARK_CAPTURE(InStringBuffer, AppendInt, [](StringBuffer& b, Values& v) { b.Append(v.Int()); });
BENCHMARK_CAPTURE(InCharArray, FmtFormatToNInt, [](Out& o, Values& v) {
  // format_to_n reports the full length and writes no terminating null, whereas snprintf below
  // adds one.
  return fmt::format_to_n(o.data(), o.size(), "{}", v.Int()).size;
});
BENCHMARK_CAPTURE(InCharArray, SnprintfInt, [](Out& o, Values& v) {
  return std::snprintf(o.data(), o.size(), "%d", v.Int());
});

BENCHMARK_CAPTURE(InStringBuffer, AppendFloat2,
                  [](StringBuffer& b, Values& v) { b.Append(v.Float(), 2); });
BENCHMARK_CAPTURE(InCharArray, FmtFormatToNFloat2, [](Out& o, Values& v) {
  return fmt::format_to_n(o.data(), o.size(), "{:.2f}", v.Float()).size;
});
BENCHMARK_CAPTURE(InCharArray, SnprintfFloat2, [](Out& o, Values& v) {
  return std::snprintf(o.data(), o.size(), "%.2f", static_cast<double>(v.Float()));
});

BENCHMARK_CAPTURE(InStringBuffer, AppendFormat2Ints,
                  [](StringBuffer& b, Values& v) { b.AppendFormat("{0}/{1}", v.Int(), v.Int()); });
BENCHMARK_CAPTURE(InCharArray, FmtFormatToN2Ints, [](Out& o, Values& v) {
  return fmt::format_to_n(o.data(), o.size(), "{}/{}", v.Int(), v.Int()).size;
});
BENCHMARK_CAPTURE(InCharArray, Snprintf2Ints, [](Out& o, Values& v) {
  return std::snprintf(o.data(), o.size(), "%d/%d", v.Int(), v.Int());
});

}  // namespace

BENCHMARK_MAIN();
