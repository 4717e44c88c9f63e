/*
 * Carries out the dialog core's requests on real Win32 controls, boxes and cursors, from whichever
 * thread they come. Text is widened to UTF-16, then a lambda goes through RunOnDialogThread: run
 * directly on the dialog's thread, otherwise sent as kRunOnDialogThread and run by RunSentCall
 * while the caller waits. That wait is why the lambdas may capture locals by reference. Attach
 * must come before such calls have an effect, and after Detach they are dropped, so the message
 * boxes answer cancel.
 */
#include "platform/windows/dialog/win32_dialog_view.h"

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

// The view's methods share their names with the character-set macros.
#undef MessageBox
#undef SetWindowText

#include "device/system_codes.h"
#include "platform/windows/dialog/resource_ids.h"
#include "platform/windows/screen_reader.h"
#include "platform/windows/utf16.h"

// The core's box types go to MessageBoxW as they are.
static_assert(kBoxButtonsMask == MB_TYPEMASK && kBoxOk == MB_OK && kBoxOkCancel == MB_OKCANCEL &&
              kBoxIconMask == MB_ICONMASK && kBoxWarning == MB_ICONWARNING &&
              kBoxDefaultMask == MB_DEFMASK && kBoxCancelDefault == MB_DEFBUTTON2);
static_assert(kAnswerOk == IDOK && kAnswerCancel == IDCANCEL);

std::wstring Win32FileFilter(const std::string& filter) {
  std::wstring wide = Widen(filter);
  // In "File type(*.dat)|*.dat||" the three bars become NULs: label, NUL, pattern, NUL, NUL. The
  // two appended below make four at the end, and a reader of the list stops at the first empty
  // string.
  for (wchar_t& c : wide) {
    if (c == L'|') c = L'\0';
  }
  // Two NULs end the list whether or not the text ended in "||".
  wide.append(2, L'\0');
  return wide;
}

namespace {

// By identifier; the success label's is -1, which the template may hold
// in 16 or in 32 bits.
HWND FindControl(HWND dialog, int id) {
  if (HWND control = ::GetDlgItem(dialog, id)) return control;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    // An id of -1 masks to 0xFFFF. A template that stored it in 16 bits gives the control the id
    // 65535, which a lookup of -1 misses and this comparison finds.
    if ((GetDlgCtrlID(child) & 0xFFFF) == (id & 0xFFFF)) return child;
  }
  return nullptr;
}

}  // namespace

// One control, named by its id. The window handle is looked up at each call rather than kept, so a
// Control can be built before the dialog exists.
class Win32DialogView::Control : public ProgressControl {
 public:
  Control(Win32DialogView& view, int id) : m_view(view), m_id(id) {}

  void EnableWindow(bool enable) override {
    m_view.RunOnDialogThread([&] {
      HWND control = Handle();
      ::EnableWindow(control, enable ? TRUE : FALSE);
      // Disabled while the update ran, the button lost the focus (to
      // nothing, the dialog, or a control that cannot use it); it is the
      // one control of the window that takes the keyboard.
      HWND dialog = GetParent(control);
      // GetFocus sees only the calling thread's focus, one reason this has to run on the dialog's
      // thread.
      HWND focus = GetFocus();
      if (enable && m_id == IDC_USB_UPDATE && control != nullptr && focus != control &&
          (focus == nullptr || focus == dialog || IsChild(dialog, focus))) {
        // TRUE says that wParam is a window handle. Unlike a bare SetFocus, this message also
        // keeps the dialog's default button in step.
        SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
      }
    });
  }
  void ShowWindow(bool show) override {
    m_view.RunOnDialogThread([&] { ::ShowWindow(Handle(), show ? SW_SHOW : SW_HIDE); });
  }
  void SetWindowText(const std::string& text) override {
    const std::wstring wide = Widen(text);
    m_view.RunOnDialogThread([&] { ::SetWindowTextW(Handle(), wide.c_str()); });
  }
  void SetRange(int lower, int upper) override {
    // PBM_SETRANGE takes both limits as 16-bit halves of lParam, so neither may exceed 65535: 0
    // and 100 give 0x00640000.
    m_view.RunOnDialogThread(
        [&] { SendMessageW(Handle(), PBM_SETRANGE, 0, MAKELPARAM(lower, upper)); });
  }
  void SetPos(int position) override {
    m_view.RunOnDialogThread([&] { SendMessageW(Handle(), PBM_SETPOS, position, 0); });
  }

 private:
  HWND Handle() const { return FindControl(static_cast<HWND>(m_view.Window()), m_id); }

  Win32DialogView& m_view;
  int m_id;
};

Win32DialogView::Win32DialogView()
    : m_progress(std::make_unique<Control>(*this, IDC_PROGRESS)),
      m_button(std::make_unique<Control>(*this, IDC_USB_UPDATE)),
      m_success(std::make_unique<Control>(*this, IDC_SUCCESS_LABEL)),
      m_hint(std::make_unique<Control>(*this, IDC_HINT)) {}

Win32DialogView::~Win32DialogView() = default;

void Win32DialogView::Attach(void* dialog) {
  // Stored before m_dialog: a worker that reads a non-null window from the atomic then also sees
  // the right thread id.
  m_dialogThread = GetCurrentThreadId();
  m_dialog = dialog;
}

void Win32DialogView::Detach() {
  m_dialog = nullptr;
}

bool Win32DialogView::RunOnDialogThread(const std::function<void()>& call) {
  HWND dialog = static_cast<HWND>(m_dialog.load());
  if (dialog == nullptr) return false;
  if (GetCurrentThreadId() == m_dialogThread) {
    call();
    return true;
  }
  // Fails without running the call when the window has gone meanwhile.
  return SendMessageW(dialog, kRunOnDialogThread, 0, reinterpret_cast<LPARAM>(&call)) != 0;
}

void Win32DialogView::RunSentCall(intptr_t call) {
  (*reinterpret_cast<const std::function<void()>*>(call))();
}

DialogControl* Win32DialogView::GetDlgItem(int id) {
  return SelectControl(id, m_button.get(), m_progress.get(), m_success.get(), m_hint.get());
}

ProgressControl* Win32DialogView::GetProgressBar() {
  return m_progress.get();
}

void Win32DialogView::SetWindowText(const std::string& title) {
  // The caption from identification may end in a line feed; a title bar
  // shows it as a box.
  std::string shown = title;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  const std::wstring wide = Widen(shown);
  RunOnDialogThread([&] { ::SetWindowTextW(static_cast<HWND>(Window()), wide.c_str()); });
}

int Win32DialogView::MessageBox(const std::string& text, const std::string& caption,
                                unsigned type) {
  const std::wstring wideText = Widen(text);
  const std::wstring wideCaption = Widen(caption);
  // Stands if the call never runs because the window is gone; the caller then gets kAnswerCancel.
  int answer = IDCANCEL;
  RunOnDialogThread([&] {
    answer = MessageBoxW(static_cast<HWND>(Window()), wideText.c_str(), wideCaption.c_str(), type);
  });
  return answer == IDOK ? kAnswerOk : kAnswerCancel;
}

int Win32DialogView::AskUseCatalogImage(const std::string& text, const std::string& caption) {
  const std::wstring wideText = Widen(text);
  const std::wstring wideCaption = Widen(caption);
  int answer = IDNO;
  RunOnDialogThread([&] {
    answer = MessageBoxW(static_cast<HWND>(Window()), wideText.c_str(), wideCaption.c_str(),
                         MB_YESNO | MB_ICONQUESTION);
  });
  return answer == IDYES ? kAnswerOk : kAnswerCancel;
}

void Win32DialogView::KeepWindowAlive() {
  // The bar repaints; clicks and device changes wait for the download.
  MSG message;
  // PeekMessageW does not take a WM_PAINT off the queue while there is something to paint, even
  // with PM_REMOVE. The loop ends once dispatching has painted what was due.
  while (PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
    DispatchMessageW(&message);
  }
}

std::optional<std::string> Win32DialogView::ChooseImageFile(const std::string& initialDirectory,
                                                            const std::string& filter) {
  if (m_chosenFile) return m_chosenFile;
  const std::wstring wideFilter = Win32FileFilter(filter);
  const std::wstring folder = Widen(initialDirectory);
  std::optional<std::string> chosen;
  RunOnDialogThread([&] {
    // Filled with NULs because the chooser reads this buffer too: text in it would be taken as the
    // file name to start with.
    std::wstring path(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = static_cast<HWND>(Window());
    dialog.lpstrFilter = wideFilter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(path.size());
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrDefExt = L"dat";
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    // GetOpenFileNameW returns zero on cancel as well as on an error; both leave chosen empty.
    if (GetOpenFileNameW(&dialog)) chosen = Narrow(path.c_str(), wcslen(path.c_str()));
  });
  return chosen;
}

void Win32DialogView::BeginWaitCursor() {
  RunOnDialogThread([this] {
    // Counts nested waits: after two begins and one end it is 1, and the arrow returns only with
    // the second end.
    ++m_waitCursors;
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  });
}

void Win32DialogView::EndWaitCursor() {
  RunOnDialogThread([this] {
    if (m_waitCursors > 0) --m_waitCursors;
    if (m_waitCursors == 0) SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  });
}

bool Win32DialogView::ApplyWaitCursor() const {
  if (m_waitCursors == 0) return false;
  // Windows sends WM_SETCURSOR as the mouse moves and by default puts the window's own cursor
  // back, so the wait cursor has to be set again each time.
  SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  return true;
}

void Win32DialogView::Announce(const std::string& text) {
  const std::wstring wide = Widen(text);
  RunOnDialogThread([&] {
    HWND region = ::GetDlgItem(static_cast<HWND>(Window()), IDC_ANNOUNCE);
    if (region != nullptr) AnnounceToScreenReader(region, wide);
  });
}
