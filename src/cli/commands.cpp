/*
 * Carries out the list, info, inspect and flash commands and turns each outcome into an exit code.
 * List works on the backend directly and inspect on the image file alone, while info and flash
 * drive the dialog through a CliSession: they start it with OnInitDialog, wait in RunUntilIdle,
 * and then read what it left in its members and in globals such as g_nVersion. Flash does this
 * twice, once to find the controller and once for the update itself, with its guards and interrupt
 * handling set up before the first. With JSON output the results go to stdout as objects.
 */
#include "cli/commands.h"

#include <algorithm>

#include <cstdio>
#include <iostream>

#include "app/catalogue.h"
#include "app/end_messages.h"
#include "app/signature_messages.h"
#include "app/texts.h"
#include "cli/cli_session.h"
#include "cli/output_streams.h"
#include "device/device_state.h"
#include "device/host_system.h"
#include "platform/access_hint.h"
#include "platform/front_end_backend.h"
#include "protocol/device_version.h"
#include "sim/replay_controller.h"
#include "update/binary_file.h"
#include "update/exit_codes.h"
#include "update/image_check.h"
#include "update/image_layout.h"
#include "update/inert_text.h"
#include "update/json_line.h"
#include "update/update_log.h"

namespace {}  // namespace

// Opens each accepted controller for reading and writing just to learn whether that works, and
// does not keep the handle. One that cannot be opened is still listed, and a single usable one is
// enough for success: with two listed and one refused, usable is 1 and the exit code is kExitOk,
// with the access hint on stderr.
int RunList(const CliOptions& options) {
  std::unique_ptr<HidBackend> backend = MakeCliBackend(options);
  if (!options.simulate) {
    const std::string elevated = ElevatedRunHint();
    if (!elevated.empty()) std::cerr << elevated << "\n";
  }
  int usable = 0;
  std::vector<InaccessibleDevice> inaccessible;
  for (const HidDeviceInfo& info : backend->Enumerate()) {
    // Devices of other products are passed over without being opened, and count neither as usable
    // nor as inaccessible.
    if (!IsAcceptedProduct(info)) continue;
    HidOpenError error = HidOpenError::None;
    const bool accessible = backend->Open(info.path, HidAccess::ReadWrite, &error) != nullptr;
    if (accessible) ++usable;
    // Two four-digit hex numbers and a colon, as in "2dc8:3025", take 10 bytes with the
    // terminator.
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", info.vendorId, info.productId);
    if (options.json) {
      char vendor[8], product[8];
      std::snprintf(vendor, sizeof vendor, "%04x", info.vendorId);
      std::snprintf(product, sizeof product, "%04x", info.productId);
      std::cout << JsonLine()
                       .Add("event", "device")
                       .Add("path", info.path)
                       .Add("id", ids)
                       .Add("vendor", vendor)
                       .Add("product_id", product)
                       .Add("product", DescribeProduct(info.productId))
                       .Add("reports_version", info.productId == kProductReportsVersion)
                       .Add("accessible", accessible)
                       .Text();
    } else {
      std::cout << info.path << "\t" << ids << "\t" << DescribeProduct(info.productId) << " ("
                << ProductRole(info.productId) << ")\n";
    }
    // The open error is kept with the path, since DescribeAccessProblems builds its hint from
    // these entries after the loop.
    if (!accessible) inaccessible.push_back({info.path, info.productId, error});
  }
  if (!inaccessible.empty()) std::cerr << DescribeAccessProblems(inaccessible) << "\n";
  if (usable == 0) {
    std::cerr << (inaccessible.empty() ? NoControllerMessage()
                                       : ControllersNotOpenedMessage(inaccessible.size()))
              << "\n";
    return kExitNoController;
  }
  return kExitOk;
}

// Lets the dialog do its normal start-up and reports what came of it. The title, the device path
// and g_nVersion are read only after RunUntilIdle, because the threads that OnInitDialog starts
// may still be changing them before that.
int RunInfo(const CliOptions& options) {
  std::unique_ptr<HidBackend> backend = MakeCliBackend(options);
  CliSession session(*backend, options);
  NoteElevatedRun(session, options);
  session.dlg.OnInitDialog();
  session.RunUntilIdle();
  const std::string title = session.view.Title();
  // The path is looked up in a new enumeration, so a controller that was unplugged after the
  // search gives 0 and counts as not found, even if its handle is still open.
  const uint16_t product = ProductAt(*backend, session.dlg.m_Hid.m_DevicePath);
  const bool found = product != 0 && session.dlg.m_Hid.IsOpen();
  if (options.json) {
    JsonLine line;
    line.Add("event", "info").Add("title", title).Add("connected", found);
    if (found) {
      line.Add("path", session.dlg.m_Hid.m_DevicePath).Add("product", DescribeProduct(product));
      line.Add("version_known", g_nVersion != VERSION_UNKNOWN);
    }
    std::cout << line.Text();
  } else {
    std::cout << title << "\n";
    if (found) {
      std::cout << DescribeProduct(product) << " at " << session.dlg.m_Hid.m_DevicePath << " ("
                << ProductRole(product) << ")\n";
    }
  }
  if (!found) {
    PrintNoController(session);
    return kExitNoController;
  }
  // An unknown version is worth a note only for the product that is expected to report one. The
  // controller was still found, so the exit code stays kExitOk.
  if (product == kProductReportsVersion && g_nVersion == VERSION_UNKNOWN) {
    session.view.Note(UiText(TextKey::CliNoVersionReported));
  }
  return kExitOk;
}

namespace {

void PrintHeader(std::ostream& out, int index, const zq_firmware_header& h) {
  char line[160];
  // unsigned{} widens the small header fields to the type that %u and %x read; the braces would
  // make a narrowing conversion a compile error.
  std::snprintf(line, sizeof line,
                "section %d: version %u, beta %x, addr 0x%08x, size %u, pid 0x%04x, tag 0x%02x\n",
                index, unsigned{h.version}, unsigned{h.beta}, h.addr, h.size, h.pid,
                unsigned{h.tag});
  out << line;
}

// Call this only for a layout CheckImage has accepted: the result of ComputeLayout is used without
// a further check.
void PrintLayout(std::ostream& out, const FirmwareHeaders& headers, bool single) {
  ImageLayout layout;
  // No controller is asked here, so the reserved area is given as 0 and the passes show the
  // image's full extent.
  ComputeLayout(headers, single, 0, kBlockSize, &layout);
  for (const FlashPass& pass : layout.passes) {
    char line[200];
    // The printed range includes its last byte: 3 blocks from 0x1000 give 0x1000 + 3 * 4096 - 1,
    // shown as 0x1000..0x3fff. With 0 blocks nothing is subtracted, so the end equals the start
    // and does not fall below it.
    std::snprintf(
        line, sizeof line,
        "  section %d: %u bytes in %u blocks of 4096 to 0x%08x..0x%08x, from file offset %llu\n",
        pass.section, pass.byteCount, pass.blockCount, pass.firstAddress,
        pass.firstAddress + pass.blockCount * kBlockSize - (pass.blockCount ? 1 : 0),
        static_cast<unsigned long long>(pass.fileOffset));
    out << line;
  }
  out << "  confirmation: " << ConfirmationText(headers, single) << "\n";
}

}  // namespace

// Judges an image without a controller. The facts, the signature and both layout verdicts are
// worked out before anything is printed, so the JSON and the text output rest on the same values.
int RunInspect(const CliOptions& options) {
  BinaryFile file;
  if (!file.Open(options.file, BinaryFile::Mode::Read)) {
    std::cerr << UiText(TextKey::ImageCannotOpen, {InertText(options.file), file.LastError()})
              << "\n";
    return kExitImageRefused;
  }
  const ImageFacts facts = ReadImageFacts(file);
  const SignatureVerdict signature = CheckSignatureOf(file, options.file);
  const FirmwareHeaders& headers = facts.headers;
  // Controllers that report two version numbers take the two-section
  // layout; the third-section layout needs everything that one does, and
  // more, so the two-section verdict is the image's.
  const ImageProblem twoSection = CheckImage(facts, false);
  const ImageProblem thirdSection = CheckImage(facts, true);
  const bool accepted = twoSection == ImageProblem::None;
  const bool thirdPossible = thirdSection == ImageProblem::None;
  const std::string problem = DescribeImageProblem(twoSection, facts, false);
  // Counts complete headers from the front, so that headers[0] to headers[present - 1] are the
  // ones that may be printed. A later header counts only if those before it are complete: with
  // header 1 whole and header 2 cut off the count is 1, whatever header3Complete says.
  const int present =
      facts.header1Complete
          ? (facts.later.header2Complete ? (facts.later.header3Complete ? 3 : 2) : 1)
          : 0;

  if (options.json) {
    JsonLine line;
    line.Add("event", "inspect")
        .Add("file", options.file)
        .Add("bytes", static_cast<int64_t>(facts.fileSize));
    line.Add("accepted", accepted);
    if (!accepted) line.Add("problem", problem);
    line.Add("third_section_layout", thirdPossible);
    AddSignatureFields(line, signature);
    line.Add("sections", int64_t{present});
    for (int i = 0; i < present; ++i) {
      // The object stays flat: each section's fields get a prefix counted from 1, so
      // headers[0].version becomes "section1_version".
      const std::string p = "section" + std::to_string(i + 1) + "_";
      line.Add(p + "version", int64_t{headers[i].version})
          .Add(p + "beta", int64_t{headers[i].beta});
      line.Add(p + "addr", int64_t{headers[i].addr}).Add(p + "size", int64_t{headers[i].size});
      line.Add(p + "pid", int64_t{headers[i].pid}).Add(p + "tag", int64_t{headers[i].tag});
    }
    std::cout << line.Text();
    // The exit code follows the format verdict; what the signature would change is told by the
    // fields AddSignatureFields has added.
    return accepted ? kExitOk : kExitImageRefused;
  }

  std::cout << InertText(options.file) << ": " << facts.fileSize << " bytes\n"
            << SignatureLine(signature);
  // The headers are printed for a refused image too, so the user can see the values that led to
  // the refusal.
  for (int i = 0; i < present; ++i) PrintHeader(std::cout, i + 1, headers[i]);
  if (accepted) {
    std::cout << "two-section layout (controllers that report a two-number version):\n";
    PrintLayout(std::cout, headers, false);
    if (thirdPossible) {
      std::cout << "third-section layout (controllers that report a one-number version):\n";
      PrintLayout(std::cout, headers, true);
    } else {
      std::cout << "third-section layout: not possible, "
                << DescribeImageProblem(thirdSection, facts, true) << "\n";
    }
    std::cout << "The controller's reserved area (if any) is left out of section 1 or 3.\n";
    // The format is sound, but the signature decides too.
    switch (FlashSignatureStep(signature)) {
      case SignatureStep::Go:
        std::cout << "accepted: yes\n";
        break;
      case SignatureStep::Refuse:
        std::cout << "accepted: no, flash would refuse its signature\n";
        break;
      case SignatureStep::Ask:
        std::cout << "accepted: only once you agree to write it unsigned\n";
        break;
    }
    return kExitOk;
  }
  std::cout << "accepted: no (" << problem << ")\n";
  return kExitImageRefused;
}

namespace {

// The dialog only says "文件不匹配"; a terminal user gets the reason.
void ExplainRefusedImage(CliSession& session, const std::string& path, bool singleVersion) {
  BinaryFile file;
  // Stays silent if the file can no longer be opened, since this is only an added explanation; the
  // caller has its exit code already.
  if (!file.Open(path, BinaryFile::Mode::Read)) return;
  const ImageFacts facts = ReadImageFacts(file);
  const ImageProblem problem = CheckImage(facts, singleVersion);
  // The image may pass when it is read again here, and then there is no reason to give.
  if (problem == ImageProblem::None) return;
  session.view.Note(
      UiText(TextKey::CliRefused, {DescribeImageProblem(problem, facts, singleVersion)}));
}

// The bytes the passes write, as far as the image tells (the controller's
// reserved area is not known yet); 0 when the image cannot say.
uint64_t BytesToWrite(const std::string& path, bool singleVersion) {
  // The result is used for the view's total, so failures give 0 and no message; the update itself
  // reports what is wrong with the image.
  BinaryFile file;
  if (!file.Open(path, BinaryFile::Mode::Read)) return 0;
  const ImageFacts facts = ReadImageFacts(file);
  if (CheckImage(facts, singleVersion) != ImageProblem::None) return 0;
  ImageLayout layout;
  ComputeLayout(facts.headers, singleVersion, 0, kBlockSize, &layout);
  uint64_t total = 0;
  // Whole blocks are counted, not byteCount: a pass of 2 blocks adds 2 * kBlockSize even if its
  // last block is partly filled. Widening blockCount first keeps the product from wrapping at 32
  // bits.
  for (const FlashPass& pass : layout.passes) total += uint64_t{pass.blockCount} * kBlockSize;
  return total;
}

std::string InterruptedText(bool changedController) {
  return changedController ? UiText(TextKey::CliInterruptedChanged)
                           : UiText(TextKey::CliInterruptedUnchanged);
}

// Maps the engine's end to the process's exit code and adds a note where the user has not been
// told the reason yet. Call it once per run and only after the workers have ended, because it
// prints and reads the dialog's last result.
int ExitForEngine(UpdateExit exit, CliSession& session, const std::string& path,
                  bool singleVersion) {
  switch (exit) {
    case UpdateExit::Success:
      // Past its last block the update is finished rather than cut off.
      if (session.Interrupted()) {
        session.view.Note(UiText(TextKey::CliInterruptWhileFinishing));
      }
      return kExitOk;
    case UpdateExit::Interrupted:
      // An interrupt can come before or after the first write, so the dialog's own record decides
      // which of the two texts is true.
      session.view.Note(InterruptedText(session.dlg.LastRunChangedController()));
      return kExitInterrupted;
    case UpdateExit::Cancelled:
      // A console's Ctrl-C can end the question before its interrupt is
      // counted.
      if (session.Interrupted()) {
        // The question was never agreed to, so nothing was written and the text for an unchanged
        // controller applies.
        session.view.Note(InterruptedText(false));
        return kExitInterrupted;
      }
      session.view.Note(UiText(TextKey::CliCancelled));
      return kExitCancelled;
    case UpdateExit::FormatMismatch:
    case UpdateExit::TruncatedImage:
    case UpdateExit::BadAddresses:
      ExplainRefusedImage(session, path, singleVersion);
      return kExitImageRefused;
    case UpdateExit::ProductMismatch:  // the dialog's box said why
      return kExitImageRefused;
    case UpdateExit::ReservedTooLarge:
      session.view.Note(UiText(TextKey::CliReservedTooLarge));
      return kExitImageRefused;
    // The dialog's box said why.
    case UpdateExit::NoController:
      return kExitNoController;
    case UpdateExit::NoControllerInfo:
    case UpdateExit::AlreadyRunning:
      return kExitUpdateFailed;
    // These share the general failure code below. With no default label, a compiler that checks
    // switches over enums can point out a new UpdateExit value that is not handled here.
    case UpdateExit::ControllerUnsupported:
    case UpdateExit::WriteFailed:
    case UpdateExit::ControllerGone:
    case UpdateExit::FileError:
    case UpdateExit::VerificationFailed:
    case UpdateExit::Unfinished:
    case UpdateExit::None:
      break;
  }
  return kExitUpdateFailed;
}

// With --expect-...: what the confirmation may say and which bytes it may
// cover, so that an update started for someone else's confirmation (flash
// --all's children) writes nothing else.
std::string ExpectationRefusal(const CliOptions& options, const std::string& question) {
  // Both checks compare exact strings, so the hash must be written just as ContentsSha256() writes
  // it. An empty expectation switches its check off, and an empty result means no objection.
  if (!options.expectSha256.empty()) {
    const std::string actual = g_fileImage.ContentsSha256();
    if (actual != options.expectSha256) {
      return UiText(TextKey::CliShaMismatch, {actual, options.expectSha256});
    }
  }
  const std::vector<std::string>& allowed = options.expectConfirmations;
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), question) == allowed.end()) {
    std::string confirmed;
    // Joins the allowed texts for the message: with A and B allowed it reads A, the CliConfirmedOr
    // text, then B. A single text stands alone.
    for (const std::string& text : allowed) {
      if (!confirmed.empty()) confirmed += UiText(TextKey::CliConfirmedOr);
      confirmed += text;
    }
    return UiText(TextKey::CliConfirmationMismatch, {question, confirmed});
  }
  return {};
}

// divergence: why a replay did not follow its trace; such a run's result
// is that, whatever the engine's end was.
void PrintResult(const CliOptions& options, CUpdateDlg& dlg, int code, const std::string& confirmed,
                 const std::string& divergence = {}) {
  if (!options.json) return;
  JsonLine result;
  // A divergence replaces only the name in "exit"; "code" is the caller's, which RunFlash has
  // already changed from success to failure in that case.
  result.Add("event", "result")
      .Add("exit", divergence.empty() ? UpdateExitName(dlg.LastExit()) : "replay-diverged")
      .Add("code", int64_t{code})
      .Add("log", dlg.LogPath())
      .Add("compared", int64_t{dlg.LastRunBlocksCompared()})
      .Add("written", int64_t{dlg.LastRunBlocksWritten()})
      .Add("confirmed", confirmed);
  // Only where signing is in use, so that the object stays as it was for
  // everyone else.
  const SignatureVerdict& signature = dlg.LastSignature();
  if (signature.state != SignatureState::UnsignedNoKeys) {
    result.Add("signature", SignatureStateName(signature.state));
    if (signature.state == SignatureState::Signed) result.Add("signer", signature.signer);
  }
  if (!divergence.empty()) result.Add("divergence", divergence);
  WriteStdout(result.Text());
}

}  // namespace

// The order matters here. The signature policy, the confirmation guard and the interrupt handling
// are in place before OnInitDialog starts any work, and the update is started only after the
// search has ended, since the layout and the progress total depend on the controller found. After
// the update, the command's outcome is looked at first and the engine's end only if a worker was
// started.
int RunFlash(const CliOptions& options) {
  std::unique_ptr<HidBackend> backend = MakeCliBackend(options);
  CliSession session(*backend, options, HostAbsolutePath(options.file));
  NoteElevatedRun(session, options);
  CUpdateDlg& dlg = session.dlg;
  dlg.SetSignaturePolicy({options.allowUnsigned, options.requireSignature});
  if (!options.expectSha256.empty() || !options.expectConfirmations.empty() ||
      !options.expectProducts.empty() || options.refuseOlder) {
    // Returns the reason to refuse, or an empty string to let the question be asked. The checks
    // run in the order hash and text, product, age, and the first objection is the one reported.
    // options and dlg are captured by reference, which holds because both outlive the session's
    // work in this function.
    session.view.SetConfirmGuard([&options, &dlg](const std::string& question) {
      const std::string refusal = ExpectationRefusal(options, question);
      if (!refusal.empty()) return refusal;
      // A controller put in the place of the one the catalog was asked
      // for, as discovery last saw it (asked on the update's thread).
      const std::vector<uint16_t>& products = options.expectProducts;
      // The product is derived from the family flag: nonzero stands for kProductNoVersionReport,
      // zero for kProductReportsVersion.
      const uint16_t product = g_bZqFamily != 0 ? kProductNoVersionReport : kProductReportsVersion;
      if (!products.empty() &&
          std::find(products.begin(), products.end(), product) == products.end()) {
        return UiText(TextKey::CliCatalogProductRefused, {DescribeProduct(product)});
      }
      if (!refusal.empty() || !options.refuseOlder) return refusal;
      // Empty when the image is not older, which then serves as the guard's consent. The header
      // and the version layout are the dialog's current ones, so this has to run after the dialog
      // has read the image.
      const std::string older =
          OlderFirmwareMessage(dlg.m_FirmwareHeader, dlg.m_bSingleVersion != 0);
      if (older.empty()) return older;
      return UiText(TextKey::CliRefused, {older});
    });
  }
  // The confirmation's own text stays; the line before it tells an image
  // older than what the controller holds, with keys installed or not.
  dlg.NameOlderFirmwareAlways(true);
  // Dying mid-write would leave the user with no word of what the
  // controller holds; the engine stops between two requests instead.
  session.CatchInterrupts();

  // An image that cannot be read needs no controller to say so. The
  // update opens it again and checks it whole.
  BinaryFile image;
  if (!image.Open(options.file, BinaryFile::Mode::Read)) {
    session.view.MessageBox(
        ImageNotOpenedMessage(options.json ? options.file : InertText(options.file),
                              image.LastError()),
        LoadLangText(kTextTitle), kBoxOk);
    PrintResult(options, dlg, kExitImageRefused, {});
    return kExitImageRefused;
  }
  // Opening was the whole test; the handle is given up before the dialog opens the file for the
  // update.
  image.Close();

  dlg.OnInitDialog();
  session.RunUntilIdle();
  // RunUntilIdle looks for interrupts only while threads are running, so one that came as the last
  // thread ended is picked up here, before an update can start.
  session.TakeInterrupts();
  if (session.Interrupted()) {
    // No update has run yet, so the dialog has no end of its own to report; recording it here puts
    // the interruption into the JSON result's "exit".
    dlg.RecordExit(UpdateExit::Interrupted);
    session.view.Note(InterruptedText(false));
    PrintResult(options, dlg, kExitInterrupted, session.view.Confirmed());
    return kExitInterrupted;
  }
  // The dialog enables its button when it has a controller to update, so a disabled one after the
  // search means there is none.
  if (!session.view.ButtonEnabled()) {
    PrintNoController(session);
    return kExitNoController;
  }

  // hidraw lets every program read the controller's replies; one that also
  // writes can disturb the update.
  const std::string holders = DescribeOtherHolders(dlg.m_Hid.m_DevicePath);
  if (!holders.empty()) {
    session.view.Note(UiText(TextKey::CliOtherHolders, {holders}));
  }
  // Has to wait for the search, because m_bSingleVersion selects the layout and with it the number
  // of blocks. A total of 0 means the size could not be worked out.
  session.view.SetTotalBytes(BytesToWrite(options.file, dlg.m_bSingleVersion != 0));
  // A replayed success counts only once the replay is known to have
  // followed the whole trace.
  if (options.replay) session.view.HoldMessage(kSuccessLabelResource);
  dlg.OnBnClickedUsbUpdate();
  session.RunUntilIdle();

  int code = kExitUpdateFailed;
  // Tells how far the press of the button got. Except for WorkerStarted, the command ended before
  // the engine ran, so LastExit() is not used to choose the code.
  switch (dlg.LastCommandOutcome()) {
    case UpdateCommandOutcome::ImageNotOpened:  // the dialog's box said why
      code = kExitImageRefused;
      break;
    case UpdateCommandOutcome::ImageTooShort:
      ExplainRefusedImage(session, options.file, false);
      code = kExitImageRefused;
      break;
    case UpdateCommandOutcome::NoController:  // the dialog's box said why
      code = kExitNoController;
      break;
    case UpdateCommandOutcome::SignatureRefused:  // the dialog's box said why
      code = kExitImageRefused;
      break;
    case UpdateCommandOutcome::UnsignedDeclined:
      // A signal while the question waited is no answer.
      session.TakeInterrupts();
      if (session.Interrupted()) {
        dlg.RecordExit(UpdateExit::Interrupted);
        session.view.Note(InterruptedText(false));
        code = kExitInterrupted;
        break;
      }
      session.view.Note(UiText(TextKey::CliCancelled));
      code = kExitCancelled;
      break;
    case UpdateCommandOutcome::WorkerStarted:
      // The guard is asked first: its refusal counts as a refused image whatever end the engine
      // recorded, and must not be reported as the user's own cancelling.
      code = session.view.GuardRefused()
                 ? kExitImageRefused
                 : ExitForEngine(dlg.LastExit(), session, options.file, dlg.m_bSingleVersion != 0);
      break;
    case UpdateCommandOutcome::None:
    case UpdateCommandOutcome::FileDialogCancelled:
      code = kExitCancelled;
      break;
  }
  // Asked only after RunUntilIdle has returned, when the replay has seen all the requests of this
  // run. An empty text means that it followed its trace, or that this run is no replay.
  const std::string mismatch = options.replay ? options.replay->Mismatch() : std::string();
  if (mismatch.empty()) {
    session.view.ShowHeldMessage();
  } else if (code == kExitOk) {
    code = kExitUpdateFailed;
  }
  if (!dlg.LogRefusal().empty()) {
    // The refusal starts with the name refused; JSON escapes names itself.
    const auto shown = [&options](const std::string& text) {
      return options.json ? text : InertText(text);
    };
    const std::string refusal = shown(dlg.LogRefusal());
    // A refused log may have been replaced by another path, which is named here; an empty path
    // means that no log was written.
    const std::string went =
        dlg.LogPath().empty() ? UiText(TextKey::CliLogNowhere) : shown(dlg.LogPath());
    // The wording depends on who chose the path: with logFile set, the refused name is the user's
    // own, otherwise it is the usual log's.
    if (!options.logFile.empty()) {
      session.view.Note(UiText(TextKey::CliLogRefused, {refusal, went}));
    } else {
      session.view.Note(UiText(TextKey::CliLogLeftAlone, {refusal, went}));
    }
  }
  if (dlg.LogPath().empty()) {
    session.view.Note(UiText(TextKey::CliNoLog));
  }
  // Comes last, so that the result object holds the final code, after a diverged replay has been
  // taken into account.
  PrintResult(options, dlg, code, session.view.Confirmed(), mismatch);
  return code;
}
