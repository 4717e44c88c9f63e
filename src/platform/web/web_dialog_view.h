// DialogView in a page: the controls are elements of index.html, drawn
// by the page's script (korvexView); message boxes are modal <dialog>s and
// the file chooser is a file input. The core waits for the user's answer
// by suspending (see host_system.cpp).
#pragma once

#include "app/dialog_view.h"

class WebControl : public ProgressControl {
 public:
  explicit WebControl(int id) : m_id(id) {}
  void EnableWindow(bool enable) override;
  void ShowWindow(bool show) override;
  void SetWindowText(const std::string& text) override;
  void SetRange(int lower, int upper) override;
  void SetPos(int position) override;

 private:
  int m_id;
};

class WebDialogView : public DialogView {
 public:
  DialogControl* GetDlgItem(int id) override;
  ProgressControl* GetProgressBar() override { return &m_progress; }
  void SetWindowText(const std::string& title) override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
  std::optional<std::string> ChooseImageFile(const std::string& initialDirectory,
                                             const std::string& filter) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void Announce(const std::string& text) override;
  int AskUseCatalogImage(const std::string& text, const std::string& caption) override;

  // The site's trusted keys (keys/) put in place for the core, once the
  // page has fetched them; before any image is checked.
  void PutSiteKeys();

  // The accessible name of control id (aria-label).
  void SetAccessibleName(int id, const std::string& name);

 private:
  WebControl m_button{IDC_USB_UPDATE};
  WebControl m_progress{IDC_PROGRESS};
  WebControl m_success{IDC_SUCCESS_LABEL};
  WebControl m_hint{IDC_HINT};
};
