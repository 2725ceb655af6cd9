// The stored report checkpoint: text that is no checkpoint state raises InvalidDataException; a
// parsed state is either valid or refused by Validate with InvalidDataException, and a valid one
// serialises to text that parses to the same state.
#include "fuzz/fuzz_target.h"
#include "host/errors.h"
#include "startup/startup_report_local_file_checkpoint_store.h"

namespace {

using Store = corvane::startup::StartupReportLocalFileCheckpointStore;
namespace startup = corvane::startup;
namespace host = corvane::host;

// The values are matched to the struct's fields by position, so they must follow its declaration
// order. The two times lie 500 ms apart.
startup::StartupReportCheckpoint Checkpoint(std::string session, bool completed) {
  return {std::move(session), "launch.ready", 1700000000500, 1700000000000, "1.2.0", "1.0.3",
          "GM HTTP",          completed};
}

void Seeds(corvane::fuzz::Seeds& out) {
  startup::StartupReportCheckpointState state;
  state.CurrentCheckpoint = Checkpoint("s-current", false);
  state.PendingIncompleteCheckpoints = {Checkpoint("s-1", false), Checkpoint("s-2", false)};
  state.EvictedIncompleteCheckpointCount = 3;
  out.Add("state", Store::Serialize(state));
  out.Add("empty", Store::Serialize(startup::StartupReportCheckpointState{}));
  std::string text = Store::Serialize(state);
  out.Add("bom", "\xef\xbb\xbf" + text);
  // 1e300 is far beyond 64 bits, and -9223372036854775809 is one below the smallest signed 64-bit
  // value.
  out.Add("huge-time",
          R"({"SchemaVersion":1,"CurrentCheckpoint":{"SessionId":"s","LastStepId":"a",)"
          R"("LastStepAtUnixMs":1e300,"StartedAtUnixMs":-9223372036854775809}})");
  // 1.5 is not whole, and 2147483648 is one above the largest signed 32-bit value.
  out.Add("fractional", R"({"SchemaVersion":1.5,"EvictedIncompleteCheckpointCount":2147483648})");
  out.Add("nulls", R"({"SchemaVersion":1,"CurrentCheckpoint":null,)"
                   R"("PendingIncompleteCheckpoints":[null,{"SessionId":"\ud800\xff"}]})");
  out.Add("deep", std::string(64, '[') + std::string(64, ']'));
}

}  // namespace

CORVANE_FUZZ_TARGET(report_checkpoint, Seeds) {
  startup::StartupReportCheckpointState state;
  // Parse must report text that is no JSON as InvalidDataException too; the JSON reader's
  // ArgumentException would escape here.
  try {
    state = Store::Parse(corvane::fuzz::AsText(data));
  } catch (const host::InvalidDataException&) {
    return;
  }
  // Parsing and validating are separate steps: a state may parse and still be refused here, and
  // then it skips the round trip.
  try {
    Store::Validate(state);
  } catch (const host::InvalidDataException&) {
    return;
  }
  const std::string text = Store::Serialize(state);
  // Compares states, not texts, since the input may differ in spacing or start with a byte order
  // mark. A refusal of the written text would escape the target.
  FUZZ_CHECK(Store::Parse(text) == state);
}
