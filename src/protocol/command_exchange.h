// Request/reply operations on top of the report channel. Each builds one
// packet, sends it once, and where the command has an answer reads input
// reports into g_RecvData until a matching reply arrives or its budget of
// reads is spent. No operation resends its packet or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class CHid;
class ReportChannel;

class CommandExchange {
 public:
  // Read budget of EraseBlock: 15 reads of 200 ms, about 3 s. Erasing one
  // 4 KiB unit takes the controller tens of milliseconds; a controller that
  // has not answered after 3 s is not going to.
  static constexpr int kEraseReadBudget = 15;
  static constexpr int kWriteReadBudget = 20;
  // Reads of SetInfo and FinishUpdate: a stray reply left over from an
  // earlier request is skipped, but only the controller's own good reply
  // confirms the end of an update.
  static constexpr int kEndReadBudget = 3;

  // Talks on the channel hid opened last, or on channel, for as long as
  // this object lives: never on one opened later for another device.
  explicit CommandExchange(CHid& hid);
  CommandExchange(CHid& hid, std::shared_ptr<ReportChannel> channel);

  int SendCommand(const uint8_t* data, size_t dataLength, uint32_t address, uint32_t size,
                  uint16_t command, uint16_t reserved = 0);
  int SendCommandCrc(const uint8_t* data, size_t dataLength, uint32_t address, uint32_t size,
                     uint16_t command, uint16_t reserved = 0);

  // One read into g_RecvData that brought the reply to command.
  bool MatchReply(uint16_t command);

  int EraseBlock(uint32_t address, uint32_t size);
  int WriteData(const uint8_t* data, uint32_t address, uint32_t length, uint32_t size);
  int WriteRecord(const uint8_t* record, uint32_t index, uint32_t sum);
  int FinishUpdate();
  bool Transact(uint16_t command, const uint8_t* data, size_t dataLength, uint32_t address,
                uint32_t size, uint8_t* output, size_t outputLength, uint32_t delayMs);
  bool CheckBlockCrc(uint32_t size, uint32_t address, uint16_t expectedCrc, uint32_t delayMs);
  // The controller's CRC-16 of the 4096 bytes at address, from the same
  // request. Replies for other addresses (late ones, left over) are
  // skipped within budget reads; false when none was for this address.
  bool ReadBlockCrc(uint32_t size, uint32_t address, uint32_t delayMs, int budget, uint16_t* crc);
  bool SetInfo(const uint8_t* data, uint16_t crc, uint32_t length);
  // Shows the wait cursor through beginWaitCursor (when given) first.
  int SendVersionQuery(const std::function<void()>& beginWaitCursor = {});
  int SendRequery();
  // Before a conversation: replies an earlier one gave up on are dropped.
  int DiscardPendingReplies();
  // The controller this exchange talks to is gone: nothing more reaches it.
  bool ControllerGone() const;

 private:
  bool ReadUntilMatch(uint16_t command, int budget);
  uint32_t Read();

  CHid& m_hid;
  std::shared_ptr<ReportChannel> m_channel;
};
