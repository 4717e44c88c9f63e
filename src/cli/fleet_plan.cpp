#include "cli/fleet_plan.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "app/catalogue.h"
#include "app/signature_messages.h"
#include "cli/cli_session.h"
#include "device/device_state.h"
#include "platform/access_hint.h"
#include "platform/system.h"
#include "protocol/device_version.h"
#include "station/controller_files.h"
#include "station/station_port.h"
#include "update/exit_codes.h"
#include "update/json_line.h"

namespace {

struct Identity {
  bool answered = false;  // opened, and a 0x3025 told its version
  // Selects the image layout; PlanFleet uses it only when answered is true.
  bool singleVersion = false;
};

// The identification a single update starts with, run here on this one
// controller, so that the layout its update will choose is known before
// the user is asked.
Identity Identify(const CliOptions& options, const HidDeviceInfo& info) {
  CliOptions narrowed = options;
  narrowed.device = info.path;
  narrowed.json = false;
  narrowed.logFile.clear();
  // As its child will: a process that has seen no controller yet (the
  // dialog's state is process-wide, and what one controller set must not
  // steer how the next is identified).
  ResetDeviceState();
  std::unique_ptr<HidBackend> backend = MakeCliBackend(narrowed);
  CliSession session(*backend, narrowed);
  session.dlg.OnInitDialog();
  session.RunUntilIdle();
  Identity identity;
  identity.answered = session.dlg.m_Hid.IsOpen() &&
                      (info.productId != kProductReportsVersion || g_nVersion != VERSION_UNKNOWN);
  identity.singleVersion = session.dlg.m_bSingleVersion != 0;
  return identity;
}

std::string Controllers(size_t count) {
  return UiText(count == 1 ? TextKey::FleetOneController : TextKey::FleetControllers,
                {std::to_string(count)});
}

}  // namespace

int CheckFleetSignature(const CliOptions& options, const SignatureVerdict& verdict,
                        bool* allowUnsigned) {
  switch (SignatureStepFor(verdict, {options.allowUnsigned, options.requireSignature})) {
    case SignatureStep::Go:
      if (verdict.state == SignatureState::Signed) {
        const std::string line = SignedByMessage(verdict);
        if (options.json) {
          std::cout << JsonLine().Add("event", "note").Add("text", line).Text();
        } else {
          std::cout << line << "\n";
        }
      }
      return kExitOk;
    case SignatureStep::Ask: {
      // A signal while the question waits ends it as an interrupt, not an answer.
      const HostWaitable interrupts = HostCatchInterrupts();
      std::cerr << UnsignedQuestion(verdict) << "\n" << UiText(TextKey::FleetUnsignedPrompt);
      std::cerr.flush();
      std::string reply;
      const AnswerRead read = ReadAnswerLine(&reply, interrupts);
      if (read == AnswerRead::Interrupted) {
        HostTakeInterrupts();
        std::cerr << "\n" << UiText(TextKey::CliInterruptedUnchanged) << "\n";
        return kExitInterrupted;
      }
      const bool answered = read == AnswerRead::Line;
      if (!answered) std::cerr << "\n" << UnsignedUnansweredMessage() << "\n";
      if (answered && (reply == "y" || reply == "Y" || reply == "yes")) {
        *allowUnsigned = true;
        return kExitOk;
      }
      std::cerr << UiText(TextKey::CliCancelled) << "\n";
      return kExitCancelled;
    }
    case SignatureStep::Refuse:
      break;
  }
  std::cerr << SignatureRefusalMessage(verdict) << "\n";
  return kExitImageRefused;
}

std::vector<FleetUnit> PlanFleet(const CliOptions& options, const CheckedImage& image) {
  std::vector<HidDeviceInfo> present;
  std::vector<InaccessibleDevice> inaccessible;
  {
    std::unique_ptr<HidBackend> backend = MakeCliBackend(options);
    if (!options.simulate) {
      const std::string elevated = ElevatedRunHint();
      if (!elevated.empty()) std::cerr << elevated << "\n";
    }
    for (const HidDeviceInfo& info : backend->Enumerate()) {
      if (!IsAcceptedProduct(info)) continue;
      HidOpenError openError = HidOpenError::None;
      if (!backend->Open(info.path, HidAccess::ReadWrite, &openError)) {
        inaccessible.push_back({info.path, info.productId, openError});
        continue;
      }
      present.push_back(info);
    }
  }
  if (!inaccessible.empty()) std::cerr << DescribeAccessProblems(inaccessible) << "\n";

  std::vector<FleetUnit> units;
  for (const HidDeviceInfo& info : present) {
    FleetUnit unit;
    unit.path = info.path;
    unit.product = DescribeProduct(info.productId);
    unit.logFile = ControllerLogFile(info.path);
    // Two that say they are one cannot be told apart: neither is written.
    const auto twin = std::find_if(present.begin(), present.end(), [&](const HidDeviceInfo& o) {
      return !info.serial.empty() && o.serial == info.serial && o.path != info.path;
    });
    if (twin != present.end()) {
      unit.refusal =
          DuplicateIdentityText(twin->port.empty() ? twin->path : twin->port, info.serial);
      units.push_back(std::move(unit));
      continue;
    }
    const Identity identity = Identify(options, info);
    const std::string holders = DescribeOtherHolders(info.path);
    if (!holders.empty()) {
      std::cerr << UiText(TextKey::FleetOtherHolders, {info.path, holders}) << "\n";
    }
    if (!identity.answered) {
      unit.refusal = info.productId == kProductReportsVersion ? UiText(TextKey::FleetNoVersion)
                                                              : UiText(TextKey::FleetNotOpened);
    } else {
      const ImageProblem problem = CheckImage(image.facts, identity.singleVersion);
      if (problem == ImageProblem::None) {
        unit.confirmation = ConfirmationText(image.facts.headers, identity.singleVersion);
      } else {
        unit.refusal = DescribeImageProblem(problem, image.facts, identity.singleVersion);
      }
    }
    units.push_back(std::move(unit));
  }
  return units;
}

std::string FleetVersions(const std::vector<FleetUnit>& units) {
  std::vector<std::pair<std::string, size_t>> versions;  // in the order first met
  bool someRefused = false;
  for (const FleetUnit& unit : units) {
    if (unit.confirmation.empty()) {
      someRefused = true;
      continue;
    }
    auto it = versions.begin();
    while (it != versions.end() && it->first != unit.confirmation) ++it;
    if (it == versions.end()) {
      versions.emplace_back(unit.confirmation, 1);
    } else {
      ++it->second;
    }
  }
  if (versions.size() == 1 && !someRefused) {
    return UiText(TextKey::FleetForAll, {versions[0].first, std::to_string(versions[0].second)});
  }
  std::string text;
  for (const auto& [version, count] : versions) {
    if (!text.empty()) text += UiText(TextKey::FleetListComma);
    text += UiText(TextKey::FleetVersionFor, {version, Controllers(count)});
  }
  return text;
}
