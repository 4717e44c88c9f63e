// Host cost per exchange: request/reply exchanges through CommandExchange,
// CHid and the in-process backend with a controller that answers at once,
// so that only our own code is timed. Also the two CRC implementations.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "device/device_state.h"
#include "device/hid.h"
#include "protocol/checksum.h"
#include "protocol/command_exchange.h"
#include "sim/emulated_controller.h"
#include "sim/sim_backend.h"

namespace {

constexpr uint32_t kBlock = 4096;

std::vector<uint8_t> Bytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  uint32_t state = 0x12345678;
  for (uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

// A report channel opened on an emulated controller with no reply delay.
struct Channel {
  Channel() : hid(backend) {
    controller = std::make_shared<EmulatedController>();
    hid.m_DevicePath = backend.Plug(controller, "sim:bench");
    if (!hid.OpenDevice()) throw std::runtime_error("cannot open the emulated controller");
  }
  SimHidBackend backend;
  std::shared_ptr<EmulatedController> controller;
  CHid hid;
  CommandExchange exchange{hid};
};

// One exchange per iteration: the read-back request of an erased block.
void BM_CheckBlockCrcExchange(benchmark::State& state) {
  Channel channel;
  const std::vector<uint8_t> erased(kBlock, 0xFF);
  const uint16_t crc = Crc16Modbus(erased.data(), kBlock);
  for (auto _ : state) {
    if (!channel.exchange.CheckBlockCrc(kBlock, 0, crc, 0)) {
      state.SkipWithError("block CRC exchange failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["exchanges/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CheckBlockCrcExchange)->UseRealTime();

// 70 exchanges per iteration: the erase and writes of one changed block, as
// the engine sends them (its CRC check is the benchmark above).
void BM_BlockWriteExchanges(benchmark::State& state) {
  Channel channel;
  const std::vector<uint8_t> block = Bytes(kBlock);
  constexpr uint32_t kFirst = 47, kRecords = 67, kRecord = 60, kLastOffset = 4067;
  int64_t exchanges = 0;
  for (auto _ : state) {
    bool ok = channel.exchange.EraseBlock(0, kBlock) != 0 &&
              channel.exchange.WriteData(block.data(), 0, kFirst, kBlock) != 0;
    for (uint32_t r = 0; ok && r < kRecords; ++r) {
      const uint8_t* record = block.data() + kFirst + r * kRecord;
      ok = channel.exchange.WriteRecord(record, r, Sum8(record, kRecord)) != 0;
    }
    ok = ok && channel.exchange.WriteData(block.data() + kLastOffset, kLastOffset,
                                          kBlock - kLastOffset, kBlock) != 0;
    if (!ok) {
      state.SkipWithError("block write exchange failed");
      break;
    }
    exchanges += 2 + kRecords + 1;
  }
  state.SetItemsProcessed(exchanges);
  state.counters["exchanges/s"] =
      benchmark::Counter(static_cast<double>(exchanges), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlockWriteExchanges)->UseRealTime();

void BM_Crc16ModbusTable(benchmark::State& state) {
  const std::vector<uint8_t> data = Bytes(kBlock);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Crc16Modbus(data.data(), kBlock));
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_Crc16ModbusTable);

void BM_Crc16ModbusBitwise(benchmark::State& state) {
  const std::vector<uint8_t> data = Bytes(kBlock);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Crc16ModbusBitwise(data.data(), kBlock));
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_Crc16ModbusBitwise);

}  // namespace

BENCHMARK_MAIN();
