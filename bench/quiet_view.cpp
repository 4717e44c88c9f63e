#include "quiet_view.h"

#include "app/update_dlg.h"

DialogControl* QuietView::GetDlgItem(int id) {
  switch (id) {
    case IDC_USB_UPDATE:
      return &m_button;
    case IDC_PROGRESS:
      return &m_progress;
    case IDC_SUCCESS_LABEL:
      return &m_success;
    case IDC_HINT:
      return &m_hint;
    default:
      return nullptr;
  }
}

void QuietView::SetWindowText(const std::string& title) {
  m_queue.Invoke([&] { m_title = title; });
}

int QuietView::MessageBox(const std::string& text, const std::string& /*caption*/,
                          unsigned /*type*/) {
  m_queue.Invoke([&] { m_lastMessage = text; });
  return IDOK;
}

std::optional<std::string> QuietView::ChooseImageFile(const std::string& /*initialDirectory*/,
                                                      const std::string& /*filter*/) {
  return m_chosen;
}

void QuietView::Control::EnableWindow(bool enable) {
  m_queue.Invoke([&] { enabled = enable; });
}

void QuietView::Control::ShowWindow(bool show) {
  m_queue.Invoke([&] { visible = show; });
}

void QuietView::Control::SetWindowText(const std::string& value) {
  m_queue.Invoke([&] { text = value; });
}

void QuietView::Control::SetRange(int /*lower*/, int /*upper*/) {
  m_queue.Invoke([] {});
}

void QuietView::Control::SetPos(int value) {
  m_queue.Invoke([&] { position = value; });
}
