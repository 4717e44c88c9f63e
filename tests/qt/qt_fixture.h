// A Qt dialog session on emulated controllers, with the protocol's waits
// shortened and the user's language chosen by the test.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/qt/qt_dialog_session.h"
#include "sim/sim_backend.h"

class QtDialogFixture : public ::testing::Test {
 protected:
  QtDialogFixture();
  ~QtDialogFixture() override;

  // Sets LANG (and clears what would override it) for OnInitDialog.
  void SetLanguage(const std::string& lang);

  // Processes GUI events until done() holds; false when it never did.
  // The bound only keeps a broken build from hanging the suite.
  bool ProcessEventsUntil(const std::function<bool()>& done, int boundMs = 20000);
  bool WaitIdle();
  std::string TempPath(const std::string& name) const { return m_tempDir + "/" + name; }

  SimHidBackend backend;
  std::unique_ptr<QtDialogSession> session;

 private:
  std::string m_tempDir;
  std::map<std::string, std::optional<std::string>> m_savedEnv;
};
