// A trace file of any content played back: reading it ends with a trace
// or a reason, and a program that sends every recorded request in order
// (reading what comes, opening again after a failed read or write, as the
// recorded one had to) passes: no divergence, nothing left unsent. A
// replay that failed such a run would fail the field traces it is for.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "protocol/frames.h"
#include "sim/replay_controller.h"
#include "sim/sim_backend.h"

namespace {

struct Channel {
  SimHidBackend& backend;
  std::string path;
  std::unique_ptr<HidConnection> writer;
  std::unique_ptr<HidConnection> reader;

  void Reopen() {
    writer = backend.Open(path, HidAccess::Write, nullptr);
    reader = backend.Open(path, HidAccess::Read, nullptr);
  }
  // Everything the last request brought; every reply of a fast replay is
  // ready at once.
  void Drain() {
    uint8_t reply[kPayloadSize];
    size_t got = 0;
    for (int reads = 0; reader && reads < 100000; ++reads) {
      const HidReadStatus status = reader->Read(reply, sizeof reply, &got, 0);
      if (status == HidReadStatus::Timeout) return;
      if (status == HidReadStatus::Failed) Reopen();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const std::shared_ptr<ReplayController> replay = ReplayController::Parse(
      std::string(reinterpret_cast<const char*>(data), size), "fuzz", true, &error);
  if (!replay) {
    if (error.empty()) std::abort();  // a refusal says why
    return 0;
  }
  SimHidBackend backend;
  Channel channel{backend, backend.Plug(replay, "fuzz:replay"), nullptr, nullptr};
  channel.Reopen();
  for (size_t i = 0; i < replay->RequestCount(); ++i) {
    if (!channel.writer) channel.Reopen();
    if (!channel.writer) continue;  // away, as recorded
    uint8_t report[kPayloadSize + 1] = {};
    const Payload& request = replay->RecordedRequest(i);
    std::copy(request.begin(), request.end(), report + 1);
    if (!channel.writer->Write(report, sizeof report)) channel.Reopen();
    channel.Drain();
  }
  const std::string mismatch = replay->Mismatch();
  if (!mismatch.empty()) {
    std::fprintf(stderr, "the recorded requests did not pass: %s\n", mismatch.c_str());
    std::abort();
  }
  return 0;
}
