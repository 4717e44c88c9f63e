// Host cost per exchange: request/reply exchanges through CommandExchange,
// CHid and the in-process backend with a controller that answers at once,
// so that only our own code is timed. Also the two CRC implementations,
// and the signature check of a 16 MiB image.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "device/device_state.h"
#include "device/hid.h"
#include "protocol/checksum.h"
#include "protocol/command_exchange.h"
#include "sim/emulated_controller.h"
#include "sim/sim_backend.h"
#include "update/binary_file.h"
#include "update/image_signature.h"
#include "update/sha256.h"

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

std::string Base64(const uint8_t* data, size_t size) {
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);
  return text;
}

void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A 16 MiB image (the largest the programs read) signed in minisign's
// prehashed form by a key made here, checked as an update checks it: the
// keys folder read, the .minisig read and parsed, BLAKE2b-512 of the image,
// the two Ed25519 verifications.
void BM_SignatureCheck16MiB(benchmark::State& state) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium does not start");
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("korvex-bench-signature-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(folder / "keys");
  const std::vector<uint8_t> image = Bytes(BinaryFile::kMaxReadBytes);
  const std::string imagePath = (folder / "fw.dat").string();
  Put(imagePath, std::string(image.begin(), image.end()));

  uint8_t pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  const uint8_t keyId[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> key = {'E', 'd'};
  key.insert(key.end(), keyId, keyId + 8);
  key.insert(key.end(), pk, pk + sizeof pk);
  Put((folder / "keys" / "Bench.pub").string(),
      "untrusted comment: bench key\n" + Base64(key.data(), key.size()) + "\n");
  uint8_t digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, image.data(), image.size(), nullptr, 0);
  std::vector<uint8_t> signature = {'E', 'D'};
  signature.insert(signature.end(), keyId, keyId + 8);
  signature.resize(signature.size() + crypto_sign_BYTES);
  crypto_sign_detached(signature.data() + 10, nullptr, digest, sizeof digest, sk);
  const std::string comment = "timestamp:0\tfile:fw.dat";
  std::vector<uint8_t> global(signature.begin() + 10, signature.end());
  global.insert(global.end(), comment.begin(), comment.end());
  uint8_t globalSignature[crypto_sign_BYTES];
  crypto_sign_detached(globalSignature, nullptr, global.data(), global.size(), sk);
  Put(imagePath + ".minisig", "untrusted comment: signature\n" +
                                  Base64(signature.data(), signature.size()) +
                                  "\ntrusted comment: " + comment + "\n" +
                                  Base64(globalSignature, sizeof globalSignature) + "\n");

  BinaryFile file;
  if (!file.Open(imagePath, BinaryFile::Mode::Read)) throw std::runtime_error(file.LastError());
  for (auto _ : state) {
    const SignatureVerdict verdict =
        CheckImageSignature(file, imagePath, LoadTrustedKeys({(folder / "keys").string()}));
    if (verdict.state != SignatureState::Signed) throw std::runtime_error("not verified");
    benchmark::DoNotOptimize(verdict);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(image.size()));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SignatureCheck16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// For comparison: the SHA-256 flash --all and the station take of the same bytes.
void BM_Sha256Of16MiB(benchmark::State& state) {
  const std::vector<uint8_t> image = Bytes(BinaryFile::kMaxReadBytes);
  for (auto _ : state) benchmark::DoNotOptimize(Sha256Hex(image.data(), image.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_Sha256Of16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
