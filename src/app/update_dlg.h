// CUpdateDlg: the program's state and its handlers — initialisation, the
// update command, device events, identification and the flash engine's
// thread. It draws nothing: it reaches its window through DialogView.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/catalog_offer.h"
#include "app/dialog_view.h"
#include "app/signature_messages.h"
#include "app/spoken_texts.h"
#include "device/hid.h"
#include "update/firmware_header.h"
#include "update/flash_window.h"
#include "update/image_signature.h"
#include "update/update_exit.h"

// What the last press of the update button did before any worker ran.
enum class UpdateCommandOutcome {
  None,
  NoController,  // the controller identified last is gone, and none is there now
  FileDialogCancelled,
  ImageNotOpened,    // the chosen file could not be opened
  ImageTooShort,     // fewer than 28 bytes: "文件不匹配"
  SignatureRefused,  // a signature that does not verify, an untrusted key, or none where required
  UnsignedDeclined,  // the user did not agree to write an unsigned image
  WorkerStarted,
};

class CUpdateDlg : public DeviceEventSink, private FlashWindow {
 public:
  // Identification gives up after this many failed reads of the version
  // reply (about 2 s): a controller in update mode answers within
  // milliseconds, and the window is unresponsive while it waits.
  static constexpr int kVersionReadAttempts = 10;
  // ... and after this many reports that answer other requests. The
  // channel has just been opened, so they come from another program (or
  // tab) that talks to the controller now; it is not this one's to use.
  static constexpr int kVersionSkippedReports = 32;

  CUpdateDlg(HidBackend& backend, DialogView& view);
  ~CUpdateDlg() override;
  CUpdateDlg(const CUpdateDlg&) = delete;
  CUpdateDlg& operator=(const CUpdateDlg&) = delete;

  bool OnInitDialog();
  void OnBnClickedUsbUpdate();
  void OnDeviceChange(uint32_t eventType, uintptr_t eventData) override;
  void IdentifyDevice();
  void BlockFlashUpdate();
  // Esc and the window's close button both come here. True when the
  // window may close; while an update runs, only if the user agrees to
  // leave the controller half written.
  bool OnCancel();
  // Whether an update runs, from when the engine takes the controller over
  // until its finish command has been answered (the busy flag, which
  // discovery reads, is cleared before the finishing wait).
  bool UpdateUnderWay() const { return m_updateUnderWay.load(); }

  void SetWindowText(const std::string& title);
  int MessageBox(const std::string& text, const std::string& caption, unsigned type);

  // For front ends: how the last run of the engine and the last update
  // command ended, and the threads of this dialog still running.
  UpdateExit LastExit() const { return m_lastExit.load(); }
  // Whether the last run erased or wrote anything on the controller.
  bool LastRunChangedController() const { return m_lastChangedController.load(); }
  // The last run's blocks compared and rewritten (see BlockFlashEngine).
  uint32_t LastRunBlocksCompared() const { return m_lastBlocksCompared.load(); }
  uint32_t LastRunBlocksWritten() const { return m_lastBlocksWritten.load(); }
  void RecordExit(UpdateExit exit) { m_lastExit = exit; }
  // Ends the update under way at its next safe point between requests
  // (UpdateExit::Interrupted), or the next one before it asks anything;
  // any thread. The command line's interrupts come here.
  void RequestStop() { m_stopRequested = true; }
  // Tells the user why the last run ended where it ended without a word
  // (no controller, an image for another product, no information).
  void ExplainQuietEnd();
  UpdateCommandOutcome LastCommandOutcome() const { return m_lastCommand.load(); }
  const std::string& LastImageError() const { return m_lastImageError; }
  const std::string& LogPath() const { return m_logPath; }
  // Why the log is not beside the program although its folder was tried
  // (something planted under its name); empty otherwise.
  const std::string& LogRefusal() const { return m_logRefusal; }
  int RunningThreads() const { return m_runningThreads.load(); }
  // Called on the ending thread after each worker or caption thread ends,
  // once RunningThreads() counts it no more. The dialog's destructor waits
  // for a call still under way, so a front end that destroys the dialog
  // before what the hook reaches keeps that alive for the last call. The
  // hook must not wait for the thread that destroys the dialog.
  void SetThreadEndedHook(std::function<void()> hook) {
    std::lock_guard lock(m_threadEndMutex);
    m_threadEnded = std::move(hook);
  }
  // Where 1.txt goes first; DefaultLogDirectory() unless set.
  void SetLogDirectory(std::string directory) { m_logDirectory = std::move(directory); }
  // The log's own path instead, for front ends told where it goes.
  void SetLogFile(std::string path) { m_logFile = std::move(path); }
  void SetSignaturePolicy(SignaturePolicy policy) { m_signaturePolicy = policy; }
  // Whether an image older than the controller's firmware is named before
  // every confirmation; by default only where trusted keys are installed,
  // so that a window's boxes stay as they were for everyone else.
  void NameOlderFirmwareAlways(bool always) { m_nameOlderAlways = always; }
  // The folders of trusted keys, in place of HostTrustedKeyFolders().
  void SetKeyFolders(std::vector<std::string> folders) { m_keyFolders = std::move(folders); }
  // The maker's catalog, offered before the file chooser; none: as always.
  void SetCatalogOffer(std::shared_ptr<CatalogOffer> offer) { m_catalogOffer = std::move(offer); }
  // The last update command's verdict on its image's signature.
  const SignatureVerdict& LastSignature() const { return m_lastSignature; }
  // The file '--trace' writes, which is never taken for an image.
  void SetTraceFile(std::string path) { m_traceFile = std::move(path); }

  CHid m_Hid;
  std::string m_strCaption;
  std::atomic<uint32_t> m_bSingleVersion{0};
  FirmwareHeaders m_FirmwareHeader{};
  // A thread handle on Windows; here the number of the last thread started
  // (they count from 1), 0 for none. Nothing waits on it or closes it.
  uint64_t m_hWorkerThread = 0;

 private:
  // FlashWindow, for the engine.
  void EnableUpdateButton(bool enable) override;
  void SetProgress(uint32_t position) override;
  void ShowSuccessLabel() override;
  void BeforeConfirmation() override;
  void SetPhase(FlashPhase phase) override;
  void SetUnderWay(bool underWay) override { m_updateUnderWay = underWay; }
  void CountBlocks(uint32_t compared, uint32_t written) override;
  int ShowMessage(const std::string& text, unsigned type) override;
  bool StopRequested() override { return m_stopRequested.load(); }

  // Checks the open image's signature, tells the user and asks where
  // needed; false (m_lastCommand said why) when nothing may be written.
  bool SignatureAllowsUpdate(const std::string& path);

  // Starts routine on a thread of its own that nothing joins.
  uint64_t StartThread(void (*routine)(void*));

  DialogView& m_view;
  // The channel of the controller the update command was given for; the
  // worker's engine talks on it alone.
  std::shared_ptr<ReportChannel> m_updateChannel;
  std::mutex m_updateChannelMutex;
  UpdateAnnouncer m_announcer;  // used on the update's thread only
  std::atomic<UpdateExit> m_lastExit{UpdateExit::None};
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_lastChangedController{false};
  std::atomic<bool> m_lastControllerLost{false};
  // A controller arrived while an update was under way.
  std::atomic<bool> m_identifyWhenDone{false};
  std::atomic<bool> m_updateUnderWay{false};
  std::atomic<uint32_t> m_lastBlocksCompared{0};
  std::atomic<uint32_t> m_lastBlocksWritten{0};
  std::atomic<UpdateCommandOutcome> m_lastCommand{UpdateCommandOutcome::None};
  std::string m_lastImageError;
  std::string m_logPath;
  std::string m_logRefusal;
  std::string m_logDirectory;
  std::string m_logFile;
  std::string m_traceFile;
  SignaturePolicy m_signaturePolicy;
  bool m_nameOlderAlways = false;
  std::vector<std::string> m_keyFolders;
  std::shared_ptr<CatalogOffer> m_catalogOffer;
  SignatureVerdict m_lastSignature;
  std::atomic<int> m_runningThreads{0};
  std::atomic<uint64_t> m_nextThreadId{1};
  std::mutex m_threadEndMutex;  // held from a thread's count drop to its hook's return
  std::function<void()> m_threadEnded;
};

// The dialog as every thread reaches it, and its controls.
extern CUpdateDlg* g_pUpdateDlg;
extern DialogControl* g_pUpdateButton;
extern ProgressControl* g_pProgressBar;
extern DialogControl* g_pSuccessLabel;
extern DialogControl* g_pHintLabel;

// Thread routines; the argument is not used.
void UpdateThreadProc(void* parameter);
void CaptionThreadProc(void* parameter);
