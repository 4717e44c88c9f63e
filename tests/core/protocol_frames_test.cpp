/*
 * Checks the checksums, the byte layout of the request frames and the rules that tell one kind of
 * report from another, all in memory and without a device. Expected frames are written out as
 * bytes: Bytes pads a short list to the payload size and Vec turns a built frame into the same
 * type, so the two compare whole. Frames that carry longer data are checked field by field
 * instead. The reply tests feed padded reports to the matching functions and expect a plain yes or
 * no.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "protocol/checksum.h"
#include "protocol/device_version.h"
#include "protocol/frames.h"

namespace {

// Values are given as int so that literals such as 0xC3 need no cast. The rest is filled with
// zeros, so comparing with a whole frame also demands that its unused tail is zero.
std::vector<uint8_t> Bytes(std::initializer_list<int> values, size_t total = kPayloadSize) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  out.resize(total, 0);
  return out;
}

std::vector<uint8_t> Vec(const Payload& frame) {
  return {frame.begin(), frame.end()};
}

TEST(Checksum, KnownValues) {
  const std::string check = "123456789";
  // "123456789" is the customary check input for CRCs, and 0x4B37 is the known result for the
  // Modbus variant.
  EXPECT_EQ(Crc16Modbus(reinterpret_cast<const uint8_t*>(check.data()), 9), 0x4B37);
  // With no data the result is the start value, 0xFFFF. The length is signed, and a negative one
  // must count as empty too, without the null pointer being read.
  EXPECT_EQ(Crc16Modbus(nullptr, 0), 0xFFFF);
  EXPECT_EQ(Crc16Modbus(nullptr, -5), 0xFFFF);
  const std::vector<uint8_t> ff(60, 0xFF);
  // 60 times 255 is 15300, or 0x3BC4, of which the 8-bit sum keeps 0xC4.
  EXPECT_EQ(Sum8(ff.data(), 60), 0xC4);
  EXPECT_EQ(Sum8(nullptr, 0), 0);
}

TEST(Checksum, TableAgreesWithBitwiseOnRandomRuns) {
  // The fixed seed yields the same lengths and bytes in every run, so a failure can be repeated.
  // Lengths go from 0 to 4999, which may include an empty run.
  std::mt19937 random(7);
  for (int run = 0; run < 200; ++run) {
    std::vector<uint8_t> data(random() % 5000);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    const auto n = static_cast<int32_t>(data.size());
    ASSERT_EQ(Crc16Modbus(data.data(), n), Crc16ModbusBitwise(data.data(), n)) << "length " << n;
  }
}

// The last argument, 0x1000, stands at byte 9 and the one before it, 0x2000, at byte 13, both low
// byte first. Without data the length is 0 and bytes 7 and 8 hold the CRC of nothing, 0xFFFF.
TEST(Frames, EraseFrameBytes) {
  const Payload frame = BuildCommandFrameCrc(CMD_ERASE, nullptr, 0, 0x2000, 0x1000);
  EXPECT_EQ(Vec(frame),
            Bytes({0x05, 0x04, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x10, 0, 0, 0x00, 0x20, 0, 0}));
}

// Byte 5 holds 12, the size of three 32-bit words from byte 17 on: 0x3000, 0x1000 and 0. The
// 0x1000 is no argument, the builder supplies it. Bytes 7 and 8, where the erase frame has its
// CRC, stay zero.
TEST(Frames, BlockCrcFrameBytes) {
  const Payload frame = BuildBlockCrcFrame(0x10000, 0x3000);
  EXPECT_EQ(Vec(frame), Bytes({0x05, 0xC3, 0, 0,    0, 0x0C, 0, 0,    0, 0, 0, 0x01, 0, 0, 0x30,
                               0,    0,    0, 0x30, 0, 0,    0, 0x10, 0, 0, 0, 0,    0, 0}));
}

// Data starts at byte 17, so 47 bytes end exactly at the frame's 64. The values run from 0xA0 to
// 0xCE, all different and none zero, so a shifted or shortened copy would show.
TEST(Frames, WriteDataFillsAllFortySevenBytes) {
  std::vector<uint8_t> data(47);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  const Payload frame = BuildWriteDataFrame(data.data(), 47, 0x1234, 0x8000);
  EXPECT_EQ(frame[5], 0x2F);
  EXPECT_EQ(frame[6], 0x00);
  EXPECT_EQ(GetU16(&frame[7]), Crc16Modbus(data.data(), 47));
  EXPECT_EQ(GetU32(&frame[9]), 0x8000u);
  EXPECT_EQ(GetU32(&frame[13]), 0x1234u);
  EXPECT_EQ(0, std::memcmp(&frame[17], data.data(), 47));
}

// Index and sum are both above 255 on purpose, since each has a single byte in the frame. The 4
// bytes of header and 60 of record fill all 64.
TEST(Frames, WriteRecordLayout) {
  std::vector<uint8_t> record(60, 0xFF);
  const Payload frame = BuildWriteRecordFrame(record.data(), 0x142, 0x1C4);
  EXPECT_EQ(Vec(frame).size(), 64u);
  EXPECT_EQ(frame[0], 5);
  EXPECT_EQ(frame[1], 11);
  EXPECT_EQ(frame[2], 0x42);  // low 8 bits of the index
  EXPECT_EQ(frame[3], 0xC4);  // low 8 bits of the sum
  EXPECT_EQ(0, std::memcmp(&frame[4], record.data(), 60));
}

// The length 16 appears at byte 5 and again at byte 9, where a data frame has its last argument.
// 0xBEEF must arrive as the caller gave it.
TEST(Frames, SetInfoCarriesLengthTwice) {
  const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const Payload frame = BuildSetInfoFrame(data, 16, 0xBEEF);
  EXPECT_EQ(GetU16(&frame[5]), 16);
  EXPECT_EQ(GetU16(&frame[7]), 0xBEEF);
  EXPECT_EQ(GetU32(&frame[9]), 16u);
  EXPECT_EQ(GetU32(&frame[13]), 0u);
  EXPECT_EQ(0, std::memcmp(&frame[17], data, 16));
}

// Of the 60 bytes offered 46 are taken. They lie at bytes 17 to 62, so byte 63 must stay zero, and
// the length field must say 46, not 60.
TEST(Frames, PlainFrameCapsDataAtFortySix) {
  std::vector<uint8_t> data(60, 0x11);
  const Payload frame = BuildCommandFrame(CMD_GET_INFO, data.data(), data.size(), 0, 0);
  EXPECT_EQ(GetU32(&frame[5]), 46u);
  EXPECT_EQ(frame[62], 0x11);
  EXPECT_EQ(frame[63], 0x00);
}

// Each failing row differs from the good one in a single byte, so every compared byte is shown to
// matter by itself, including the high bytes of the status and the command.
TEST(Frames, ReplyMatching) {
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    bool matches;
  };
  const Case cases[] = {
      {"good", Bytes({0, 5, 0, 0, 0xC3, 0}), true},
      {"lead byte", Bytes({1, 5, 0, 0, 0xC3, 0}), false},
      {"marker", Bytes({0, 6, 0, 0, 0xC3, 0}), false},
      {"status", Bytes({0, 5, 1, 0, 0xC3, 0}), false},
      {"status high byte", Bytes({0, 5, 0, 1, 0xC3, 0}), false},
      {"other command", Bytes({0, 5, 0, 0, 0xC4, 0}), false},
      {"command high byte", Bytes({0, 5, 0, 0, 0xC3, 1}), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplyMatches(c.reply.data(), CMD_BLOCK_CRC), c.matches) << c.name;
}

// The version reply is no reply frame, but a reply frame to another
// request (another program's or tab's, or a late one) is no version.
TEST(Frames, VersionReplyOrAReplyToAnotherRequest) {
  struct Case {
    const char* name;
    std::vector<uint8_t> report;
    bool version;
  };
  // The rows from CMD_GET_INFO on start with 0, 5 and carry a known command at byte 4. The refused
  // erase has status 4, so a reply is recognised whatever its status. The framed row has 1, 2
  // there, which is no known command, and so still counts as a version.
  const Case cases[] = {
      {"two-number form", Bytes({0, 0, 0, 0, 1, 9, 0, 0x00}), true},
      {"one-number form, beta", Bytes({0, 0, 0, 0, 0, 0, 0x12, 0x81}), true},
      {"unknown leading bytes", Bytes({0xAA, 0x55, 7, 7, 2, 1, 0, 0}), true},
      {"framed, but no command of ours", Bytes({0, 5, 0, 0, 1, 2, 0, 0}), true},
      {"reply to CMD_GET_INFO", Bytes({0, 5, 0, 0, 0xC1, 0}), false},
      {"reply to CMD_BLOCK_CRC", Bytes({0, 5, 0, 0, 0xC3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30}),
       false},
      {"refused CMD_ERASE", Bytes({0, 5, 4, 0, 4, 0}), false},
      {"reply to CMD_WRITE_DATA", Bytes({0, 5, 0, 0, 3, 0}), false},
      {"reply to CMD_WRITE_RECORD", Bytes({0, 5, 0, 0, 0x0B, 0}), false},
      {"reply to CMD_FINISH", Bytes({0, 5, 0, 0, 7, 0}), false},
      {"reply to CMD_SAVE_HEAD", Bytes({0, 5, 0, 0, 0xC2, 0}), false},
      {"reply to CMD_SET_INFO", Bytes({0, 5, 0, 0, 0xC4, 0}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsVersionReply(c.report.data()), c.version) << c.name;
}

}  // namespace
