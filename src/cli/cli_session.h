// One run of the dialog's logic on a terminal: the backend, the view, the
// dialog, and the loop that hands worker calls and device events to this
// (the user-interface) thread.
#pragma once

#include <memory>
#include <string>

#include "app/signature_messages.h"
#include "app/ui_call_queue.h"
#include "app/update_dlg.h"
#include "cli/cli_options.h"
#include "cli/terminal_view.h"
#include "device/hid_backend.h"
#include "platform/front_end_backend.h"

class CliSession {
 public:
  CliSession(HidBackend& backend, const CliOptions& options, std::string chosenFile = {});
  ~CliSession();

  // Runs until the dialog's threads have ended, dispatching device events.
  void RunUntilIdle();

  // From now on Ctrl-C, SIGTERM and SIGHUP (Windows: Ctrl-C, Ctrl-Break,
  // the console closing) no longer end the process: each asks the dialog
  // to stop its update at the next safe point, also while the
  // confirmation is asked.
  void CatchInterrupts();
  // Takes interrupts that came since the last look, without waiting.
  void TakeInterrupts();
  bool Interrupted() const { return m_interrupted; }

  // In this order: the dialog goes first, and its destructor waits for a
  // thread-ended hook still waking the queue.
  UiCallQueue queue;
  TerminalView view;

 private:
  // Outlives the dialog, whose CHid unregisters from its window.
  std::unique_ptr<DeviceEventRoute> m_route;
  // Records the changes the route delivers, with --trace.
  std::unique_ptr<DeviceEventSink> m_recordingSink;
  HostWaitable m_interrupts = kNoWaitable;
  bool m_interrupted = false;  // on the user-interface thread only

 public:
  CUpdateDlg dlg;

 private:
  HidBackend& m_backend;
};

// The backend a command uses: the emulated controller or the system's,
// narrowed to --device's controller when one is named.
std::unique_ptr<HidBackend> MakeCliBackend(const CliOptions& options);

// "Korvex controller 2dc8:3025" and the like.
std::string DescribeProduct(uint16_t productId);
// "reports its firmware version" or "does not report its version".
const char* ProductRole(uint16_t productId);
// The product of the controller at path; 0 when none is there.
uint16_t ProductAt(HidBackend& backend, const std::string& path);

// Once per run, and only where real controllers are used.
void NoteElevatedRun(CliSession& session, const CliOptions& options);
// Why no update could start: how to reach the controllers the last scan
// found but could not open, then that they could not be opened, or that
// none is connected.
void PrintNoController(CliSession& session);

// What plan, verify and inspect say of an image's signature, where signing
// is in use or the image has a signature (else nothing, as before
// signing): "signature" and "signer" in a JSON object, or a line.
// Where flash would refuse the image or ask first, they say so too
// ("flash_would": "refuse" or "ask"), so that a plan hides no refusal.
void AddSignatureFields(class JsonLine& line, const SignatureVerdict& verdict);
// What flash does with the image's signature, without --allow-unsigned or
// --require-signature.
SignatureStep FlashSignatureStep(const SignatureVerdict& verdict);
std::string SignatureLine(const SignatureVerdict& verdict);
// The verdict on an open image by the keys of HostTrustedKeyFolders().
SignatureVerdict CheckSignatureOf(const BinaryFile& file, const std::string& path);
