#include "app/update_dlg.h"

#include "app/catalogue.h"

#include "app/end_messages.h"
#include "app/signature_messages.h"
#include "app/texts.h"
#include "device/debug_output.h"
#include "device/device_state.h"
#include "device/host_system.h"
#include "device/timing.h"
#include "protocol/command_exchange.h"
#include "protocol/device_version.h"
#include "protocol/frames.h"
#include "update/block_flash_engine.h"
#include "update/inert_text.h"
#include "update/output_guard.h"
#include "update/update_log.h"

// Null until the constructor sets this one and OnInitDialog the four controls below.
CUpdateDlg* g_pUpdateDlg = nullptr;
DialogControl* g_pUpdateButton = nullptr;
ProgressControl* g_pProgressBar = nullptr;
DialogControl* g_pSuccessLabel = nullptr;
DialogControl* g_pHintLabel = nullptr;

CUpdateDlg::CUpdateDlg(HidBackend& backend, DialogView& view)
    : m_Hid(backend),
      m_view(view),
      m_logDirectory(DefaultLogDirectory()),
      m_keyFolders(HostTrustedKeyFolders()) {
  g_pUpdateDlg = this;
}

CUpdateDlg::~CUpdateDlg() {
  // A thread counted out may still be in its hook.
  std::lock_guard lock(m_threadEndMutex);
}

bool CUpdateDlg::OnInitDialog() {
  g_pUpdateButton = m_view.GetDlgItem(IDC_USB_UPDATE);
  g_pProgressBar = m_view.GetProgressBar();
  g_pSuccessLabel = m_view.GetDlgItem(IDC_SUCCESS_LABEL);
  g_pHintLabel = m_view.GetDlgItem(IDC_HINT);

  // The labels come with their resource texts; only another language's are set.
  const UiLanguage language = CurrentUiLanguage();
  const std::string hint = UiText(language, TextKey::DialogInstructionsLabel);
  if (hint != kInstructionsResource) g_pHintLabel->SetWindowText(hint);
  const std::string success = UiText(language, TextKey::DialogSuccessLabel);
  if (success != kSuccessLabelResource) g_pSuccessLabel->SetWindowText(success);
  g_pSuccessLabel->ShowWindow(false);
  g_pProgressBar->SetRange(0, 100);
  g_pProgressBar->SetPos(0);

  m_Hid.m_hNotifyWnd = this;
  g_nVersion = VERSION_UNKNOWN;

  if (m_Hid.ProbeDevice()) {
    IdentifyDevice();
    if (g_bUpdating == 0 && g_nVersion != VERSION_UNKNOWN) g_pUpdateButton->EnableWindow(true);
  } else {
    g_pUpdateButton->EnableWindow(false);
  }
  SetWindowText(LoadLangText(kTextTitle));
  return true;
}

void CUpdateDlg::IdentifyDevice() {
  if (g_bUpdating != 0) return;
  g_nVersion = VERSION_UNKNOWN;
  // The layout belongs to the controller that answers now, never to one
  // identified earlier.
  m_bSingleVersion = 0;
  if (!m_Hid.OpenDevice()) return;
  if (g_bPid3025 == 0) return;

  CommandExchange exchange(m_Hid);
  exchange.SendVersionQuery([this] { m_view.BeginWaitCursor(); });
  int failedReads = 0;
  int skippedReports = 0;
  while (g_nVersion == VERSION_UNKNOWN) {
    const uint32_t result = m_Hid.ReadReport(g_RecvData, sizeof g_RecvData);
    if (result != kReadArrived) {
      OutputDebugFormat("recv() failed with error code 0x%x\n", result);
      exchange.SendRequery();
      if (++failedReads >= kVersionReadAttempts) break;
      continue;
    }
    if (!IsVersionReply(g_RecvData)) {
      OutputDebugFormat("not a version reply: a reply to command 0x%x\n",
                        GetU16(&g_RecvData[ReplyFrame::kCommand]));
      if (++skippedReports >= kVersionSkippedReports) break;
      continue;
    }
    const bool singleNumberForm = ParseVersionReply(g_RecvData);
    m_bSingleVersion = singleNumberForm ? 1 : 0;
    m_strCaption = FormatDeviceCaption(LoadLangText(kTextTitle), singleNumberForm);
    g_pUpdateButton->EnableWindow(true);
    m_hWorkerThread = StartThread(CaptionThreadProc);
  }
  m_view.EndWaitCursor();
}

void CUpdateDlg::OnDeviceChange(uint32_t eventType, uintptr_t /*eventData*/) {
  switch (eventType & 0xFFFF) {
    case kDeviceNodesChanged:
      if (m_Hid.ProbeDevice()) {
        if (g_bUpdating == 0 && g_nVersion != VERSION_UNKNOWN) g_pUpdateButton->EnableWindow(true);
      } else {
        g_pUpdateButton->EnableWindow(false);
        SetWindowText(LoadLangText(kTextTitle));
      }
      break;
    case kDeviceArrived:
      // Nothing goes to a newcomer while an update is under way: it may sit
      // where the updated controller was. It is identified when the update
      // has ended: at its end when it finished (the controller restarting),
      // else at the next press of the button.
      if (UpdateUnderWay()) {
        m_identifyWhenDone = true;
        // The update may have ended meanwhile, before its thread could see
        // the mark (see BlockFlashUpdate): then this one identifies.
        if (UpdateUnderWay() || !m_identifyWhenDone.exchange(false)) break;
      }
      if (m_Hid.ProbeDevice()) {
        g_bUpdating = 0;
        IdentifyDevice();
      }
      break;
    case kDeviceRemoved:
      // A wait of the update must not outlast its controller.
      WakeProtocolSleeps();
      if (!m_Hid.ProbeDevice()) {
        g_pUpdateButton->EnableWindow(false);
        OutputDebugLine(LoadLangText(kTextTitle));
        SetWindowText(LoadLangText(kTextTitle));
      }
      break;
    default:
      break;
  }
}

void CUpdateDlg::OnBnClickedUsbUpdate() {
  // The controller identified last was found unplugged by an update, and a
  // controller put in its place may have been hidden as the same one: what
  // is there now is identified afresh, and only then updated; so is one
  // that arrived while an update was under way.
  const bool arrivedMeanwhile = m_identifyWhenDone.exchange(false);
  if ((m_Hid.ChannelLost() || arrivedMeanwhile) && g_bUpdating == 0) {
    if (!m_Hid.ProbeDevice()) {
      g_pUpdateButton->EnableWindow(false);
      SetWindowText(LoadLangText(kTextTitle));
      m_lastCommand = UpdateCommandOutcome::NoController;
      MessageBox(NoControllerMessage(), LoadLangText(kTextTitle), kBoxOk);
      return;
    }
    IdentifyDevice();
  }
  g_pSuccessLabel->ShowWindow(false);
  const std::string filter = LoadLangText(kTextFileType) + kFileFilterPattern;
  const std::string currentDirectory = HostCurrentDirectory();

  std::optional<std::string> chosen;
  OfferedImage offered;
  if (m_catalogOffer) {
    switch (m_catalogOffer->Offer(
        m_view, g_bZqFamily != 0 ? kProductNoVersionReport : kProductReportsVersion,
        m_bSingleVersion != 0, g_nVersion, g_nVersionMinor, &offered)) {
      case CatalogOffer::Answer::Use:
        chosen = offered.path;
        break;
      case CatalogOffer::Answer::Failed:
        m_lastCommand = UpdateCommandOutcome::ImageNotOpened;
        return;
      case CatalogOffer::Answer::ChooseFile:
        break;
    }
  }
  if (!chosen) chosen = m_view.ChooseImageFile(currentDirectory, filter);
  if (!chosen) {
    m_lastCommand = UpdateCommandOutcome::FileDialogCancelled;
    return;
  }

  const std::string traced =
      OutputOverInput({{"--trace", "the trace", m_traceFile}}, {{"the firmware image", *chosen}},
                      OutputState::BeingWritten, IsolatedText);
  if (!traced.empty()) {
    m_lastCommand = UpdateCommandOutcome::ImageNotOpened;
    MessageBox(traced, LoadLangText(kTextTitle), kBoxOk);
    return;
  }

  g_fileImage.Close();
  g_fileLog.Close();
  const bool opened = g_fileImage.Open(*chosen, BinaryFile::Mode::Read);
  m_lastImageError = opened ? std::string() : g_fileImage.LastError();

  m_logRefusal.clear();
  m_logPath = m_logFile.empty() ? CreateUpdateLog(m_logDirectory, &m_logRefusal, *chosen)
                                : CreateUpdateLogAt(m_logFile, &m_logRefusal, *chosen);
  WriteLogText(kLogOpeningFile);
  if (!opened) {
    m_lastCommand = UpdateCommandOutcome::ImageNotOpened;
    MessageBox(ImageNotOpenedMessage(IsolatedText(*chosen), m_lastImageError),
               LoadLangText(kTextTitle), kBoxOk);
    return;
  }
  WriteLogText(kLogFileOpened);
  // What is written is what was checked: the copy just read, not the file.
  if (!offered.sha256.empty() && g_fileImage.ContentsSha256() != offered.sha256) {
    m_lastCommand = UpdateCommandOutcome::ImageNotOpened;
    g_fileImage.Close();
    MessageBox(CatalogCopyChangedMessage(IsolatedText(*chosen)), LoadLangText(kTextTitle),
               kBoxOk | kBoxWarning);
    return;
  }

  const int64_t got = g_fileImage.Read(&m_FirmwareHeader[0], kHeaderSize);
  if (got == static_cast<int64_t>(kHeaderSize)) {
    if (!SignatureAllowsUpdate(*chosen)) return;
    WriteLogText(kLogReadCrc);
    m_lastCommand = UpdateCommandOutcome::WorkerStarted;
    {
      std::lock_guard lock(m_updateChannelMutex);
      m_updateChannel = m_Hid.Channel();
    }
    m_hWorkerThread = StartThread(UpdateThreadProc);
  } else {
    WriteLogText(kFileMismatch);
    m_lastCommand = UpdateCommandOutcome::ImageTooShort;
    MessageBox(kFileMismatch, LoadLangText(kTextTitle), kBoxOk);
  }
}

bool CUpdateDlg::SignatureAllowsUpdate(const std::string& path) {
  m_lastSignature = CheckImageSignatureWithKeysIn(g_fileImage, path, m_keyFolders);
  const std::string title = LoadLangText(kTextTitle);
  switch (SignatureStepFor(m_lastSignature, m_signaturePolicy)) {
    case SignatureStep::Go:
      // A box of its own, so that the confirmation's text stays as it is.
      if (m_lastSignature.state == SignatureState::Signed) {
        MessageBox(SignedByMessage(m_lastSignature), title, kBoxOk);
      }
      return true;
    case SignatureStep::Ask:
      if (m_view.AskUnsignedImage(UnsignedQuestion(m_lastSignature), title) == kAnswerOk)
        return true;
      m_lastCommand = UpdateCommandOutcome::UnsignedDeclined;
      return false;
    case SignatureStep::Refuse:
      break;
  }
  m_lastCommand = UpdateCommandOutcome::SignatureRefused;
  MessageBox(SignatureRefusalMessage(m_lastSignature), title, kBoxOk | kBoxWarning);
  return false;
}

void CUpdateDlg::BlockFlashUpdate() {
  std::shared_ptr<ReportChannel> channel;
  {
    std::lock_guard lock(m_updateChannelMutex);
    channel = m_updateChannel ? m_updateChannel : m_Hid.Channel();
  }
  BlockFlashEngine engine(m_Hid, std::move(channel), *this, m_FirmwareHeader, m_bSingleVersion);
  m_lastExit = engine.Run();
  m_lastChangedController = engine.ChangedController();
  m_lastControllerLost = engine.ControllerLost();
  m_lastBlocksCompared = engine.BlocksCompared();
  m_lastBlocksWritten = engine.BlocksWritten();
  ExplainQuietEnd();
  // After "Updated failed!", what the controller holds now and what to do.
  const std::string next = AfterFailureMessage(m_lastExit, m_lastChangedController);
  if (!next.empty()) MessageBox(next, LoadLangText(kTextTitle), kBoxOk);
  // A finished update makes the controller restart with its new firmware.
  // Back while the update was still under way, it is identified now that
  // the update has ended, so that the title shows the version it was
  // given; after any other end a newcomer waits for the next press.
  if (m_lastExit == UpdateExit::Success && m_identifyWhenDone.exchange(false)) {
    m_view.RunOnWindowThread([this] { OnDeviceChange(kDeviceArrived, 0); });
  }
}

void CUpdateDlg::ExplainQuietEnd() {
  // The box comes after the run has ended, so the controller sees the same
  // requests as before; only the user learns more.
  const std::string explanation = m_lastExit == UpdateExit::Unfinished && !m_lastControllerLost
                                      ? UnconfirmedEndMessage()
                                      : QuietEndMessage(m_lastExit, m_FirmwareHeader);
  if (!explanation.empty()) MessageBox(explanation, LoadLangText(kTextTitle), kBoxOk);
}

bool CUpdateDlg::OnCancel() {
  if (!UpdateUnderWay()) return true;
  // Closing now would leave the controller half written or unfinished.
  // The update goes on while the question is open, and going on is the
  // answer a hurried Enter gives.
  return MessageBox(LoadLangText(kTextStopUpdate), LoadLangText(kTextTitle),
                    kBoxOkCancel | kBoxWarning | kBoxCancelDefault) == kAnswerOk;
}

void CUpdateDlg::SetWindowText(const std::string& title) {
  m_view.SetWindowText(title);
}

int CUpdateDlg::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
  return m_view.MessageBox(text, caption, type);
}

void CUpdateDlg::EnableUpdateButton(bool enable) {
  g_pUpdateButton->EnableWindow(enable);
}

void CUpdateDlg::SetProgress(uint32_t position) {
  // Limited while still unsigned: 250 becomes 100, whereas casting a huge value first could give a
  // negative percentage.
  const int percent = static_cast<int>(position > 100 ? 100 : position);
  g_pProgressBar->SetPos(percent);
  const std::string said = m_announcer.OnProgress(percent);
  if (!said.empty()) m_view.Announce(said);
}

void CUpdateDlg::BeforeConfirmation() {
  if (!m_nameOlderAlways && !SigningInUse(m_lastSignature)) return;
  const std::string older = OlderFirmwareMessage(m_FirmwareHeader, m_bSingleVersion != 0);
  if (!older.empty()) m_view.SayBeforeConfirmation(older, LoadLangText(kTextTitle));
}

void CUpdateDlg::SetPhase(FlashPhase phase) {
  m_view.ShowPhase(phase);
  const std::string said = m_announcer.OnPhase(phase);
  if (!said.empty()) m_view.Announce(said);
}

void CUpdateDlg::CountBlocks(uint32_t compared, uint32_t written) {
  m_view.ShowBlockCounts(compared, written);
}

void CUpdateDlg::ShowSuccessLabel() {
  g_pSuccessLabel->ShowWindow(true);
}

int CUpdateDlg::ShowMessage(const std::string& text, unsigned type) {
  return MessageBox(text, LoadLangText(kTextTitle), type);
}

uint64_t CUpdateDlg::StartThread(void (*routine)(void*)) {
  // Counted on the calling thread before the start. If the new thread counted itself,
  // RunningThreads() could read 0 while its routine had yet to run.
  ++m_runningThreads;
  HostStartThread([this, routine] {
    routine(nullptr);
    // A front end that sees the count drop may destroy the dialog, and then
    // what the hook reaches; the destructor takes this lock, so neither goes
    // before the hook has returned. Nothing is touched after the unlock.
    std::lock_guard lock(m_threadEndMutex);
    --m_runningThreads;
    if (m_threadEnded) m_threadEnded();
  });
  // The first id is 1, which leaves 0 in m_hWorkerThread to mean that no thread was started.
  return m_nextThreadId++;
}

// Runs the engine unless an update is under way; then it records AlreadyRunning over the last exit
// and explains it to the user.
void UpdateThreadProc(void* /*parameter*/) {
  if (g_bUpdating != 0) {
    g_pUpdateDlg->RecordExit(UpdateExit::AlreadyRunning);
    g_pUpdateDlg->ExplainQuietEnd();
    return;
  }
  g_pUpdateDlg->BlockFlashUpdate();
}

void CaptionThreadProc(void* /*parameter*/) {
  g_pUpdateDlg->SetWindowText(g_pUpdateDlg->m_strCaption);
}
