// The page's entry points into the core. The page's script calls each of
// them as a task of korvexTasks, never two at a time.
#include <emscripten.h>

#include "app/texts.h"
#include "app/update_dlg.h"
#include "device/device_state.h"
#include "platform/web/memory_files.h"
#include "platform/web/web_dialog_view.h"
#include "platform/web/webhid_backend.h"
#include "update/update_log.h"

namespace {

// Lives as long as the page: a task may still be suspended inside it.
struct Program {
  WebHidBackend backend;
  WebDialogView view;
  CUpdateDlg dlg{backend, view};
};

Program& TheProgram() {
  static Program* program = new Program;
  return *program;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void korvex_start() {
  // The controls start with the texts the window's template gives them.
  Program& program = TheProgram();
  program.view.GetDlgItem(IDC_HINT)->SetWindowText(kInstructionsResource);
  program.view.GetDlgItem(IDC_SUCCESS_LABEL)->SetWindowText(kSuccessLabelResource);
  program.view.GetDlgItem(IDC_USB_UPDATE)->SetWindowText(kUpdateButtonText);
  program.dlg.OnInitDialog();
}

EMSCRIPTEN_KEEPALIVE void korvex_click_update() {
  TheProgram().dlg.OnBnClickedUsbUpdate();
}

EMSCRIPTEN_KEEPALIVE void korvex_device_events() {
  TheProgram().dlg.m_Hid.DispatchDeviceEvents();
}

// Whether leaving the page now would leave the controller half written.
EMSCRIPTEN_KEEPALIVE int korvex_updating() {
  return g_bUpdating.load() != 0 ? 1 : 0;
}

// The log's bytes as the desktop program writes 1.txt (UTF-16LE with its
// byte-order mark); size 0 before the first update.
EMSCRIPTEN_KEEPALIVE const uint8_t* korvex_log_data() {
  const std::vector<uint8_t>* log = FindMemoryFile(kLogFileName);
  return log != nullptr && !log->empty() ? log->data() : nullptr;
}

EMSCRIPTEN_KEEPALIVE int korvex_log_size() {
  const std::vector<uint8_t>* log = FindMemoryFile(kLogFileName);
  return log != nullptr ? static_cast<int>(log->size()) : 0;
}

}  // extern "C"
