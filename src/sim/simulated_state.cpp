/*
 * Keeps emulated controllers between runs by writing each one's version and flash to a file of its
 * own and loading it again. Restore works out the file from product and path, checks the bytes,
 * loads them into the controller and remembers the resulting state. Save builds the state again,
 * compares it with the remembered one and replaces the files of those that changed. StateOf and
 * Readable must agree on one byte layout, whose offsets Restore uses as well. Restore has to come
 * first for a controller, since Save covers only those it has recorded.
 */
#include "sim/simulated_state.h"

#include <cstdio>
#include <cstring>

#include "device/host_system.h"

namespace {

constexpr char kMagic[] = "korvex-update emulated controller 1\n";
// Leaves out the terminating zero, which is not written to the file.
constexpr size_t kMagicSize = sizeof kMagic - 1;

// 64-bit FNV-1a: each byte is xored in before the multiplication. Changing the order or either
// constant would make existing files read as damaged.
uint64_t Fnv1a(const uint8_t* bytes, size_t count) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < count; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Low byte first whatever the host's byte order, so 0x0102 is written as 02 01 and six zeros.
// GetU64 reads the same order back.
void PutU64(std::vector<uint8_t>* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t GetU64(const uint8_t* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// The magic, product, version (form, major, minor, single, beta), flash
// size and flash, then a checksum of all of it.
std::vector<uint8_t> StateOf(const EmulatedController& controller) {
  const ControllerConfig version = controller.Version();
  const std::vector<uint8_t> flash = controller.Flash();
  std::vector<uint8_t> out(kMagic, kMagic + kMagicSize);
  out.push_back(static_cast<uint8_t>(version.productId));
  out.push_back(static_cast<uint8_t>(version.productId >> 8));
  out.push_back(version.singleNumberForm ? 1 : 0);
  out.push_back(version.major);
  out.push_back(version.minor);
  out.push_back(version.single);
  out.push_back(version.beta);
  PutU64(&out, flash.size());
  out.insert(out.end(), flash.begin(), flash.end());
  // The sum is computed before PutU64 appends to out, so it covers everything but its own eight
  // bytes.
  PutU64(&out, Fnv1a(out.data(), out.size()));
  return out;
}

// The bytes ahead of the flash: 36 of magic, 7 of product and version, 8 of flash size. The flash
// therefore starts at offset 51, and the shortest acceptable file has 59 bytes.
constexpr size_t kFixedSize = kMagicSize + 7 + 8;

// Whether bytes are a whole state for controller; *why when not.
bool Readable(const std::vector<uint8_t>& bytes, const EmulatedController& controller,
              std::string* why) {
  const ControllerConfig& config = controller.Config();
  // The size is tested first, which keeps the memcmp and the fixed offsets read below within the
  // buffer.
  if (bytes.size() < kFixedSize + 8 || std::memcmp(bytes.data(), kMagic, kMagicSize) != 0) {
    *why = "it is not a state this program wrote";
    return false;
  }
  const uint8_t* p = bytes.data() + kMagicSize;
  const uint16_t product = static_cast<uint16_t>(p[0] | p[1] << 8);
  const uint64_t flashSize = GetU64(p + 7);
  // The stored flash size must equal the controller's own before it enters the sum, so a garbage
  // value cannot overflow it into a match.
  if (product != config.productId || flashSize != config.flashSize ||
      bytes.size() != kFixedSize + flashSize + 8) {
    *why = "it is of another controller or cut short";
    return false;
  }
  if (Fnv1a(bytes.data(), bytes.size() - 8) != GetU64(bytes.data() + bytes.size() - 8)) {
    *why = "it is damaged";
    return false;
  }
  return true;
}

// The whole file, up to limit bytes; false with *error.
bool ReadAll(const std::string& file, size_t limit, std::vector<uint8_t>* bytes,
             std::string* error) {
  std::unique_ptr<HostFile> in = HostOpenFile(file, HostFileMode::Read, error);
  if (!in) return false;
  HostFile::Kind kind{};
  uint64_t size = 0;
  if (!in->Describe(&kind, &size, error)) return false;
  if (kind != HostFile::Kind::Regular) {
    *error = "it is not a regular file";
    return false;
  }
  // Checked before the buffer is sized, so an unrelated huge file costs no memory.
  if (size > limit) {
    *error = "it is not a state this program wrote";
    return false;
  }
  bytes->resize(static_cast<size_t>(size));
  size_t at = 0;
  while (at < bytes->size()) {
    const int64_t got = in->Read(bytes->data() + at, bytes->size() - at, error);
    if (got < 0) return false;
    // The file ended before its described size. The buffer is cut to what was read, and Readable
    // then turns it down by its length.
    if (got == 0) break;
    at += static_cast<size_t>(got);
  }
  bytes->resize(at);
  return true;
}

}  // namespace

SimulatedKeeper::SimulatedKeeper(std::string folder) : m_folder(std::move(folder)) {}

// An error here has nobody to go to; a caller who wants to report one calls Save first. What that
// call saved is not written again unless it changed since.
SimulatedKeeper::~SimulatedKeeper() {
  std::string ignored;
  Save(&ignored);
}

// For example, 0x3025 at "sim:controller2" gives "emulated-3025-controller2.state" in the folder.
std::string SimulatedKeeper::FileFor(uint16_t productId, const std::string& path) const {
  char product[8];
  std::snprintf(product, sizeof product, "%04x", productId);
  // "sim:controller2" -> "-controller2"; the one controller has no suffix.
  std::string suffix;
  const size_t colon = path.find(':');
  const std::string name = colon == std::string::npos ? path : path.substr(colon + 1);
  if (name != "controller") {
    for (const char c : name) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      // Replacing everything but ASCII letters and digits keeps path separators out of the file
      // name.
      suffix.push_back(plain ? c : '_');
    }
    suffix = "-" + suffix;
  }
  return HostJoinPath(m_folder, std::string("emulated-") + product + suffix + ".state");
}

void SimulatedKeeper::Restore(const std::shared_ptr<EmulatedController>& controller,
                              const std::string& path, std::string* notice) {
  Kept kept{controller, FileFor(controller->Config().productId, path), {}, false};
  const HostPathKind kind = HostPathKindAt(kept.file);
  std::string why;
  if (kind == HostPathKind::Other) {
    kept.leaveAlone = true;
    why =
        "it is not a regular file of its own (a link, a FIFO, a folder); it is left alone and "
        "the emulated controller is not kept";
  } else if (kind == HostPathKind::Regular) {
    std::vector<uint8_t> bytes;
    // Exactly the size of a whole state for this controller, so anything longer is refused unread.
    const size_t limit = kFixedSize + controller->Config().flashSize + 8;
    // Nothing to do here: ReadAll has already put the reason in why.
    if (!ReadAll(kept.file, limit, &bytes, &why)) {
    } else if (Readable(bytes, *controller, &why)) {
      const uint8_t* p = bytes.data() + kMagicSize;
      // Starts from the controller's own configuration, so fields the file does not hold keep
      // their values.
      ControllerConfig version = controller->Config();
      version.singleNumberForm = p[2] != 0;
      version.major = p[3];
      version.minor = p[4];
      version.single = p[5];
      version.beta = p[6];
      controller->SetVersion(version);
      controller->LoadFlash(0, std::vector<uint8_t>(bytes.begin() + kFixedSize, bytes.end() - 8));
    }
  }
  if (!why.empty() && notice != nullptr) {
    *notice = kept.file + ": " + why + "; the emulated controller starts as new";
  }
  // Taken from the controller after any loading, not from the file, so a controller nobody changes
  // causes no write, even when there was no file.
  kept.state = StateOf(*controller);
  m_kept.push_back(std::move(kept));
}

bool SimulatedKeeper::Save(std::string* error) {
  bool saved = true;
  for (Kept& kept : m_kept) {
    if (kept.leaveAlone) continue;
    std::vector<uint8_t> state = StateOf(*kept.controller);
    if (state == kept.state) continue;
    // Whatever was put in its place since it was read is left alone too.
    std::string why;
    if (HostPathKindAt(kept.file) == HostPathKind::Other) {
      why = "it is not a regular file of its own";
    } else {
      // Written beside the target and synced before the replacement, so an interrupted save leaves
      // the previous state in place rather than half a new one.
      const std::string temporary = kept.file + ".new";
      std::unique_ptr<HostFile> out = HostOpenFile(temporary, HostFileMode::CreateWrite, &why);
      if (out && out->WriteAll(state.data(), state.size(), &why) && out->Sync(&why)) {
        // Lets go of the file before the rename, which Windows can refuse while it is open.
        out.reset();
        if (HostReplaceFile(temporary, kept.file, &why)) {
          kept.state = std::move(state);
          continue;
        }
      }
      out.reset();
      HostRemoveFile(temporary);
    }
    // Only the first failure is told, but the loop goes on, so one bad file does not keep the
    // others from being saved.
    if (saved) *error = "cannot keep the emulated controller in " + kept.file + ": " + why;
    saved = false;
    kept.leaveAlone = true;  // said once
  }
  return saved;
}
