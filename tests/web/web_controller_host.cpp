// korvex-web-controller: emulated controllers behind emulated hidraw nodes
// for the browser tests. Run under umockdev-wrapper as
//   korvex-web-controller PROGRAM ARGS...
// it makes the test bed, then runs PROGRAM (the browser test, which starts
// Chromium inside the bed) with a command channel: PROGRAM writes one
// command a line to its fd 3 and reads one answer a line from its fd 4.
//   plug 3025|3025-single|600d   plug in a fresh controller
//   unplug-after K               the controller leaves on its K-th request
//   unplug-at set-info|finish    it leaves on its first such request
//   unplug                       pull it out now
//   wait-unplugged               until a pull-out asked for above is done
//   writes PATH                  every output report so far, hex, one a line
//   flash-matches IMAGE          whether the flash holds IMAGE's sections
//   cli-flash IMAGE LOG WRITES   the desktop program's update of a fresh
//                                controller: its log to LOG, reports to WRITES
//   done STATUS                  the program's result, which becomes ours
// The answer is "ok", "ok ..." or "error ...". Without "done", PROGRAM's
// exit status is ours.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "sim/sim_presets.h"
#include "umockdev_controller.h"

extern char** environ;

namespace {

// The sample image's two sections where the controller keeps them.
std::string FlashMatches(const EmulatedController& controller, const std::string& imagePath) {
  std::string why;
  if (!FlashHoldsImage(controller, imagePath, true, &why)) return "ok no: " + why;
  return controller.Finished() ? "ok yes" : "ok no: not finished";
}

bool WriteReports(const std::vector<Report>& reports, const std::string& path) {
  std::ofstream out(path);
  for (const Report& report : reports) {
    for (uint8_t byte : report) {
      static const char* digits = "0123456789abcdef";
      out << digits[byte >> 4] << digits[byte & 15];
    }
    out << '\n';
  }
  return static_cast<bool>(out);
}

std::shared_ptr<EmulatedController> MakeController(const std::string& kind) {
  if (kind == "600d") return MakeSimulatedController(kProductNoVersionReport);
  auto controller = MakeSimulatedController(kProductReportsVersion);
  if (kind == "3025-single") {
    ControllerConfig config = controller->Config();
    config.singleNumberForm = true;
    config.single = 0x12;
    auto single = std::make_shared<EmulatedController>(config);
    single->LoadFlash(0, controller->Flash());
    return single;
  }
  return kind == "3025" ? controller : nullptr;
}

int RunAndWait(std::vector<std::string> argv, posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0) return 127;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Host {
 public:
  std::string Handle(const std::string& line) {
    std::istringstream in(line);
    std::string command, a, b, c;
    in >> command >> a >> b >> c;
    if (command == "plug") {
      Release();
      m_controller = MakeController(a);
      if (!m_controller) return "error unknown controller " + a;
      m_node = &AddController(m_bed, m_controller);
      return "ok " + m_node->DevNode();
    }
    if (!m_controller && command != "cli-flash") return "error no controller plugged in";
    if (command == "unplug-after") {
      m_controller->UnplugAfterRequest(static_cast<uint32_t>(std::stoul(a)));
      return "ok";
    }
    if (command == "unplug-at") {
      if (a != "set-info" && a != "finish") return "error unknown command " + a;
      m_controller->UnplugAtCommand(a == "set-info" ? CMD_SET_INFO : CMD_FINISH);
      return "ok";
    }
    if (command == "unplug") {
      m_node->Unplug();
      return "ok";
    }
    if (command == "wait-unplugged")
      return m_node->WaitForUnplug(20000) ? "ok" : "error still there";
    if (command == "writes") return WriteReports(m_node->Writes(), a) ? "ok" : "error writing " + a;
    if (command == "flash-matches") return FlashMatches(*m_controller, a);
    if (command == "cli-flash") return CliFlash(a, b, c);
    return "error unknown command " + command;
  }

  void Release() {
    if (m_node != nullptr) m_bed.Release(*m_node);
    m_node = nullptr;
    m_controller.reset();
  }

 private:
  std::string CliFlash(const std::string& image, const std::string& log,
                       const std::string& writes) {
    Release();
    auto controller = MakeController("3025");
    EmulatedHidraw& node = AddController(m_bed, controller);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int status =
        RunAndWait({KORVEX_CLI_PATH, "--yes", "--log", log, "flash", image}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    const bool written = WriteReports(node.Writes(), writes);
    m_bed.Release(node);
    if (status != 0) return "error the desktop program ended with " + std::to_string(status);
    return written ? "ok" : "error writing " + writes;
  }

  HidrawTestbed m_bed;
  std::shared_ptr<EmulatedController> m_controller;
  EmulatedHidraw* m_node = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: umockdev-wrapper %s PROGRAM ARGS...\n", argv[0]);
    return 2;
  }
  Host host;
  // Above the program's 3 and 4, so that placing one end never replaces
  // another; close-on-exec keeps the originals out of the program.
  int toHost[2], toProgram[2];
  if (pipe2(toHost, O_CLOEXEC) != 0 || pipe2(toProgram, O_CLOEXEC) != 0) return 1;
  for (int* fd : {&toHost[0], &toHost[1], &toProgram[0], &toProgram[1]}) {
    const int high = fcntl(*fd, F_DUPFD_CLOEXEC, 10);
    if (high < 0) return 1;
    close(*fd);
    *fd = high;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toHost[1], 3);
  posix_spawn_file_actions_adddup2(&actions, toProgram[0], 4);
  std::vector<char*> args(argv + 1, argv + argc);
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "%s: cannot run %s\n", argv[0], argv[1]);
    return 127;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(toHost[1]);
  close(toProgram[0]);

  FILE* commands = fdopen(toHost[0], "r");
  FILE* answers = fdopen(toProgram[1], "w");
  char buffer[4096];
  int reported = -1;
  while (commands != nullptr && std::fgets(buffer, sizeof buffer, commands) != nullptr) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("done ", 0) == 0) {
      reported = std::atoi(line.c_str() + 5);
      std::fprintf(answers, "ok\n");
      std::fflush(answers);
      break;
    }
    std::string answer;
    try {
      answer = host.Handle(line);
    } catch (const std::exception& error) {
      answer = std::string("error ") + error.what();
    }
    std::fprintf(answers, "%s\n", answer.c_str());
    std::fflush(answers);
  }
  // A program that has said how it ended gets a while to exit, then is
  // killed: node's exit can hang on a lock of umockdev's preload library
  // that a thread of its own left taken.
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (reported >= 0 && waited == 100) kill(pid, SIGKILL);
    usleep(100 * 1000);
  }
  // The browser is gone before the nodes go: nothing holds them open.
  host.Release();
  if (reported >= 0) return reported;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
