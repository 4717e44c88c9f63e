/*
 * Each setter stores its value through the queue's Invoke, where a real window would draw, and the
 * benchmarks read the stored state back through the getters.
 */
#include "quiet_view.h"

#include "app/update_dlg.h"

DialogControl* QuietView::GetDlgItem(int id) {
  return SelectControl(id, &m_button, &m_progress, &m_success, &m_hint);
}

void QuietView::SetWindowText(const std::string& title) {
  // The lambda captures by reference, so it relies on Invoke having run it before returning.
  m_queue.Invoke([&] { m_title = title; });
}

int QuietView::MessageBox(const std::string& text, const std::string& /*caption*/, unsigned type) {
  m_queue.Invoke([&] { m_lastMessage = text; });
  // The configured answer applies to OK/Cancel boxes only; other types return kAnswerOk even after
  // AnswerQuestionsWith(kAnswerCancel).
  return type == kBoxOkCancel ? m_questionAnswer : kAnswerOk;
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
  // The range is dropped, but the empty call still pays for the hand-over.
  m_queue.Invoke([] {});
}

void QuietView::Control::SetPos(int value) {
  m_queue.Invoke([&] { position = value; });
}
