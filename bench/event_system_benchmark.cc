// EventSystem dispatch to N handlers beside a plain loop over the same std::function handlers.
#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "foundation/event_info_method_factory.h"
#include "foundation/event_system.h"

namespace {

using namespace corvane::foundation;

struct Tick {
  long sum = 0;
};

void Dispatch(benchmark::State& state) {
  EventSystem system;
  for (int i = 0; i < state.range(0); ++i) {
    system.RegisterEvent(EventInfoMethodFactory::CreateEventInfo<Tick>([](Tick& t) { ++t.sum; }));
  }
  Tick tick;
  for (auto _ : state) {
    system.DispatchEvent(tick);
    benchmark::DoNotOptimize(tick.sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Dispatch)->Arg(1)->Arg(8)->Arg(64);

// The floor: the same handlers called straight from a vector.
void PlainLoop(benchmark::State& state) {
  std::vector<std::function<void(Tick&)>> handlers(state.range(0), [](Tick& t) { ++t.sum; });
  Tick tick;
  for (auto _ : state) {
    for (auto& handler : handlers) handler(tick);
    benchmark::DoNotOptimize(tick.sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(PlainLoop)->Arg(1)->Arg(8)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
