/*
 * Builds the stack of backends a command talks to and runs the dialog's logic on a terminal.
 * MakeCliBackend starts from a replayed, emulated or system backend and may wrap it in a tracing
 * and a narrowing layer. A command puts a CliSession on top, calls into its dialog and then
 * RunUntilIdle, which serves worker calls, device events and interrupts on the calling thread
 * until no worker is left. The session holds the backend by reference, so the backend must outlive
 * it. The remaining functions turn signature verdicts, products and access problems into text or
 * JSON fields.
 */
#include "cli/cli_session.h"

#include <cstdio>

#include "app/catalogue.h"
#include "app/end_messages.h"
#include "app/signature_messages.h"
#include "app/texts.h"
#include "device/device_state.h"
#include "device/only_device_backend.h"
#include "device/tracing_backend.h"
#include "platform/access_hint.h"
#include "platform/child_process.h"
#include "sim/replay_controller.h"
#include "sim/sim_presets.h"
#include "update/json_line.h"

namespace {

// Where the system sends device changes is the real backend's business.
HidBackend& RoutedBackend(HidBackend& backend) {
  // Peels off one wrapper per call until neither cast matches, so the order in which the layers
  // were stacked does not matter here.
  if (auto* narrowed = dynamic_cast<OnlyDeviceBackend*>(&backend)) {
    return RoutedBackend(narrowed->Inner());
  }
  if (auto* tracing = dynamic_cast<TracingBackend*>(&backend))
    return RoutedBackend(tracing->Inner());
  return backend;
}

// Looks through the narrowing layer because MakeCliBackend puts tracing directly beneath it. Null
// when this run records no trace.
TracingBackend* TracingLayer(HidBackend& backend) {
  if (auto* narrowed = dynamic_cast<OnlyDeviceBackend*>(&backend)) {
    return TracingLayer(narrowed->Inner());
  }
  return dynamic_cast<TracingBackend*>(&backend);
}

// Takes device events and does nothing with them.
class IgnoredDeviceEvents : public DeviceEventSink {
 public:
  void OnDeviceChange(uint32_t, uintptr_t) override {}
};

}  // namespace

std::unique_ptr<HidBackend> MakeCliBackend(const CliOptions& options) {
  std::unique_ptr<HidBackend> backend;
  if (options.replay) {
    auto replaying = std::make_unique<SimHidBackend>();
    const std::string& recorded = options.replay->RecordedPath();
    // A replay appears under the path its trace recorded, and the narrowing to options.device
    // below compares against that path too.
    replaying->Plug(options.replay, recorded.empty() ? "sim:replay" : recorded);
    backend = std::move(replaying);
  } else {
    std::optional<SimulatedControllers> simulated;
    if (options.simulate) {
      // The keeper is passed as a bare pointer while options keeps the ownership, so options must
      // stay alive as long as the backend may use it.
      simulated = SimulatedControllers{*options.simulate, options.simulatedControllers,
                                       options.simulatedReplyMs, options.keeper.get()};
    }
    std::vector<std::string> notices;
    backend = MakeFrontEndBackend(simulated, &notices);
    for (const std::string& notice : notices) {
      std::fprintf(stderr, "korvex-update-cli: %s\n", notice.c_str());
    }
  }
  if (options.wireTrace) {
    // Tracing goes on before the narrowing, which gives OnlyDevice(Tracing(base)) with both
    // options set; TracingLayer relies on this order.
    backend = std::make_unique<TracingBackend>(std::move(backend), options.wireTrace);
  }
  if (options.device.empty()) return backend;
  return std::make_unique<OnlyDeviceBackend>(std::move(backend), options.device);
}

CliSession::CliSession(HidBackend& backend, const CliOptions& options, std::string chosenFile)
    : view(queue, options.json, options.yes, std::move(chosenFile)),
      m_route(MakeDeviceEventRoute(RoutedBackend(backend))),
      dlg(backend, view),
      m_backend(backend) {
  // RunUntilIdle sleeps in HostWaitAny; this wake lets it see at once that RunningThreads() has
  // dropped, not only at the next time-out.
  dlg.SetThreadEndedHook([this] { queue.Wake(); });
  if (!options.logFile.empty()) dlg.SetLogFile(options.logFile);
  if (TracingBackend* tracing = TracingLayer(backend))
    m_recordingSink = tracing->RecordingSink(dlg);
  // With a trace, events pass through the recording sink, which was made around dlg; otherwise
  // they go straight to dlg.
  if (m_route) m_route->SetSink(m_recordingSink ? m_recordingSink.get() : &dlg);
}

CliSession::~CliSession() {
  // Workers may still need the queue, the view and the dialog, so they are run to their end before
  // any member is destroyed.
  RunUntilIdle();
}

void CliSession::RunUntilIdle() {
  queue.Pump();
  while (dlg.RunningThreads() > 0) {
    // A waitable's position is its bit in ready: 1 for the queue, 2 for device events, 4 for
    // interrupts. Until CatchInterrupts is called the third is kNoWaitable.
    const HostWaitable waitables[3] = {queue.Waitable(), m_backend.EventWaitable(), m_interrupts};
    // Every call and every thread end wakes the loop; the time-out is only
    // a guard.
    const uint32_t ready = HostWaitAny(waitables, 3, 500);
    // Interrupts are taken before the queue is pumped, so the stop is already requested when
    // waiting worker calls are served.
    if ((ready & 4u) != 0) TakeInterrupts();
    queue.Pump();
    if ((ready & 2u) == 0) continue;
    // Once an update has ended short of its finish, a controller that
    // arrives is no longer this command's: with no next press to come, it
    // hears nothing, not even the version query of its arrival. (After a
    // finished update the restarted controller is identified as before.)
    const UpdateExit last = dlg.LastExit();
    if (last != UpdateExit::None && last != UpdateExit::Success) {
      IgnoredDeviceEvents ignored;
      // The events are still dispatched, to a sink that drops them, instead of being left pending
      // in the backend.
      m_backend.DispatchEvents(ignored);
    } else {
      dlg.m_Hid.DispatchDeviceEvents();
    }
  }
}

void CliSession::CatchInterrupts() {
  m_interrupts = HostCatchInterrupts();
  // The view uses this while it waits for an answer, when the loop in RunUntilIdle is not running.
  // Taking the interrupts here as well keeps TakeInterrupts from handling the same ones again.
  view.SetInterrupts(m_interrupts, [this] {
    m_interrupted = true;
    dlg.RequestStop();
    HostTakeInterrupts();
  });
}

void CliSession::TakeInterrupts() {
  if (m_interrupts == kNoWaitable || HostTakeInterrupts() == 0) return;
  m_interrupted = true;
  dlg.RequestStop();
}

SignatureStep FlashSignatureStep(const SignatureVerdict& verdict) {
  return SignatureStepFor(verdict, {});
}

void AddSignatureFields(JsonLine& line, const SignatureVerdict& verdict) {
  if (verdict.state == SignatureState::UnsignedNoKeys) return;
  line.Add("signature", SignatureStateName(verdict.state));
  if (verdict.state == SignatureState::Signed) line.Add("signer", verdict.signer);
  if (!verdict.keyId.empty()) line.Add("key_id", verdict.keyId);
  if (!verdict.reason.empty()) line.Add("signature_problem", verdict.reason);
  switch (FlashSignatureStep(verdict)) {
    case SignatureStep::Refuse:
      line.Add("flash_would", "refuse");
      break;
    case SignatureStep::Ask:
      line.Add("flash_would", "ask");
      break;
    case SignatureStep::Go:
      break;
  }
}

std::string SignatureLine(const SignatureVerdict& verdict) {
  if (verdict.state == SignatureState::UnsignedNoKeys) return {};
  std::string text = UiText(TextKey::CliSignatureLine, {SignatureSummary(verdict)}) + "\n";
  switch (FlashSignatureStep(verdict)) {
    case SignatureStep::Refuse:
      text += UiText(TextKey::CliFlashWouldRefuse, {SignatureSummary(verdict)}) + "\n";
      break;
    case SignatureStep::Ask:
      text += UiText(TextKey::CliFlashWouldAsk) + "\n";
      break;
    case SignatureStep::Go:
      break;
  }
  return text;
}

SignatureVerdict CheckSignatureOf(const BinaryFile& file, const std::string& path) {
  return CheckImageSignatureWithKeysIn(file, path, HostTrustedKeyFolders());
}

std::string DescribeProduct(uint16_t productId) {
  char text[64];
  std::snprintf(text, sizeof text, "Korvex controller %04x:%04x", kVendorId, productId);
  return text;
}

const char* ProductRole(uint16_t productId) {
  return productId == kProductReportsVersion ? "reports its firmware version"
                                             : "does not report its version";
}

uint16_t ProductAt(HidBackend& backend, const std::string& path) {
  for (const HidDeviceInfo& info : backend.Enumerate()) {
    // Paths are compared exactly against a new enumeration, so a controller unplugged since it was
    // opened gives 0.
    if (info.path == path) return info.productId;
  }
  return 0;
}

void NoteElevatedRun(CliSession& session, const CliOptions& options) {
  if (options.simulate) return;
  const std::string elevated = ElevatedRunHint();
  if (!elevated.empty()) session.view.Note(elevated);
}

void PrintNoController(CliSession& session) {
  const std::vector<InaccessibleDevice> refused = session.dlg.m_Hid.InaccessibleDevices();
  const std::string hints = DescribeAccessProblems(refused);
  if (!hints.empty()) session.view.Note(hints);
  session.view.Note(refused.empty() ? NoControllerMessage()
                                    : ControllersNotOpenedMessage(refused.size()));
}
