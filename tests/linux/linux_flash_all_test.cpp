// flash --all and --device against several emulated hidraw controllers:
// the parent and every child it starts see the same emulated system.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "image_builder.h"

#include "device/device_state.h"
#include "support/child_process.h"
#include "umockdev_controller.h"
#include "update/exit_codes.h"

namespace {

// Sections 1 and 2 of the sample image where a two-number controller keeps them.
bool HoldsTheImage(const EmulatedController& controller) {
  // Looks at the emulator's flash itself, so the tests do not depend on what the program says it
  // wrote.
  return FlashHoldsImage(controller, KORVEX_SAMPLE_IMAGE);
}

// A controller with firmware of its own: version and flash contents differ
// by seed, so that no two start alike.
struct Model {
  uint16_t product;
  uint8_t minor;
  uint32_t seed;
};

// The same model always gives the same version and flash contents, so a test can build a
// controller a second time and compare the two runs.
std::shared_ptr<EmulatedController> MakeController(const Model& model) {
  ControllerConfig config;
  config.productId = model.product;
  config.major = 1;
  config.minor = model.minor;
  auto controller = std::make_shared<EmulatedController>(config);
  std::vector<uint8_t> firmware(192 * 1024);
  // A xorshift generator whose low byte is the next firmware byte. The seed must not be zero,
  // because zero only ever yields zero and the flash would be blank.
  uint32_t x = model.seed;
  for (uint8_t& byte : firmware) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<uint8_t>(x);
  }
  // The 192 KiB fill addresses 0 to 0x2FFFF; flash from 0x30000 up stays as the emulator made it.
  controller->LoadFlash(0, firmware);
  return controller;
}

// Tests pick from this by index: the first two are V1.9 and V1.7 of the same product, the third is
// the product without a version report.
const Model kModels[] = {{kProductReportsVersion, 9, 0x1111},
                         {kProductReportsVersion, 7, 0x2222},
                         {kProductNoVersionReport, 0, 0x3333}};

// Runs the built program as a child and waits for it. The arguments are taken by value so that the
// program's path can be put in front; LANG=C asks for the English texts that the tests search for.
ChildResult Cli(std::vector<std::string> args) {
  args.insert(args.begin(), KORVEX_CLI_PATH);
  return RunChild(args, {}, {"LANG=C"});
}

// What a plain single update sends to a controller like this one, after
// the identification that info does (the batch identifies every
// controller before it asks).
std::vector<Report> IdentifiedOrdinaryStream(const Model& model) {
  // A bed of its own with one fresh controller: the plain flash has a single candidate, and the
  // node records the reports of both runs, info first and then flash, as one stream.
  HidrawTestbed bed;
  auto controller = MakeController(model);
  EmulatedHidraw& node = AddController(bed, controller);
  const ChildResult info = Cli({"info"});
  EXPECT_EQ(info.exitCode, kExitOk) << info.out << info.err;
  const ChildResult r = Cli({"--yes", "flash", KORVEX_SAMPLE_IMAGE});
  EXPECT_EQ(r.exitCode, kExitOk) << r.out << r.err;
  return node.Writes();
}

// Two controllers that report one serial number cannot be told apart:
// neither is written; the others are updated.
TEST(LinuxFlashAll, TwoControllersWithOneSerialAreBothRefused) {
  HidrawTestbed bed;
  auto twin1 = MakeController(kModels[0]);
  auto twin2 = MakeController(kModels[1]);
  auto other = MakeController(kModels[0]);
  // The twins differ in port, version and flash contents; only the serial KX7 links them. The
  // third controller is the same model as the first twin, so its serial alone saves it from
  // refusal.
  EmulatedHidraw& node1 = AddController(bed, twin1, {"5-1", "KX7"});
  EmulatedHidraw& node2 = AddController(bed, twin2, {"5-2", "KX7"});
  AddController(bed, other, {"5-3", "KX8"});
  const ChildResult r = Cli({"--yes", "flash", "--all", KORVEX_SAMPLE_IMAGE});
  // One refusal decides the exit code, even though another controller was updated.
  EXPECT_EQ(r.exitCode, kExitImageRefused) << r.out << r.err;
  for (const EmulatedHidraw* node : {&node1, &node2}) {
    EXPECT_NE(r.err.find(node->DevNode() + ": refused: duplicate identity"), std::string::npos)
        << r.err;
  }
  EXPECT_FALSE(HoldsTheImage(*twin1));
  EXPECT_FALSE(HoldsTheImage(*twin2));
  EXPECT_TRUE(HoldsTheImage(*other)) << r.out << r.err;
}

// Flashes all the models in one batch and keeps what each node was sent, then replays each model
// alone and demands the same reports in the same order. Batch updating may therefore add, drop or
// reorder nothing for any controller.
TEST(LinuxFlashAll, UpdatesEveryControllerWithTheOrdinaryStreamAfterIdentifying) {
  std::vector<std::vector<Report>> writes;
  std::vector<std::shared_ptr<EmulatedController>> controllers;
  {
    // The bed lives only in this block, so the batch's controllers are gone before the single runs
    // below set up theirs. The controllers are shared and outlive it, but the nodes belong to the
    // bed, so their writes are copied out before it ends.
    HidrawTestbed bed;
    std::vector<EmulatedHidraw*> nodes;
    for (const Model& model : kModels) {
      controllers.push_back(MakeController(model));
      nodes.push_back(&AddController(bed, controllers.back()));
    }
    const ChildResult r = Cli({"--yes", "flash", "--all", KORVEX_SAMPLE_IMAGE});
    ASSERT_EQ(r.exitCode, kExitOk) << r.out << r.err;
    for (EmulatedHidraw* node : nodes) {
      EXPECT_NE(r.out.find(node->DevNode() + " "), std::string::npos) << "in the summary\n"
                                                                      << r.out;
      writes.push_back(node->Writes());
    }
  }
  for (size_t i = 0; i < controllers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(HoldsTheImage(*controllers[i]));
    EXPECT_TRUE(controllers[i]->Finished());
    // Compared as a plain truth value, so a mismatch does not print two whole streams; the trace
    // gives the index of the model.
    EXPECT_TRUE(writes[i] == IdentifiedOrdinaryStream(kModels[i]));
  }
}

// One controller pulled out mid-update and another plugged in at once into
// its port, where it gets the same node: that update fails, the others are
// written, and the newcomer hears nothing of the update.
TEST(LinuxFlashAll, OneControllerPulledOutLeavesTheOthersUpdatedAndItsSuccessorAlone) {
  HidrawTestbed bed;
  std::vector<std::shared_ptr<EmulatedController>> controllers;
  std::vector<EmulatedHidraw*> nodes;
  for (const Model& model : kModels) {
    controllers.push_back(MakeController(model));
    // The size is already 2 when the second model has been added, so this is index 1, the V1.7
    // controller.
    if (controllers.size() == 2) controllers.back()->UnplugAfterRequest(300);
    nodes.push_back(&AddController(bed, controllers.back()));
  }
  auto successor = MakeController({kProductNoVersionReport, 0, 0x4444});
  // Cli blocks until the child has ended, so the swap has to run on a thread beside it, waiting
  // for the node to go before it adds the successor.
  std::thread swap([&] {
    if (nodes[1]->WaitForUnplug(60000)) AddController(bed, successor, {"1-2", "N1", 1});
  });
  const ChildResult r = Cli({"--yes", "flash", "--all", KORVEX_SAMPLE_IMAGE});
  // The thread uses the bed, the nodes and the successor by reference, so it must have ended
  // before they are examined or destroyed.
  swap.join();
  // Two successes do not hide the one failure: the batch's exit code reports it.
  EXPECT_EQ(r.exitCode, kExitUpdateFailed) << r.out << r.err;
  EXPECT_TRUE(HoldsTheImage(*controllers[0]));
  EXPECT_TRUE(HoldsTheImage(*controllers[2]));
  EXPECT_FALSE(controllers[1]->Finished());
  for (const ControllerRequest& q : successor->Requests()) {
    // These two only ask the controller about itself and may reach any newly found one; another
    // command would mean that the update went on into the wrong controller.
    EXPECT_TRUE(q.command == CMD_GET_VERSION || q.command == kRequeryCommand)
        << "the newcomer was sent command 0x" << std::hex << q.command;
  }

  // The summary's row for each controller tells its end.
  auto row = [&](const std::string& path) {
    // The search starts at the table's heading, so progress lines that name the same path earlier
    // are passed over. The space after the path keeps /dev/hidraw1 from matching /dev/hidraw10.
    // Without a heading or a match the row is empty, and the checks on it fail.
    const size_t table = r.out.find("DEVICE");
    const size_t at = r.out.find(path + " ", table);
    return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find('\n', at) - at);
  };
  EXPECT_NE(row(nodes[0]->DevNode()).find("Updated successful!"), std::string::npos) << r.out;
  EXPECT_NE(row(nodes[2]->DevNode()).find("Updated successful!"), std::string::npos) << r.out;
  const std::string failed = row(nodes[1]->DevNode());
  EXPECT_NE(failed.find("Updated failed!"), std::string::npos) << r.out;
  EXPECT_NE((r.out + r.err).find("The controller was unplugged."), std::string::npos)
      << r.out << r.err;
}

// Two controllers are connected and --all is not given, so the path alone decides which one is
// listed and flashed.
TEST(LinuxFlashAll, DeviceOptionPicksOneControllerAndHidesTheOthers) {
  HidrawTestbed bed;
  auto first = MakeController(kModels[0]);
  auto second = MakeController(kModels[1]);
  EmulatedHidraw& firstNode = AddController(bed, first);
  EmulatedHidraw& secondNode = AddController(bed, second);

  const ChildResult list = Cli({"--device", secondNode.DevNode(), "--json", "list"});
  EXPECT_EQ(list.exitCode, kExitOk) << list.err;
  EXPECT_EQ(list.out.find(firstNode.DevNode()), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\"path\":\"" + secondNode.DevNode() + "\""), std::string::npos);
  EXPECT_NE(list.out.find("\"vendor\":\"2dc8\",\"product_id\":\"3025\""), std::string::npos);

  const ChildResult r =
      Cli({"--device", secondNode.DevNode(), "--yes", "flash", KORVEX_SAMPLE_IMAGE});
  EXPECT_EQ(r.exitCode, kExitOk) << r.out << r.err;
  EXPECT_TRUE(HoldsTheImage(*second));
  EXPECT_TRUE(firstNode.Writes().empty());
  // Stronger than no writes: neither the list nor the flash run may even open the other node.
  EXPECT_EQ(firstNode.OpenCount(), 0);

  // A path that matches nothing ends as no controller, although two others are connected; the
  // program must not fall back to one of them.
  const ChildResult absent =
      Cli({"--device", "/dev/hidraw9", "--yes", "flash", KORVEX_SAMPLE_IMAGE});
  EXPECT_EQ(absent.exitCode, kExitNoController) << absent.out << absent.err;
}

TEST(LinuxFlashAll, RefusedImageReachesNoController) {
  HidrawTestbed bed;
  std::vector<EmulatedHidraw*> nodes;
  for (const Model& model : kModels) nodes.push_back(&AddController(bed, MakeController(model)));
  // The sample cut short inside section 1.
  const std::string cut = ::testing::TempDir() + "korvex-cut-" + std::to_string(getpid()) + ".dat";
  std::filesystem::copy_file(KORVEX_SAMPLE_IMAGE, cut,
                             std::filesystem::copy_options::overwrite_existing);
  // The full sample is copied first and then shortened, which leaves the sample itself untouched.
  std::filesystem::resize_file(cut, 5000);
  const ChildResult r = Cli({"--yes", "flash", "--all", cut});
  EXPECT_EQ(r.exitCode, kExitImageRefused) << r.out << r.err;
  EXPECT_NE(r.err.find("Nothing was written"), std::string::npos) << r.err;
  for (EmulatedHidraw* node : nodes) {
    EXPECT_TRUE(node->Writes().empty());
    // The image has to be judged before any node is opened, not merely before the first write.
    EXPECT_EQ(node->OpenCount(), 0);
  }
}

// The empty bed still matters: the child looks at the emulated system, so a controller plugged
// into the real machine is not found.
TEST(LinuxFlashAll, NoControllerConnected) {
  HidrawTestbed bed;
  const ChildResult r = Cli({"--yes", "flash", "--all", KORVEX_SAMPLE_IMAGE});
  EXPECT_EQ(r.exitCode, kExitNoController) << r.out << r.err;
  EXPECT_NE(r.err.find("No supported controller"), std::string::npos) << r.err;
}

// Controllers that report a one-number version take section 3: the one
// question names each version and how many controllers get it, and every
// controller gets what was named for it.
class LinuxFlashAllLayouts : public ::testing::Test {
 protected:
  static SectionSpec Section(uint16_t version, uint32_t addr, uint32_t size, uint32_t seed) {
    return PatternSection(version, addr, size, seed);
  }
  // Reports the single number 5 and gets no firmware loaded, so its flash is 0xFF throughout and
  // any byte written to it shows.
  static std::shared_ptr<EmulatedController> OneNumberController() {
    ControllerConfig config;
    config.singleNumberForm = true;
    config.single = 5;
    return std::make_shared<EmulatedController>(config);
  }
  // The process id keeps test processes running side by side apart; within one process a later
  // image replaces the earlier one.
  std::string WriteImage(const std::vector<uint8_t>& bytes) {
    const std::string path =
        ::testing::TempDir() + "korvex-layouts-" + std::to_string(getpid()) + ".dat";
    WriteFileBytes(path, bytes);
    return path;
  }
  // Returns the n bytes from address on; address + n must not pass the end of the flash. The local
  // copy gives both iterators the same vector.
  static std::vector<uint8_t> FlashAt(const EmulatedController& c, uint32_t address, size_t n) {
    const std::vector<uint8_t> flash = c.Flash();
    return {flash.begin() + address, flash.begin() + address + static_cast<long>(n)};
  }
  // Sections 1 and 2 together make V1.6 for a two-number controller, section 3 alone makes V7 for
  // a one-number one. Their ranges do not overlap and their seeds differ, so data in the wrong
  // place is noticed.
  const SectionSpec m_one = Section(1, 0, 8192, 1), m_two = Section(6, 0x40000, 4096, 2),
                    m_three = Section(7, 0x20000, 4096, 3);
};

TEST_F(LinuxFlashAllLayouts, EachVersionIsNamedAndWrittenWhereItWasConfirmed) {
  HidrawTestbed bed;
  auto first = MakeController(kModels[0]);
  auto single = OneNumberController();
  auto second = MakeController(kModels[1]);
  AddController(bed, first);
  AddController(bed, single);
  AddController(bed, second);
  const std::string image = WriteImage(BuildImage({m_one, m_two, m_three}));

  const ChildResult r = Cli({"--yes", "flash", "--all", image});
  EXPECT_EQ(r.exitCode, kExitOk) << r.out << r.err;
  // The V1.9 and V1.7 controllers share sections 1 and 2 and are counted together; the one-number
  // controller, added between them, is counted apart.
  EXPECT_NE(r.out.find("firmware V1.6 for 2 controllers, firmware V7 for 1 controller"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(FlashAt(*single, 0x20000, m_three.data.size()), m_three.data);
  // Section 1 would start at address 0, so its first 16 bytes are enough to show that it was not
  // sent here.
  EXPECT_EQ(FlashAt(*single, 0, 16), std::vector<uint8_t>(16, 0xFF)) << "no section 1 there";
  for (const auto& c : {first, second}) {
    // Address 0 held the seeded firmware before, so a match here means that section 1 really
    // replaced it.
    EXPECT_EQ(FlashAt(*c, 0, m_one.data.size()), m_one.data);
    EXPECT_EQ(FlashAt(*c, 0x40000, m_two.data.size()), m_two.data);
  }
}

TEST_F(LinuxFlashAllLayouts, ControllerTheImageDoesNotFitIsRefusedAndTheOthersGoOn) {
  HidrawTestbed bed;
  auto first = MakeController(kModels[0]);
  auto single = OneNumberController();
  AddController(bed, first);
  EmulatedHidraw& singleNode = AddController(bed, single);
  const std::string image = WriteImage(BuildImage({m_one, m_two}));  // no section 3

  const ChildResult r = Cli({"--yes", "flash", "--all", image});
  // As with the twins, a single refusal sets the exit code while the first controller is still
  // written.
  EXPECT_EQ(r.exitCode, kExitImageRefused) << r.out << r.err;
  EXPECT_NE(r.err.find(singleNode.DevNode() + ": refused: "), std::string::npos) << r.err;
  // The refused controller is left out of the count that the question names: one, not two.
  EXPECT_NE(r.out.find("firmware V1.6 for 1 controller"), std::string::npos) << r.out;
  EXPECT_EQ(FlashAt(*first, 0, m_one.data.size()), m_one.data);
  EXPECT_FALSE(single->Finished());
  // The whole flash is compared, not just the sections' places, because this controller started
  // blank.
  EXPECT_EQ(single->Flash(), std::vector<uint8_t>(single->Flash().size(), 0xFF))
      << "nothing written to the refused controller";
}

}  // namespace
