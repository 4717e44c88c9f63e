/*
 * Maps each way a run can end to a fixed lower-case word. The switch has no default, so a compiler
 * that warns of unhandled enumerators points here when UpdateExit grows.
 */
#include "update/update_exit.h"

const char* UpdateExitName(UpdateExit exit) {
  switch (exit) {
    case UpdateExit::None:
      return "none";
    case UpdateExit::AlreadyRunning:
      return "already-running";
    case UpdateExit::FormatMismatch:
      return "format-mismatch";
    case UpdateExit::TruncatedImage:
      return "truncated-image";
    case UpdateExit::BadAddresses:
      return "bad-addresses";
    case UpdateExit::NoController:
      return "no-controller";
    case UpdateExit::ProductMismatch:
      return "product-mismatch";
    case UpdateExit::Cancelled:
      return "cancelled";
    case UpdateExit::NoControllerInfo:
      return "no-controller-info";
    case UpdateExit::ControllerUnsupported:
      return "controller-unsupported";
    case UpdateExit::ReservedTooLarge:
      return "reserved-too-large";
    case UpdateExit::WriteFailed:
      return "write-failed";
    case UpdateExit::ControllerGone:
      // The word says unplugged, though the value also covers a controller that went away
      // otherwise.
      return "controller-unplugged";
    case UpdateExit::FileError:
      return "file-error";
    case UpdateExit::VerificationFailed:
      return "verification-failed";
    case UpdateExit::Interrupted:
      return "interrupted";
    case UpdateExit::Unfinished:
      return "unfinished";
    case UpdateExit::Success:
      return "success";
  }
  // Reached only by a value that is no enumerator, such as one cast from an integer.
  return "unknown";
}
