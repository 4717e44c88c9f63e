// Request/reply operations on top of the report channel. Each builds one
// packet, sends it once, and where the command has an answer reads input
// reports into g_RecvData until a matching reply arrives or its budget of
// reads is spent. No operation resends its packet or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class CHid;

class CommandExchange {
 public:
  // Read budget of EraseBlock: 15 reads of 200 ms, about 3 s. Erasing one
  // 4 KiB unit takes the controller tens of milliseconds; a controller that
  // has not answered after 3 s is not going to.
  static constexpr int kEraseReadBudget = 15;
  static constexpr int kWriteReadBudget = 20;

  explicit CommandExchange(CHid& hid) : m_hid(hid) {}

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

  // Whether, since construction or the last ForgetLostController, a report
  // could not be written or a read ended in an error rather than a
  // time-out: the controller has left (or its channel was closed). A
  // controller that is merely silent is not lost.
  bool ControllerLost() const { return m_controllerLost; }
  void ForgetLostController() { m_controllerLost = false; }

 private:
  bool ReadUntilMatch(uint16_t command, int budget);
  int Written(int result);

  CHid& m_hid;
  bool m_controllerLost = false;
};
