#include "platform/web/web_dialog_view.h"

#include <emscripten.h>

#include <cstdlib>
#include <vector>

#include "device/host_system.h"
#include "platform/web/memory_files.h"
#include "update/update_log.h"

// clang-format off
EM_JS(void, korvex_view_control, (int id, const char* operation, int number, const char* text), {
  Module.korvexView.control(id, UTF8ToString(operation), number, UTF8ToString(text));
});
EM_JS(void, korvex_view_title, (const char* title), {
  Module.korvexView.setTitle(UTF8ToString(title));
});
EM_ASYNC_JS(int, korvex_view_message_box, (const char* text, const char* caption, int okCancel), {
  return await Module.korvexView.messageBox(UTF8ToString(text), UTF8ToString(caption), okCancel !== 0);
});
// The chosen file's size, its bytes kept for korvex_view_take_file; -1
// when the user chose none.
EM_ASYNC_JS(int, korvex_view_choose_file, (const char* description), {
  return await Module.korvexView.chooseFile(UTF8ToString(description));
});
EM_JS(char*, korvex_view_take_file, (uint8_t* out), {
  const chosen = Module.korvexView.takeChosenFile();
  HEAPU8.set(chosen.bytes, out);
  const size = lengthBytesUTF8(chosen.name) + 1;
  const name = _malloc(size);
  stringToUTF8(chosen.name, name, size);
  return name;
});
EM_JS(void, korvex_view_busy, (int busy), {
  Module.korvexView.setBusy(busy !== 0);
});
// clang-format on

void WebControl::EnableWindow(bool enable) {
  korvex_view_control(m_id, "enable", enable ? 1 : 0, "");
}

void WebControl::ShowWindow(bool show) {
  korvex_view_control(m_id, "show", show ? 1 : 0, "");
}

void WebControl::SetWindowText(const std::string& text) {
  korvex_view_control(m_id, "text", 0, text.c_str());
}

void WebControl::SetRange(int lower, int upper) {
  korvex_view_control(m_id, "min", lower, "");
  korvex_view_control(m_id, "max", upper, "");
}

void WebControl::SetPos(int position) {
  korvex_view_control(m_id, "pos", position, "");
}

DialogControl* WebDialogView::GetDlgItem(int id) {
  return SelectControl(id, &m_button, &m_progress, &m_success, &m_hint);
}

void WebDialogView::SetWindowText(const std::string& title) {
  korvex_view_title(title.c_str());
}

int WebDialogView::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
  const bool okCancel = (type & 0xF) == MB_OKCANCEL;
  const int answer = korvex_view_message_box(text.c_str(), caption.c_str(), okCancel ? 1 : 0);
  return answer == IDCANCEL && okCancel ? IDCANCEL : IDOK;
}

std::optional<std::string> WebDialogView::ChooseImageFile(const std::string& /*initialDirectory*/,
                                                          const std::string& filter) {
  // "<description>(*.dat)|*.dat||": the input shows the description and
  // accepts .dat, as the desktop chooser's one filter does.
  const std::string description = filter.substr(0, filter.find('|'));
  const int size = korvex_view_choose_file(description.c_str());
  if (size < 0) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  char* name = korvex_view_take_file(bytes.data());
  const std::string path = HostJoinPath("/", name != nullptr ? name : "image.dat");
  std::free(name);
  DropMemoryFilesExcept(kLogFileName);
  PutMemoryFile(path, std::move(bytes));
  return path;
}

void WebDialogView::BeginWaitCursor() {
  korvex_view_busy(1);
}

void WebDialogView::EndWaitCursor() {
  korvex_view_busy(0);
}
