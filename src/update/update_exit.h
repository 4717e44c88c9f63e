// How a run of the flash engine ended. Front ends use it to tell the user
// why a run ended without a message.
#pragma once

enum class UpdateExit {
  None,                   // no run has ended yet
  AlreadyRunning,         // a worker started while another update ran
  FormatMismatch,         // header tag too old: "文件不匹配"
  TruncatedImage,         // the image ends before a header or section it needs
  BadAddresses,           // a section runs past 4 GiB or onto section 1
  NoController,           // no controller of either family found (silent)
  ProductMismatch,        // the image is for another product (silent)
  Cancelled,              // the user did not confirm the version
  NoControllerInfo,       // the controller did not describe itself, or S1 = 0
  ControllerUnsupported,  // erase unit other than 4096
  ReservedTooLarge,       // the controller's reserved area exceeds the section
  WriteFailed,            // a record was refused again and again
  ControllerGone,         // the controller was unplugged (or went away) mid-run
  FileError,              // the image could not be read mid-run
  VerificationFailed,     // a block read back differs: "Updated failed!"
  Interrupted,            // the front end asked the run to stop between requests
  Unfinished,             // read back whole, but not finished: gone, or the end not confirmed
  Success,                // "Updated successful!"
};

const char* UpdateExitName(UpdateExit exit);
