// The page's entry points into the core. The page's script calls each of
// them as a task of korvexTasks, never two at a time.
#include <emscripten.h>

#include <cstdlib>
#include <memory>

#include "app/catalog_offer.h"
#include "app/spoken_texts.h"
#include "app/texts.h"
#include "app/update_dlg.h"
#include "device/device_state.h"
#include "platform/web/hid_problems.h"
#include "platform/web/memory_files.h"
#include "platform/web/web_dialog_view.h"
#include "platform/web/webhid_backend.h"
#include "update/update_log.h"

// clang-format off
EM_JS(void, korvex_view_notice, (const char* text), {
  Module.korvexView.notice(UTF8ToString(text));
});
// The URL of the site's own catalog (catalog/), or "" when the site has
// none; malloc'd.
EM_ASYNC_JS(char*, korvex_site_catalog, (), {
  // A view without catalogs (the benchmark's, a test's) has none.
  const view = Module.korvexView;
  const url = view && view.siteCatalog ? await view.siteCatalog() : "";
  const size = lengthBytesUTF8(url) + 1;
  const pointer = _malloc(size);
  stringToUTF8(url, pointer, size);
  return pointer;
});
EM_JS(int, korvex_linux_host, (), {
  return Module.korvexHid.linuxHost() ? 1 : 0;
});
// clang-format on

namespace {

// Lives as long as the page: a task may still be suspended inside it.
struct Program {
  WebHidBackend backend;
  WebDialogView view;
  CUpdateDlg dlg{backend, view};
  // What the page says now about a controller that could not be opened.
  std::string accessNotice;
  bool catalogLooked = false;
};

Program& TheProgram() {
  static Program* program = new Program;
  return *program;
}

// After each scan: a controller seen but not opened is told once, and the
// text goes once it opens. The desktop dialog prints this to stderr; a
// page has only its own notice.
void ReportAccessProblems(Program& program) {
  const std::vector<InaccessibleDevice> devices = program.dlg.m_Hid.InaccessibleDevices();
  std::string text;
  if (!devices.empty()) {
    const HidOpenError error = devices.front().error;
    WebHidProblem problem = error == HidOpenError::NotFound ? WebHidProblem::NotChosen
                            : error == HidOpenError::Busy   ? WebHidProblem::Busy
                                                            : WebHidProblem::OpenFailed;
    if (program.backend.HeldByAnotherTab(devices.front().path))
      problem = WebHidProblem::InAnotherTab;
    text = WebHidProblemMessage(problem, korvex_linux_host() != 0, {});
  }
  if (text == program.accessNotice) return;
  program.accessNotice = text;
  korvex_view_notice(text.c_str());
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void korvex_start() {
  // The controls start with the texts the window's template gives them.
  Program& program = TheProgram();
  program.view.GetDlgItem(IDC_HINT)->SetWindowText(kInstructionsResource);
  program.view.GetDlgItem(IDC_SUCCESS_LABEL)->SetWindowText(kSuccessLabelResource);
  program.view.GetDlgItem(IDC_USB_UPDATE)->SetWindowText(kUpdateButtonText);
  program.view.SetAccessibleName(IDC_PROGRESS, ProgressBarName());
  program.dlg.OnInitDialog();
  ReportAccessProblems(program);
}

EMSCRIPTEN_KEEPALIVE void korvex_click_update() {
  Program& program = TheProgram();
  // The site's catalog, offered as the desktop dialogs offer theirs; a
  // site without one (or a page offline) is as it always was.
  if (!program.catalogLooked) {
    program.catalogLooked = true;
    char* url = korvex_site_catalog();
    CatalogOfferSetup setup;
    setup.url = url != nullptr ? url : "";
    std::free(url);
    if (!setup.url.empty()) {
      setup.fetch = HostFetchUrl;
      setup.keyFolders = HostTrustedKeyFolders();
      setup.stateFolder = "/state";
      setup.cacheFolder = HostCacheDirectory();
      setup.notice = [](const std::string& line) { korvex_view_notice(line.c_str()); };
      program.dlg.SetCatalogOffer(std::make_shared<CatalogOffer>(std::move(setup)));
    }
  }
  program.view.PutSiteKeys();
  program.dlg.OnBnClickedUsbUpdate();
}

EMSCRIPTEN_KEEPALIVE void korvex_device_events() {
  Program& program = TheProgram();
  program.dlg.m_Hid.DispatchDeviceEvents();
  ReportAccessProblems(program);
}

// How the browser's chooser ended: errorName is the DOMException's name
// of its rejection ("NotFoundError" when nothing was chosen), empty when a
// controller was chosen. Its arrival has been handled by then.
EMSCRIPTEN_KEEPALIVE void korvex_connect_result(const char* errorName) {
  Program& program = TheProgram();
  const std::string name = errorName != nullptr ? errorName : "";
  if (name.empty()) {
    korvex_view_notice(program.accessNotice.c_str());
    return;
  }
  const std::string text =
      WebHidProblemMessage(WebHidProblemFromName(name), korvex_linux_host() != 0, name);
  korvex_view_notice(text.c_str());
}

// Whether leaving the page now would leave the controller half written or
// unfinished: until the finish command has been answered, which is after
// the busy flag is cleared.
EMSCRIPTEN_KEEPALIVE int korvex_updating() {
  return TheProgram().dlg.UpdateUnderWay() ? 1 : 0;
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
