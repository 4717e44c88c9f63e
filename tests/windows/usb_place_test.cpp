// The USB place of a HID node, read from device trees that Wine cannot
// show (its HID bus has no USB nodes above the HID ones): each tree is a
// table of nodes as Windows lays them out.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/windows/usb_place.h"

// After the core's headers, whose names the macros would spoil.
#include <windows.h>
// After windows.h, which it needs.
#include <setupapi.h>

namespace {

// Every field has a default, so a table entry may stop early: {0, kDevice} is a node with no
// parent, no location path and no location information.
struct FakeNode {
  unsigned long parent = 0;  // 0: none, or the system will not tell
  std::wstring id{};
  std::wstring locationPath{};
  std::wstring locationInformation{};
};

// Answers the climb from a map instead of the system. A node number that is not in the map reads
// as one without a parent and with empty strings.
class TableTree : public DeviceTree {
 public:
  explicit TableTree(std::map<unsigned long, FakeNode> nodes) : m_nodes(std::move(nodes)) {}

  bool Parent(unsigned long node, unsigned long* parent) override {
    // Counted before the lookup, so that calls that fail count too.
    ++asked;
    const auto it = m_nodes.find(node);
    // On failure *parent keeps its old value; the caller has to go by the return value.
    if (it == m_nodes.end() || it->second.parent == 0) return false;
    *parent = it->second.parent;
    return true;
  }
  std::wstring InstanceId(unsigned long node) override { return Get(node).id; }
  std::wstring LocationPath(unsigned long node) override { return Get(node).locationPath; }
  std::wstring LocationInformation(unsigned long node) override {
    return Get(node).locationInformation;
  }

  int asked = 0;

 private:
  FakeNode Get(unsigned long node) const {
    // Looked up with find, since operator[] would add the missing node and could not be used in a
    // const method.
    const auto it = m_nodes.find(node);
    return it == m_nodes.end() ? FakeNode{} : it->second;
  }
  std::map<unsigned long, FakeNode> m_nodes;
};

constexpr wchar_t kHid[] = L"HID\\VID_2DC8&PID_3025&MI_00\\8&1A2B3C&0&0000";
constexpr wchar_t kDevice[] = L"USB\\VID_2DC8&PID_3025\\KX0042";
constexpr wchar_t kPath[] = L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)";
constexpr wchar_t kInfo[] = L"Port_#0002.Hub_#0003";

// The expected pair is port first, then serial; an empty string means that none is to be found.
struct PlaceCase {
  const char* name;
  std::map<unsigned long, FakeNode> tree;
  UsbPlace expected;
};

// Node 1 is the HID node in every tree.
TEST(UsbPlace, FoundFromTheUsbDeviceAboveTheHidNode) {
  // In the composite case the climb goes from 1 to 2, passes it by because its ID has an MI_ part,
  // and takes both port and serial from 3. A made-up serial such as 5&2F3B1F0A&0&2 is dropped
  // while the port stays. In the Bluetooth case node 4 has a usable location, yet the result must
  // be empty, because the nodes between are not USB ones.
  const PlaceCase cases[] = {
      {"the USB device right above",
       {{1, {2, kHid}}, {2, {3, kDevice, kPath, kInfo}}, {3, {0, L"USB\\ROOT_HUB30\\4&1&0&0"}}},
       {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)", "KX0042"}},
      {"above an interface of a composite device",
       {{1, {2, kHid}},
        {2,
         {3, L"USB\\VID_2DC8&PID_3025&MI_00\\7&2F3B&0&0000", L"PCIROOT(0)#USB(2)#USBMI(0)", L"x"}},
        {3, {4, kDevice, kPath, kInfo}}},
       {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)", "KX0042"}},
      {"no location paths: the port and hub numbers",
       {{1, {2, kHid}}, {2, {0, kDevice, L"", kInfo}}},
       {"Port_#0002.Hub_#0003", "KX0042"}},
      {"no location at all", {{1, {2, kHid}}, {2, {0, kDevice}}}, {"", "KX0042"}},
      {"a serial the system made up",
       {{1, {2, kHid}}, {2, {0, L"USB\\VID_2DC8&PID_3025\\5&2F3B1F0A&0&2", kPath}}},
       {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)", ""}},
      {"lower case, as some tools write it",
       {{1, {2, kHid}}, {2, {0, L"usb\\vid_2dc8&pid_3025\\kx7", kPath}}},
       {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)", "kx7"}},
      {"no parent (Wine's HID bus)", {{1, {0, kHid}}}, {"", ""}},
      {"a parent without an ID", {{1, {2, kHid}}, {2, {0, L"", kPath}}}, {"", ""}},
      {"a virtual bus",
       {{1, {2, kHid}}, {2, {0, L"WINEBUS\\VID_2DC8&PID_3025\\0&KX0&0&0", kPath}}},
       {"", ""}},
      {"Bluetooth: not the place of the USB radio above",
       {{1, {2, kHid}},
        {2, {3, L"BTHENUM\\{00001124-0000-1000-8000-00805F9B34FB}_VID&00022DC8_PID&3025\\9&1"}},
        {3, {4, L"BTH\\MS_BTHBRB\\8&2"}},
        {4, {0, L"USB\\VID_8087&PID_0A2B\\5&3&0&14", kPath, kInfo}}},
       {"", ""}},
      {"a hub's root is no device",
       {{1, {2, kHid}}, {2, {0, L"USB\\ROOT_HUB30\\4&1&0&0", kPath}}},
       {"", ""}},
  };
  for (const PlaceCase& c : cases) {
    // Names the tree in the failure message, as the checks below are the same for each case.
    SCOPED_TRACE(c.name);
    TableTree tree(c.tree);
    const UsbPlace place = FindUsbPlace(tree, 1);
    EXPECT_EQ(place.port, c.expected.port);
    EXPECT_EQ(place.serial, c.expected.serial);
  }
}

// Nodes 2 and 3 are each other's parent, and both are interfaces, so no node on the way 1, 2, 3, 2
// and so on is a whole device that would end the climb.
TEST(UsbPlace, ALoopInTheTreeEndsTheClimb) {
  TableTree tree({{1, {2, kHid}},
                  {2, {3, L"USB\\VID_2DC8&PID_3025&MI_00\\7&1"}},
                  {3, {2, L"USB\\VID_2DC8&PID_3025&MI_01\\7&2"}}});
  const UsbPlace place = FindUsbPlace(tree, 1);
  EXPECT_EQ(place.port, "");
  // Counts calls of Parent. The limit on the climb must be a small one: eight steps at most, not
  // merely some end.
  EXPECT_LE(tree.asked, 8);
}

TEST(UsbPlace, FirstStringOfAMultiString) {
  struct Case {
    std::vector<wchar_t> data;
    size_t chars;
    std::wstring first;
  };
  // The length counts characters and is a bound of its own: with 2 of the 3 characters in "abc"
  // the result is "ab", and with length 0 the x is not read at all.
  const Case cases[] = {
      {{L'a', L'b', 0, L'c', 0, 0}, 6, L"ab"},
      {{L'a', L'b', 0}, 3, L"ab"},
      {{L'a', L'b', L'c'}, 2, L"ab"},  // not terminated within the length
      {{0, L'c', 0, 0}, 4, L""},
      {{L'x'}, 0, L""},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstOfMultiString(c.data.data(), c.chars), c.first);
  // A null pointer gives the empty string even when the length claims four characters.
  EXPECT_EQ(FirstOfMultiString(nullptr, 4), L"");
}

TEST(UsbPlace, SerialOnlyFromAWholeDevicesOwnId) {
  struct Case {
    const wchar_t* id;
    bool device;
    const char* serial;
  };
  // The two answers are separate: 6&1A2B&0&3 belongs to a whole device but holds an ampersand, so
  // the serial is empty, and the same goes for a last part with another backslash in it. USBSTOR
  // shows that the prefix has to be USB with its backslash, not just the three letters.
  const Case cases[] = {
      {L"USB\\VID_2DC8&PID_3025\\KX0042", true, "KX0042"},
      {L"USB\\VID_2DC8&PID_3025\\6&1A2B&0&3", true, ""},
      {L"USB\\VID_2DC8&PID_3025&MI_00\\7&2F3B&0&0000", false, ""},
      {L"USB\\VID_2DC8&PID_3025\\", false, ""},
      {L"USB\\VID_2DC8&PID_3025", false, ""},
      {L"USB\\ROOT_HUB30\\4&1&0&0", false, ""},
      {L"HID\\VID_2DC8&PID_3025\\KX0042", false, ""},
      {L"USBSTOR\\DISK&VEN_X\\0001", false, ""},
      {L"USB\\VID_2DC8&PID_3025\\KX\\0042", true, ""},
      {L"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUsbDeviceId(c.id), c.device) << c.id;
    EXPECT_EQ(SerialFromUsbDeviceId(c.id), c.serial) << c.id;
  }
}

// The system's own tree, on whatever HID nodes are present (Wine has two of its own): the IDs it
// reads are the ones SetupDi gives, and nodes without a location read as none.
TEST(UsbPlace, TheSystemTreeReadsTheNodesThatArePresent) {
  // The HID interface class (HidD_GetHidGuid).
  static const GUID kHidInterface = {
      0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
  // DIGCF_DEVICEINTERFACE makes the call read the GUID as an interface class; without it the GUID
  // would be taken for a setup class and match nothing here.
  HDEVINFO set =
      SetupDiGetClassDevsW(&kHidInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  DeviceTree& tree = SystemDeviceTree();
  SP_DEVINFO_DATA device{};
  // SetupDi refuses the structure unless its size is set. The loop would then end at once, and the
  // test would be skipped instead of run.
  device.cbSize = sizeof device;
  int seen = 0;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    wchar_t id[512] = {};
    // A node whose ID cannot be read leaves nothing to compare with, so it is not counted as seen
    // either.
    if (!SetupDiGetDeviceInstanceIdW(set, &device, id, 512, nullptr)) continue;
    ++seen;
    // DevInst is the node number that the tree's methods take, so both sides speak of the same
    // node.
    EXPECT_EQ(tree.InstanceId(device.DevInst), id);
    // For the log: Wine's HID nodes have neither.
    std::printf("%ls: location path \"%ls\", location information \"%ls\"\n", id,
                tree.LocationPath(device.DevInst).c_str(),
                tree.LocationInformation(device.DevInst).c_str());
    unsigned long parent = 0;
    // Having no parent is allowed; a parent that is reported must be a real node, which shows in
    // its having an ID.
    if (tree.Parent(device.DevInst, &parent)) {
      EXPECT_FALSE(tree.InstanceId(parent).empty()) << id;
    }
    FindUsbPlace(tree, device.DevInst);  // whatever it finds, it ends
  }
  // The EXPECT checks in the loop do not leave the test when they fail, so the set is released in
  // that case too.
  SetupDiDestroyDeviceInfoList(set);
  EXPECT_EQ(tree.InstanceId(0xFFFFFFF0ul), L"") << "no such node";
  // Skipping comes last, so that the check on a missing node runs even where no HID node is
  // present.
  if (seen == 0) GTEST_SKIP() << "no HID class node is present here";
}

}  // namespace
