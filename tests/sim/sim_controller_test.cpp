// The emulated controller on its own: what each request does to its flash
// and state, what it answers, and what each fault knob changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/checksum.h"
#include "protocol/frames.h"
#include "sim/emulated_controller.h"

namespace {

// Byte 0 stays zero as the report ID and the payload starts at byte 1, so a 64-byte payload fills
// the 65-byte report exactly. A longer one would run over the array, since the copy has no bound
// of its own.
ControllerResponse Send(EmulatedController& controller, const Payload& payload) {
  uint8_t report[65] = {};
  std::copy(payload.begin(), payload.end(), report + 1);
  return controller.HandleOutputReport(report, sizeof report);
}

// The one reply of a response, or a failed test.
Payload OnlyReply(const ControllerResponse& response) {
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void. The test therefore
  // goes on after a wrong count, and the zeroed payload handed back for an empty response lets
  // callers index fields without touching a missing element.
  EXPECT_EQ(response.replies.size(), 1u);
  return response.replies.empty() ? Payload{} : response.replies.front();
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  // The i >> 3 term keeps the bytes from repeating every 256: 256 places on, i * 7 is back at the
  // same byte but the shift has added 32. Records 60 bytes apart differ by 171 or 172 modulo 256,
  // so one stored at a neighbour's place shows up. The sequence does repeat after 2048 bytes.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 3));
  return bytes;
}

// Carries no data bytes. An erase built with data is refused with kBadChecksum, as a case in the
// table below shows.
Payload EraseFrame(uint32_t address, uint32_t size) {
  return BuildCommandFrameCrc(CMD_ERASE, nullptr, 0, address, size);
}

Payload PlainFrame(uint16_t command) {
  return BuildCommandFrame(command, nullptr, 0, 0, 0);
}

// The frame carries an index and no address, so where the record lands depends on the block opened
// by an earlier write-data request. The record pointer must have kRecordSize readable bytes.
Payload MakeRecord(const uint8_t* record, uint32_t index) {
  return BuildWriteRecordFrame(record, index, Sum8(record, RecordFrame::kRecordSize));
}

// Sends one 4096-byte block the way the host cuts it: a 47-byte opening
// piece, 67 records and a 29-byte closing piece. True when all were done.
bool WriteBlock(EmulatedController& controller, uint32_t address,
                const std::vector<uint8_t>& block) {
  // The pieces add up as 47 + 67 * 60 + 29 = 4096, so the block must hold at least that many
  // bytes. The pointer from data() points into a temporary reply, which lives until the end of the
  // full expression and so outlasts the ReplyMatches call.
  bool done = ReplyMatches(
      OnlyReply(Send(controller, BuildWriteDataFrame(block.data(), 47, address, 4096))).data(),
      CMD_WRITE_DATA);
  for (uint32_t r = 0; r < 67; ++r) {
    // The &= does not short-circuit: after a failed record the rest are still sent, and the result
    // stays false. Record 66, the last, covers bytes 4007 to 4066.
    done &= ReplyMatches(OnlyReply(Send(controller, MakeRecord(&block[47 + 60 * r], r))).data(),
                         CMD_WRITE_RECORD);
  }
  // Goes to its own address, 4067 bytes into the block, and ends the block: a record sent
  // afterwards is answered with kNoOpenBlock.
  done &= ReplyMatches(
      OnlyReply(Send(controller, BuildWriteDataFrame(&block[4067], 29, address + 4067, 4096)))
          .data(),
      CMD_WRITE_DATA);
  return done;
}

uint16_t ReplyStatus(const Payload& reply) {
  return GetU16(&reply[ReplyFrame::kStatus]);
}
uint32_t ReplyAddress(const Payload& reply) {
  return GetU32(&reply[ReplyFrame::kAddress]);
}

// Returns a copy, so it may be given the temporary that Flash() yields. The caller must keep at +
// n within the vector, as nothing here checks it.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t n) {
  return {bytes.begin() + static_cast<ptrdiff_t>(at),
          bytes.begin() + static_cast<ptrdiff_t>(at + n)};
}

// One request, the reply frame it must bring, and what it must have done.
struct CommandCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits.
  std::string name;
  // Runs on the fresh controller before the request under test. Null when erased flash and no open
  // block are what the case needs.
  std::function<void(EmulatedController&)> setup;
  std::function<Payload()> frame;
  // The status, command and address are expected in the reply even when the request is refused:
  // the unknown command 0x55 comes back with its own number and address 0x77. Replies to records
  // carry address 0.
  uint16_t status;
  uint16_t command;
  uint32_t address;
  // Runs after the reply's fields were checked. Null when the reply is all the case has to prove.
  std::function<void(const EmulatedController&, const Payload& reply)> effect;
};

// The edge cases count back from this size to miss by one byte: an erase of 4097 bytes at kFlash -
// 4096 would end at 0x10001, one past the last valid end of 0x10000.
constexpr uint32_t kFlash = 64 * 1024;

// The lambdas capture the byte vectors by value because they run long after this function has
// returned. Capturing by reference would leave them reading destroyed locals.
std::vector<CommandCase> CommandCases() {
  const std::vector<uint8_t> data47 = Pattern(47, 0x10);
  const std::vector<uint8_t> record = Pattern(60, 0x20);
  const std::vector<uint8_t> block = Pattern(4096, 0x30);
  const std::vector<uint32_t> info = {0x10000, 0x0102, 0x8000, 0x0306};
  std::vector<uint8_t> infoBytes(16);
  for (size_t i = 0; i < info.size(); ++i) PutU32(&infoBytes[4 * i], info[i]);
  // Gives a setup step that opens a 4096-byte block by sending its 47-byte first piece. That piece
  // is all zeros and clears its cells, so a case using it can't also use flashUnchanged.
  auto openBlockAt = [](uint32_t address) {
    return [address](EmulatedController& c) {
      const uint8_t piece[47] = {};
      Send(c, BuildWriteDataFrame(piece, 47, address, 4096));
    };
  };
  // Fits only cases that start from erased flash, where every cell reads 0xFF. It would miss a
  // write of 0xFF bytes, so the data sent must contain other values.
  auto flashUnchanged = [](const EmulatedController& c, const Payload&) {
    const std::vector<uint8_t> flash = c.Flash();
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
  };

  return {
      {"EraseClearsExactlyItsRange",
       [](EmulatedController& c) { c.LoadFlash(0x2000, std::vector<uint8_t>(0x1002, 0)); },
       [] { return EraseFrame(0x2001, 0x1000); }, SimStatus::kDone, CMD_ERASE, 0x2001,
       [](const EmulatedController& c, const Payload&) {
         // Zeros were loaded from 0x2000 to 0x3001 and the erase covers 0x2001 to 0x3000. The
         // checks sit on both sides of both ends, so rounding the range to a 4096-byte boundary
         // would fail here.
         const std::vector<uint8_t> flash = c.Flash();
         EXPECT_EQ(flash[0x2000], 0x00);
         EXPECT_EQ(flash[0x2001], 0xFF);
         EXPECT_EQ(flash[0x3000], 0xFF);
         EXPECT_EQ(flash[0x3001], 0x00);
       }},
      {"EraseWithDataIsNotTheCrcForm", nullptr,
       [] {
         // The range, 0 to 4095, lies inside the flash, so the four data bytes are what brings the
         // refusal.
         const uint8_t junk[4] = {1, 2, 3, 4};
         return BuildCommandFrameCrc(CMD_ERASE, junk, 4, 0, 4096);
       },
       SimStatus::kBadChecksum, CMD_ERASE, 0, nullptr},
      {"ErasePastTheEnd", nullptr, [] { return EraseFrame(kFlash - 4096, 4097); },
       SimStatus::kOutOfRange, CMD_ERASE, kFlash - 4096, nullptr},
      {"WriteDataStoresItsBytes", nullptr,
       [data47] { return BuildWriteDataFrame(data47.data(), 47, 0x1000, 0x9999); },
       SimStatus::kDone, CMD_WRITE_DATA, 0x1000,
       [data47](const EmulatedController& c, const Payload&) {
         // The size field of 0x9999 does not decide how much is stored: the 47 bytes fill 0x1000
         // to 0x102E, and 0x102F stays erased.
         EXPECT_EQ(Slice(c.Flash(), 0x1000, 47), data47);
         EXPECT_EQ(c.Flash()[0x1000 + 47], 0xFF);
       }},
      {"WriteDataWithWrongCrcWritesNothing", nullptr,
       [data47] {
         Payload frame = BuildWriteDataFrame(data47.data(), 47, 0x1000, 4096);
         // Changed after the frame was built, so the CRC inside it still belongs to the old data.
         // Byte 5 of the pattern is 0x10 + 35 = 0x33 and becomes 0x73.
         frame[CommandFrame::kData + 5] ^= 0x40;
         return frame;
       },
       SimStatus::kBadChecksum, CMD_WRITE_DATA, 0x1000, flashUnchanged},
      {"WriteDataPastTheEnd", nullptr,
       [data47] { return BuildWriteDataFrame(data47.data(), 47, kFlash - 46, 4096); },
       SimStatus::kOutOfRange, CMD_WRITE_DATA, kFlash - 46, flashUnchanged},
      {"RecordLandsAfterTheOpeningPiece", openBlockAt(0x3000),
       [record] { return MakeRecord(record.data(), 2); }, SimStatus::kDone, CMD_WRITE_RECORD, 0,
       [record](const EmulatedController& c, const Payload&) {
         // Record 2 starts after the opening piece and two records, at 0x3000 + 47 + 120 = 0x30A7.
         // Records 0 and 1 were not sent, so the byte before it is still erased, and a record
         // needs no predecessor to be accepted.
         EXPECT_EQ(Slice(c.Flash(), 0x3000 + 47 + 120, 60), record);
         EXPECT_EQ(c.Flash()[0x3000 + 47 + 119], 0xFF);
       }},
      {"RecordWithoutOpenBlock", nullptr, [record] { return MakeRecord(record.data(), 0); },
       SimStatus::kNoOpenBlock, CMD_WRITE_RECORD, 0, flashUnchanged},
      {"RecordWithWrongSum", openBlockAt(0x3000),
       [record] { return BuildWriteRecordFrame(record.data(), 0, Sum8(record.data(), 60) + 1); },
       SimStatus::kBadChecksum, CMD_WRITE_RECORD, 0, nullptr},
      {"RecordIndexBeyondTheBlock", openBlockAt(0x3000),
       [record] { return MakeRecord(record.data(), 67); }, SimStatus::kOutOfRange, CMD_WRITE_RECORD,
       0, nullptr},
      {"BlockCrcOfFlashContents", [block](EmulatedController& c) { c.LoadFlash(0x5000, block); },
       [] { return BuildBlockCrcFrame(0x10000, 0x5000); }, SimStatus::kDone, CMD_BLOCK_CRC, 0x5000,
       [block](const EmulatedController&, const Payload& reply) {
         // The request names a size of 0x10000, yet the CRC in the reply covers 4096 bytes from
         // the address. Nor does the larger size, which would run past the end of this flash, lead
         // to a refusal.
         EXPECT_EQ(GetU16(&reply[ReplyFrame::kData]), Crc16Modbus(block.data(), 4096));
       }},
      {"BlockCrcPastTheEndReadsErasedCells",
       [block](EmulatedController& c) { c.LoadFlash(kFlash - 2048, block); },
       [] { return BuildBlockCrcFrame(4096, kFlash - 2048); }, SimStatus::kDone, CMD_BLOCK_CRC,
       kFlash - 2048,
       [block](const EmulatedController&, const Payload& reply) {
         // Unlike an erase or a write, a CRC request that runs past the end is answered as done.
         // The 2048 bytes inside the flash come from the block, and the other 2048 count as 0xFF.
         std::vector<uint8_t> expected(block.begin(), block.begin() + 2048);
         expected.resize(4096, 0xFF);
         EXPECT_EQ(GetU16(&reply[ReplyFrame::kData]), Crc16Modbus(expected.data(), 4096));
       }},
      {"GetInfoWords", nullptr, [] { return PlainFrame(CMD_GET_INFO); }, SimStatus::kDone,
       CMD_GET_INFO, 0,
       [](const EmulatedController&, const Payload& reply) {
         // The first two words follow reservedSize and flashSize as the test body below sets them,
         // so a change there must be made here too.
         EXPECT_EQ(GetU32(&reply[ReplyFrame::kData + 0]), 8192u);
         EXPECT_EQ(GetU32(&reply[ReplyFrame::kData + 4]), kFlash);
         EXPECT_EQ(GetU32(&reply[ReplyFrame::kData + 8]), 0u);
         EXPECT_EQ(GetU32(&reply[ReplyFrame::kData + 12]), 4096u);
       }},
      {"SaveHead", nullptr, [] { return PlainFrame(CMD_SAVE_HEAD); }, SimStatus::kDone,
       CMD_SAVE_HEAD, 0,
       [](const EmulatedController& c, const Payload&) {
         // Saving the head and finishing are separate states: the first must not set the second.
         EXPECT_TRUE(c.HeadSaved());
         EXPECT_FALSE(c.Finished());
       }},
      {"Finish", nullptr, [] { return PlainFrame(CMD_FINISH); }, SimStatus::kDone, CMD_FINISH, 0,
       [](const EmulatedController& c, const Payload&) { EXPECT_TRUE(c.Finished()); }},
      {"SetInfoStoresWords", nullptr,
       [infoBytes] {
         return BuildSetInfoFrame(infoBytes.data(), 16, Crc16Modbus(infoBytes.data(), 16));
       },
       SimStatus::kDone, CMD_SET_INFO, 0,
       [info](const EmulatedController& c, const Payload&) { EXPECT_EQ(c.InfoRecord(), info); }},
      {"SetInfoWithWrongCrc", nullptr,
       [infoBytes] {
         // The CRC is taken over 16 bytes but the frame carries 8, so the two disagree and no
         // words are stored.
         return BuildSetInfoFrame(infoBytes.data(), 8, Crc16Modbus(infoBytes.data(), 16));
       },
       SimStatus::kBadChecksum, CMD_SET_INFO, 0,
       [](const EmulatedController& c, const Payload&) { EXPECT_TRUE(c.InfoRecord().empty()); }},
      {"SetInfoOfTwelveBytes", nullptr,
       [infoBytes] {
         // The CRC matches these twelve bytes, so it is the length that is refused, with
         // kBadRequest and not kBadChecksum.
         return BuildSetInfoFrame(infoBytes.data(), 12, Crc16Modbus(infoBytes.data(), 12));
       },
       SimStatus::kBadRequest, CMD_SET_INFO, 0, nullptr},
      {"UnknownCommand", nullptr, [] { return BuildCommandFrame(0x55, nullptr, 0, 0x77, 0); },
       SimStatus::kUnknownCommand, 0x55, 0x77, nullptr},
  };
}

// Found by GoogleTest through the type's namespace. Without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.name;
}

class SimCommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(SimCommandTable, ReplyAndEffect) {
  const CommandCase& c = GetParam();
  ControllerConfig config;
  // Must equal kFlash, because the out-of-range cases are measured from that constant and not from
  // the controller.
  config.flashSize = kFlash;
  config.reservedSize = 8192;
  EmulatedController controller(config);
  // Setup and effect may be empty, and calling an empty std::function throws, hence the test
  // before each call.
  if (c.setup) c.setup(controller);
  const Payload reply = OnlyReply(Send(controller, c.frame()));
  // These two bytes are the same for done and refused requests, so they are checked here for the
  // whole table.
  EXPECT_EQ(reply[ReplyFrame::kLead], 0);
  EXPECT_EQ(reply[ReplyFrame::kMarker], kFrameMarker);
  EXPECT_EQ(ReplyStatus(reply), c.status);
  EXPECT_EQ(GetU16(&reply[ReplyFrame::kCommand]), c.command);
  EXPECT_EQ(ReplyAddress(reply), c.address);
  if (c.effect) c.effect(controller, reply);
}

INSTANTIATE_TEST_SUITE_P(Commands, SimCommandTable, ::testing::ValuesIn(CommandCases()),
                         [](const auto& info) { return info.param.name; });

TEST(SimFlash, EraseThenWriteHoldsTheBlockAndWritingOverDataCorruptsIt) {
  EmulatedController controller;
  const std::vector<uint8_t> first = Pattern(4096, 0x01);
  const std::vector<uint8_t> second = Pattern(4096, 0x80);
  // Asks over the wire on each call, so it reports what the flash holds at that moment. The
  // address taken is inside a temporary reply, which lives until GetU16 has read it.
  auto crcReply = [&] {
    return GetU16(
        &OnlyReply(Send(controller, BuildBlockCrcFrame(4096, 0x4000)))[ReplyFrame::kData]);
  };

  // Works without an erase first because a new controller's cells are 0xFF, and 0xFF AND a byte
  // gives that byte.
  ASSERT_TRUE(WriteBlock(controller, 0x4000, first));
  EXPECT_EQ(Slice(controller.Flash(), 0x4000, 4096), first);
  EXPECT_EQ(crcReply(), Crc16Modbus(first.data(), 4096));

  // The closing piece ended the block: records need a new opening piece.
  EXPECT_EQ(ReplyStatus(OnlyReply(Send(controller, MakeRecord(first.data(), 0)))),
            SimStatus::kNoOpenBlock);

  // Without an erase, bits only fall: the cells hold first AND second.
  ASSERT_TRUE(WriteBlock(controller, 0x4000, second));
  // Every request of the second write was answered as done, though the cells don't hold its data.
  // Byte 0 shows it: 0x01 AND 0x80 leaves 0x00. The status of a write thus proves nothing about
  // the contents, while the CRC request does reveal the mismatch.
  const std::vector<uint8_t> held = Slice(controller.Flash(), 0x4000, 4096);
  EXPECT_NE(held, second);
  for (size_t i = 0; i < held.size(); ++i) ASSERT_EQ(held[i], first[i] & second[i]) << i;
  EXPECT_NE(crcReply(), Crc16Modbus(second.data(), 4096));

  ASSERT_TRUE(
      ReplyMatches(OnlyReply(Send(controller, EraseFrame(0x4000, 4096))).data(), CMD_ERASE));
  // The same data at the same address as the failed overwrite; the erase in between is what makes
  // the CRC match now.
  ASSERT_TRUE(WriteBlock(controller, 0x4000, second));
  EXPECT_EQ(crcReply(), Crc16Modbus(second.data(), 4096));
  // Neighbours untouched.
  EXPECT_EQ(controller.Flash()[0x3FFF], 0xFF);
  EXPECT_EQ(controller.Flash()[0x5000], 0xFF);
}

struct VersionCase {
  std::string name;
  ControllerConfig config;
  // The version bytes expected in the reply. In the cases below flags holds the beta number in its
  // low bits, with 0x80 added for the one-number form: beta 15 there gives 0x8F, and beta 3 in the
  // two-number form gives 0x03.
  uint8_t major, minor, single, flags;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.name;
}

class SimVersionTable : public ::testing::TestWithParam<VersionCase> {};

TEST_P(SimVersionTable, QueryAndRequeryBothAnswerTheVersion) {
  const VersionCase& c = GetParam();
  EmulatedController controller(c.config);
  Payload requery{};
  // Fills the front of a zeroed payload, so the requery goes out as a full-length report like the
  // plain query.
  std::copy(REQUERY_PACKET.begin(), REQUERY_PACKET.end(), requery.begin());
  for (const Payload& request : {PlainFrame(CMD_GET_VERSION), requery}) {
    const Payload reply = OnlyReply(Send(controller, request));
    // Version replies are read through the VersionReply offsets, not the ReplyFrame ones. All
    // three numbers are checked whichever form is in use.
    EXPECT_EQ(reply[VersionReply::kMajor], c.major);
    EXPECT_EQ(reply[VersionReply::kMinor], c.minor);
    EXPECT_EQ(reply[VersionReply::kSingle], c.single);
    EXPECT_EQ(reply[VersionReply::kFlags], c.flags);
  }
}

// Mind the two similar arguments: single chooses the form, while one is the number stored in
// config.single. The beta goes only into the config and flags only into the expectation, so the
// test checks how the controller derives one from the other.
VersionCase MakeVersionCase(std::string name, bool single, uint8_t major, uint8_t minor,
                            uint8_t one, uint8_t beta, uint8_t flags) {
  ControllerConfig config;
  config.singleNumberForm = single;
  config.major = major;
  config.minor = minor;
  config.single = one;
  config.beta = beta;
  return {std::move(name), config, major, minor, one, flags};
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SimVersionTable,
    ::testing::Values(MakeVersionCase("TwoNumberRelease", false, 1, 10, 0, 0, 0x00),
                      MakeVersionCase("TwoNumberBeta3", false, 1, 9, 0, 3, 0x03),
                      MakeVersionCase("OneNumberBeta1", true, 0, 0, 0x12, 1, 0x81),
                      MakeVersionCase("OneNumberBeta15", true, 0, 0, 0x40, 15, 0x8F)),
    [](const auto& info) { return info.param.name; });

TEST(SimVersion, Product600DNeverAnswersTheVersionButDoesTheRest) {
  ControllerConfig config;
  // The sole change from the default configuration, which answers the same two requests in the
  // tests around this one.
  config.productId = 0x600D;
  EmulatedController controller(config);
  // A report of only the six requery bytes: the rest of the payload is 0.
  const uint8_t requery[7] = {0, 0x05, 0x00, 0x1D, 0x01, 0x00, 0x00};
  EXPECT_TRUE(Send(controller, PlainFrame(CMD_GET_VERSION)).replies.empty());
  EXPECT_TRUE(controller.HandleOutputReport(requery, sizeof requery).replies.empty());
  // Shows that the silence belongs to the version requests and that the controller is otherwise
  // working.
  EXPECT_TRUE(
      ReplyMatches(OnlyReply(Send(controller, PlainFrame(CMD_GET_INFO))).data(), CMD_GET_INFO));
}

TEST(SimVersion, ShortRequeryReportIsAnsweredBy3025) {
  EmulatedController controller;
  const uint8_t requery[7] = {0, 0x05, 0x00, 0x1D, 0x01, 0x00, 0x00};
  const ControllerResponse response = controller.HandleOutputReport(requery, sizeof requery);
  ASSERT_EQ(response.replies.size(), 1u);
  // The log gives the requery a command value of its own, recognised here from a report of seven
  // bytes including the report ID.
  EXPECT_EQ(controller.Requests().back().command, kRequeryCommand);
}

TEST(SimConfig, RefusesWhatCannotBeDescribed) {
  for (uint8_t beta : {2, 16, 17}) {
    ControllerConfig config;
    config.beta = beta;
    // The braces matter: with parentheses the statement would declare a default controller named
    // config, and nothing would throw. int{beta} makes the message show a number instead of a
    // character.
    EXPECT_THROW(EmulatedController{config}, std::invalid_argument) << int{beta};
  }
  ControllerConfig empty;
  empty.flashSize = 0;
  EXPECT_THROW(EmulatedController{empty}, std::invalid_argument);
}

TEST(SimRequestLog, RecordsEveryReportInOrderWithTheBlockOfRecords) {
  EmulatedController controller;
  const std::vector<uint8_t> data = Pattern(60, 3);
  Send(controller, BuildBlockCrcFrame(0x20000, 0x6000));
  Send(controller, EraseFrame(0x6000, 4096));
  Send(controller, BuildWriteDataFrame(data.data(), 47, 0x6000, 0x20000));
  Send(controller, MakeRecord(data.data(), 5));
  Send(controller, PlainFrame(0x99));
  // Entries hold command, address, size and index. The record frame has no address, so its entry
  // shows 0x6000 from the write-data request before it, with size 60 and index 5. Sizes are logged
  // as sent, and a request with an unknown command is logged too.
  const std::vector<ControllerRequest> expected = {
      {CMD_BLOCK_CRC, 0x6000, 0x20000, 0},
      {CMD_ERASE, 0x6000, 4096, 0},
      {CMD_WRITE_DATA, 0x6000, 0x20000, 0},
      {CMD_WRITE_RECORD, 0x6000, 60, 5},
      {0x99, 0, 0, 0},
  };
  EXPECT_EQ(controller.Requests(), expected);
  controller.ClearRequests();
  EXPECT_TRUE(controller.Requests().empty());
}

// Fault knobs.

class SimFaults : public ::testing::Test {
 protected:
  // Sends the frame for real: the request acts on the flash, enters the log and uses up fault
  // counts.
  size_t Replies(const Payload& frame) { return Send(controller, frame).replies.size(); }
  // Only builds the frame; nothing reaches the controller until it is sent.
  Payload Erase(uint32_t address = 0) { return EraseFrame(address, 4096); }
  std::vector<uint8_t> FlashAt(uint32_t address, size_t n) {
    return Slice(controller.Flash(), address, n);
  }

  // GoogleTest builds a new fixture for each test, so knobs, flash and request count start fresh.
  EmulatedController controller;
};

TEST_F(SimFaults, DropRepliesForTheNextTimesThenAnswers) {
  controller.DropReplies(CMD_ERASE, 2);
  // Zeros make an erase visible; on erased cells it would change nothing.
  controller.LoadFlash(0, {0, 0});
  EXPECT_EQ(Replies(Erase()), 0u);
  EXPECT_EQ(Replies(PlainFrame(CMD_GET_INFO)), 1u);  // other commands unaffected
  EXPECT_EQ(Replies(Erase()), 0u);
  EXPECT_EQ(FlashAt(0, 2), (std::vector<uint8_t>{0, 0})) << "a lost request must not act";
  // The two drops are spent on the two erases. The info request between them was answered and did
  // not use one up.
  EXPECT_EQ(Replies(Erase()), 1u);
  EXPECT_EQ(FlashAt(0, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_F(SimFaults, DropRepliesCarriedOutActsButStaysSilent) {
  // To the host this looks the same as a lost request, since no reply comes either way. Here the
  // erase and the finish do take effect, and the fault has no end.
  controller.DropReplies(kAnyCommand, kAlways, /*carriedOut=*/true);
  controller.LoadFlash(0, {0});
  EXPECT_EQ(Replies(Erase()), 0u);
  EXPECT_EQ(Replies(PlainFrame(CMD_FINISH)), 0u);
  EXPECT_EQ(controller.Flash()[0], 0xFF);
  EXPECT_TRUE(controller.Finished());
}

TEST_F(SimFaults, DropRepliesInOneBlockCoversTheRecordsOfThatBlockOnly) {
  controller.DropRepliesIn(CMD_WRITE_RECORD, {0x2000, 4096});
  const std::vector<uint8_t> block = Pattern(4096, 9);
  const uint8_t* b = block.data();
  // The blocks directly below and above the range are written in full with their replies intact.
  EXPECT_TRUE(WriteBlock(controller, 0x1000, block));
  EXPECT_TRUE(WriteBlock(controller, 0x3000, block));

  // The opening piece is answered because the knob names the record command only. It also opens
  // the block at 0x2000, which is what places the following records in the range.
  EXPECT_EQ(Replies(BuildWriteDataFrame(b, 47, 0x2000, 4096)), 1u);
  EXPECT_EQ(Replies(MakeRecord(b, 0)), 0u);
  EXPECT_EQ(Replies(MakeRecord(b, 66)), 0u);
  EXPECT_EQ(Replies(BuildWriteDataFrame(b + 4067, 29, 0x2000 + 4067, 4096)), 1u);
  // Records of a block opened elsewhere are answered again.
  EXPECT_EQ(Replies(BuildWriteDataFrame(b, 47, 0x1000, 4096)), 1u);
  EXPECT_EQ(Replies(MakeRecord(b, 0)), 1u);
}

TEST_F(SimFaults, DropRepliesInARangeCountsOnlyRequestsInside) {
  // The range covers 0x2000 to 0x2FFF. Erases just below and just above it must leave the single
  // drop unspent for the third one.
  controller.DropRepliesIn(CMD_ERASE, {0x2000, 4096}, 1);
  EXPECT_EQ(Replies(Erase(0x1000)), 1u);
  EXPECT_EQ(Replies(Erase(0x3000)), 1u);
  EXPECT_EQ(Replies(Erase(0x2000)), 0u);
  EXPECT_EQ(Replies(Erase(0x2000)), 1u);
}

TEST_F(SimFaults, NackRefusesWithoutActingThenDoes) {
  controller.Nack(CMD_ERASE, 1);
  controller.LoadFlash(0, {0});
  const Payload refused = OnlyReply(Send(controller, Erase()));
  // The refusal still names the erase command, so the host can match it to its request and must
  // read the status to learn that nothing was done.
  EXPECT_EQ(ReplyStatus(refused), SimStatus::kInjected);
  EXPECT_EQ(GetU16(&refused[ReplyFrame::kCommand]), CMD_ERASE);
  EXPECT_EQ(controller.Flash()[0], 0x00);
  EXPECT_TRUE(ReplyMatches(OnlyReply(Send(controller, Erase())).data(), CMD_ERASE));
  EXPECT_EQ(controller.Flash()[0], 0xFF);
}

TEST_F(SimFaults, WrongBlockCrcAddressForTheGivenTimes) {
  controller.WrongBlockCrcAddress(1);
  const Payload first = OnlyReply(Send(controller, BuildBlockCrcFrame(4096, 0x3000)));
  const Payload second = OnlyReply(Send(controller, BuildBlockCrcFrame(4096, 0x3000)));
  // The test asks only for some other address, so the exact wrong value is free to change.
  EXPECT_NE(ReplyAddress(first), 0x3000u);
  EXPECT_EQ(ReplyAddress(second), 0x3000u);
  // Only the address lies: the CRC is still that of the requested block.
  EXPECT_EQ(GetU16(&first[ReplyFrame::kData]), GetU16(&second[ReplyFrame::kData]));
}

TEST_F(SimFaults, StaleRepliesComeFirstAndOnlyBeforeTheChosenCommand) {
  // Puts two write-data replies in front of the next block-CRC reply. The erase below neither
  // brings them out nor uses them up.
  controller.QueueStaleReplies(CMD_WRITE_DATA, 2, CMD_BLOCK_CRC);
  EXPECT_EQ(Replies(Erase()), 1u);
  const ControllerResponse response = Send(controller, BuildBlockCrcFrame(4096, 0));
  ASSERT_EQ(response.replies.size(), 3u);
  // Stale replies pass ReplyMatches for their own command, so a host that reads just the first
  // reply would take it for the wrong request.
  EXPECT_TRUE(ReplyMatches(response.replies[0].data(), CMD_WRITE_DATA));
  EXPECT_TRUE(ReplyMatches(response.replies[1].data(), CMD_WRITE_DATA));
  EXPECT_TRUE(ReplyMatches(response.replies[2].data(), CMD_BLOCK_CRC));
  EXPECT_EQ(Replies(BuildBlockCrcFrame(4096, 0)), 1u);
}

TEST_F(SimFaults, UnplugAfterTheKthRequest) {
  // Counts requests of any command; loading the flash directly is not one.
  controller.UnplugAfterRequest(3);
  controller.LoadFlash(0, {0});
  EXPECT_FALSE(Send(controller, PlainFrame(CMD_GET_INFO)).unplug);
  EXPECT_FALSE(Send(controller, PlainFrame(CMD_GET_INFO)).unplug);
  const ControllerResponse third = Send(controller, Erase());
  EXPECT_TRUE(third.unplug);
  EXPECT_TRUE(third.replies.empty());
  // The third request is logged but not carried out: the cell keeps its zero, and no reply is
  // sent.
  EXPECT_EQ(controller.Flash()[0], 0x00);
  EXPECT_EQ(controller.Requests().size(), 3u);
  EXPECT_FALSE(Send(controller, PlainFrame(CMD_GET_INFO)).unplug) << "fires once";
}

TEST_F(SimFaults, FaultAtTheKthRequestWhateverItsCommand) {
  struct Case {
    RequestFault fault;
    bool unplug;
    size_t replies;
    // This and the status are compared only when one reply is expected; the zeros in the other
    // cases are fillers.
    uint16_t repliedCommand;
    uint16_t status;
    // Whether the request took effect. It is what separates LoseRequest from LoseReply, which look
    // alike from the outside.
    bool erased;
    uint32_t delayMs = 0;
  };
  const Case cases[] = {
      {RequestFault::LoseRequest, false, 0, 0, 0, false},
      {RequestFault::LoseReply, false, 0, 0, 0, true},
      {RequestFault::OtherCommand, false, 1, CMD_BLOCK_CRC, SimStatus::kDone, false},
      {RequestFault::Nack, false, 1, CMD_ERASE, SimStatus::kInjected, false},
      {RequestFault::Unplug, true, 0, 0, 0, false},
      {RequestFault::LateReply, false, 1, CMD_ERASE, SimStatus::kDone, true, kLateReplyMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    // Each fault gets its own controller, because the request count and the flash would otherwise
    // carry over from the case before.
    EmulatedController fresh;
    fresh.FaultAtRequest(2, c.fault);
    fresh.LoadFlash(0x1000, {0});
    EXPECT_EQ(Send(fresh, PlainFrame(CMD_GET_INFO)).replies.size(), 1u) << "request 1 untouched";
    const ControllerResponse second = Send(fresh, Erase(0x1000));
    EXPECT_EQ(second.unplug, c.unplug);
    EXPECT_EQ(second.delayMs, c.delayMs);
    // Must be an ASSERT: the lines below index the first reply, which would not exist if the count
    // were wrong.
    ASSERT_EQ(second.replies.size(), c.replies);
    if (c.replies == 1) {
      EXPECT_EQ(GetU16(&second.replies[0][ReplyFrame::kCommand]), c.repliedCommand);
      EXPECT_EQ(ReplyStatus(second.replies[0]), c.status);
    }
    EXPECT_EQ(fresh.Flash()[0x1000], c.erased ? 0xFF : 0x00);
    // The third request is carried out normally in every case, even after an unplug, so the object
    // can be used on.
    EXPECT_TRUE(ReplyMatches(OnlyReply(Send(fresh, Erase(0x1000))).data(), CMD_ERASE))
        << "fires once";
  }
}

TEST_F(SimFaults, DelaysPerCommandWinAndAddUpOnlyForReplies) {
  controller.SetReplyDelay(5);
  // The delay set for a command replaces the general one: an erase waits 40 ms, not 45.
  controller.SetReplyDelay(CMD_ERASE, 40);
  controller.DropReplies(CMD_FINISH);
  EXPECT_EQ(Send(controller, Erase()).delayMs, 40u);
  EXPECT_EQ(Send(controller, PlainFrame(CMD_GET_INFO)).delayMs, 5u);
  Send(controller, PlainFrame(CMD_FINISH));
  // 40 ms for the erase and 5 ms for the info request make 45,000 microseconds. The finish request
  // had its reply dropped and adds nothing.
  EXPECT_EQ(controller.TotalReplyDelayUs(), 45'000u);

  // Clears both the delays and the endless drop on the finish command, as the next two checks
  // show.
  controller.ClearFaults();
  EXPECT_EQ(Send(controller, Erase()).delayMs, 0u);
  EXPECT_EQ(Replies(PlainFrame(CMD_FINISH)), 1u);
}

TEST_F(SimFaults, KnobsCombine) {
  controller.Nack(CMD_WRITE_DATA, 1);
  controller.DropReplies(CMD_WRITE_DATA, 1);
  // Names no command to wait for, so the stale reply goes out with the next request, whatever it
  // is.
  controller.QueueStaleReplies(CMD_ERASE, 1);
  const std::vector<uint8_t> data = Pattern(47, 1);
  const Payload frame = BuildWriteDataFrame(data.data(), 47, 0, 4096);

  // Dropped first (the stale reply still goes out), then refused, then done.
  ControllerResponse r = Send(controller, frame);
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_TRUE(ReplyMatches(r.replies[0].data(), CMD_ERASE));
  // The dropped request did not use up the refusal, although Nack was set first. The order in
  // which faults apply is fixed by the controller and not by the order of the calls.
  EXPECT_EQ(ReplyStatus(OnlyReply(Send(controller, frame))), SimStatus::kInjected);
  EXPECT_TRUE(ReplyMatches(OnlyReply(Send(controller, frame)).data(), CMD_WRITE_DATA));
  EXPECT_EQ(FlashAt(0, 47), data);
}

}  // namespace
