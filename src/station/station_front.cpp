#include "station/station_front.h"

#include "app/signature_messages.h"
#include "platform/child_process.h"
#include "station/record_file.h"
#include "station/station_window_texts.h"
#include "update/output_guard.h"

namespace {

std::string Text(StationText text, const std::vector<std::string>& values = {}) {
  return FillIn(StationWindowText(text), values);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

StationFront::StationFront(StationOptions options, std::string cli, StationWindowView& view)
    : m_options(std::move(options)), m_cli(std::move(cli)), m_view(view) {}

void StationFront::ShowIdle() {
  m_view.ShowImage(Text(StationText::NoImage));
  const std::string folder = DefaultRecordFolder();
  const char separator = folder.find('\\') != std::string::npos ? '\\' : '/';
  m_view.ShowRecords(Text(StationText::Records,
                          {m_options.recordFile.empty() ? folder + separator + "station-….jsonl"
                                                        : m_options.recordFile}));
  m_view.ShowTotals({});
  m_view.Say(Text(StationText::Idle), false);
  Buttons();
}

bool StationFront::OpenImage(const std::string& path) {
  CheckedImage image;
  std::vector<StationConfirmation> confirmations;
  std::string error;
  if (!ReadStationImage(path, &image, &confirmations, &error)) {
    m_view.Say(error, true);
    return false;
  }
  m_image = image;
  m_imagePath = path;
  m_confirmations = std::move(confirmations);
  m_view.ShowImage(StationImageText(path, m_confirmations));
  m_view.Say(Text(StationText::ImageChecked), false);
  Buttons();
  return true;
}

void StationFront::ChooseImage() {
  if (Running()) return;
  const std::optional<std::string> chosen = m_view.ChooseImageFile();
  if (chosen && !chosen->empty()) OpenImage(*chosen);
}

bool StationFront::Start() {
  if (Running() || m_ending) return false;
  if (!m_image) ChooseImage();
  if (!m_image) return false;
  const std::string unsupported = HostChildrenUnsupported();
  if (!unsupported.empty()) {
    m_view.Say(unsupported, true);
    return false;
  }
  if (m_cli.empty() || !m_view.CanRun(m_cli)) {
    m_view.Say(Text(StationText::CliMissing, {m_cli.empty() ? std::string("?") : FolderOf(m_cli)}),
               true);
    return false;
  }
  // The file may have changed since it was chosen: what is confirmed is
  // what the children are made to write.
  if (!OpenImage(m_imagePath)) return false;
  // Records appended to the image would change what the children write.
  const std::string overwrite = OutputOverInput({{"--record", "the records", m_options.recordFile}},
                                                {{"the firmware image", m_imagePath}});
  if (!overwrite.empty()) {
    m_view.Say(overwrite, true);
    return false;
  }
  // The signature first: who signed it is said before the confirmation,
  // whose text stays as it is.
  bool allowUnsigned = m_options.allowUnsigned;
  switch (
      SignatureStepFor(m_image->signature, {m_options.allowUnsigned, m_options.requireSignature})) {
    case SignatureStep::Go:
      if (m_image->signature.state == SignatureState::Signed) {
        m_view.Say(SignedByMessage(m_image->signature), false);
      }
      break;
    case SignatureStep::Ask:
      // Cancel is the default; --yes confirms the versions, not this.
      if (!m_view.Ask(UnsignedQuestion(m_image->signature), false)) {
        m_view.Say(Text(StationText::Cancelled), false);
        return false;
      }
      allowUnsigned = true;
      break;
    case SignatureStep::Refuse:
      m_view.Say(SignatureRefusalMessage(m_image->signature), true);
      return false;
  }
  if (!m_options.yes &&
      !m_view.Ask(StationQuestion(m_confirmations) + "\n\n" + StationRequest(), true)) {
    m_view.Say(Text(StationText::Cancelled), false);
    return false;
  }
  if (m_ending) return false;  // told to end while the question was open

  StationWindowView& view = m_view;
  StationSession::Events events;
  events.pending = [&view] { view.FlushSoon(); };
  events.line = [this, &view](const std::string& text) {
    view.Post([this, text] { m_view.Say(text, false); });
  };
  events.recorded = [this, &view](const std::string& path, const std::string& halted) {
    view.Post([this, path, halted] {
      if (path != m_recordPath) {
        m_recordPath = path;
        m_view.ShowRecords(Text(StationText::Records, {path}));
      }
      if (!halted.empty()) m_view.Say(Text(StationText::Halted, {halted}), true);
    });
  };
  events.ended = [this, &view] { view.Post([this] { Ended(); }); };
  auto run = std::make_unique<StationSession>(m_options, std::move(events));
  std::string error;
  std::string notice;
  if (!run->OpenRecords(&error, &notice)) {
    m_view.Say(Text(StationText::CannotWriteRecords, {error}), true);
    return false;
  }
  m_recordPath = run->RecordPath();
  m_view.ShowRecords(Text(StationText::Records, {m_recordPath}));
  m_view.ClearTiles();
  m_totals = {};
  m_view.ShowTotals(m_totals);
  if (!notice.empty()) {
    m_view.Say(Text(StationText::LeftAlone, {notice, m_recordPath}), true);
  } else {
    m_view.Say(Text(StationText::PlugIn), false);
  }
  m_run = std::move(run);
  m_run->Start(
      m_cli, m_imagePath, *m_image, m_confirmations, [&view] { return view.MakeUsbBackend(); },
      allowUnsigned);
  Buttons();
  return true;
}

void StationFront::Stop() {
  if (!Running()) return;
  const int running = m_view.UpdatesRunning();
  if (m_run->StopLevel() == 0) {
    m_run->PressStop();
    m_view.Say(Text(StationText::Stopping), false);
  } else if (m_run->StopLevel() == 1 && running > 0) {
    if (!m_view.Ask(Text(StationText::EndQuestion, {std::to_string(running)}), false)) return;
    m_run->PressStop();
    m_view.Say(Text(StationText::Ending), false);
  }
  Buttons();
}

bool StationFront::CloseRequested() {
  if (!Running()) return true;
  if (m_closeWhenEnded) return false;
  const int running = m_view.UpdatesRunning();
  if (running > 0 && m_run->StopLevel() < 2) {
    if (!m_view.Ask(Text(StationText::CloseQuestion, {std::to_string(running)}), false))
      return false;
    m_run->EndEverything();
  } else if (m_run->StopLevel() == 0) {
    m_run->PressStop();
  }
  m_closeWhenEnded = true;
  m_view.Say(Text(StationText::Closing), false);
  Buttons();
  return false;
}

void StationFront::EndNow() {
  m_ending = true;
  if (!Running()) {
    m_view.CloseNow();
    return;
  }
  m_run->EndEverything();
  m_closeWhenEnded = true;
  m_view.Say(Text(StationText::Closing), false);
  Buttons();
}

void StationFront::Flush() {
  if (!m_run) return;
  std::vector<StationPort> ports;
  std::optional<StationTotals> totals;
  m_run->Take(&ports, &totals);
  for (const StationPort& port : ports) m_view.ShowPort(port);
  if (totals) {
    m_totals = *totals;
    m_view.ShowTotals(m_totals);
  }
  if (!ports.empty()) Buttons();
}

void StationFront::Ended() {
  if (!m_run) return;
  m_run->Join();
  Flush();  // what the loop showed last
  m_run.reset();
  m_view.Say(Text(StationText::Stopped), false);
  Buttons();
  if (m_closeWhenEnded) {
    m_closeWhenEnded = false;
    m_view.CloseNow();
  }
}

void StationFront::Buttons() {
  const bool running = Running();
  const int level = running ? m_run->StopLevel() : 0;
  StationButtons buttons;
  buttons.choose = !running;
  buttons.start = !running;
  buttons.stop =
      running && !m_closeWhenEnded && (level == 0 || (level == 1 && m_view.UpdatesRunning() > 0));
  buttons.stopText = Text(level == 0 ? StationText::Stop : StationText::EndUpdates);
  m_view.ShowButtons(buttons);
}
