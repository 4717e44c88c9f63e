#include "platform/web/web_dialog_view.h"

#include <emscripten.h>

#include <cstdlib>
#include <vector>

#include "device/host_system.h"
#include "platform/web/memory_files.h"
#include "update/binary_file.h"
#include "update/image_signature.h"
#include "update/update_log.h"

namespace {

// korvex_view_choose_file's answers other than a size.
constexpr double kNoneChosen = -1;
constexpr double kNotReadable = -2;

}  // namespace

// clang-format off
EM_JS(void, korvex_view_control, (int id, const char* operation, int number, const char* text), {
  Module.korvexView.control(id, UTF8ToString(operation), number, UTF8ToString(text));
});
EM_JS(void, korvex_view_title, (const char* title), {
  Module.korvexView.setTitle(UTF8ToString(title));
});
// warning: the box carries a warning sign; cancelFirst: Cancel is the
// answer Enter gives (focused when the box opens).
EM_ASYNC_JS(int, korvex_view_message_box, (const char* text, const char* caption, int okCancel,
                                           int warning, int cancelFirst), {
  return await Module.korvexView.messageBox(UTF8ToString(text), UTF8ToString(caption), okCancel !== 0,
                                            {warning: warning !== 0, cancelFirst: cancelFirst !== 0});
});
// The chosen file's size (a double: it may be far past what an int
// holds), kNoneChosen or kNotReadable; the page reads its bytes, kept for
// korvex_view_take_file, only when the size is at most maxBytes.
EM_ASYNC_JS(double, korvex_view_choose_file, (const char* description, double maxBytes), {
  return await Module.korvexView.chooseFile(UTF8ToString(description), maxBytes);
});
// The chosen file's name; its bytes copied to out when they were read (out
// is null otherwise); *problem why the browser could not read it ("" when
// it could). Both strings malloc'd.
EM_JS(char*, korvex_view_take_file, (uint8_t* out, char** problem), {
  const chosen = Module.korvexView.takeChosenFile();
  Module.korvexView.lastSignature = chosen.signature;
  if (out && chosen.bytes) HEAPU8.set(chosen.bytes, out);
  const copy = (text) => {
    const size = lengthBytesUTF8(text) + 1;
    const pointer = _malloc(size);
    stringToUTF8(text, pointer, size);
    return pointer;
  };
  HEAPU32[problem >> 2] = copy(chosen.problem);
  return copy(chosen.name);
});
// Returns once the site's trusted keys have been fetched (see app.js),
// with their count.
EM_ASYNC_JS(int, korvex_view_wait_keys, (), {
  const view = Module.korvexView;
  if (!view || !view.keysLoaded) return 0;
  await view.keysLoaded;
  return view.keys.length;
});
// Key i's size; its name (malloc'd) with its bytes copied to out.
EM_JS(int, korvex_view_key_size, (int i), {
  return Module.korvexView.keys[i].bytes.length;
});
EM_JS(char*, korvex_view_take_key, (int i, uint8_t* out), {
  const key = Module.korvexView.keys[i];
  HEAPU8.set(key.bytes, out);
  const size = lengthBytesUTF8(key.name) + 1;
  const pointer = _malloc(size);
  stringToUTF8(key.name, pointer, size);
  return pointer;
});
// The size of the signature picked with the chosen file, -1 when none;
// its bytes copied to out when they were read (at most 64 KiB).
EM_JS(double, korvex_view_signature_size, (), {
  const chosen = Module.korvexView.lastSignature;
  return chosen ? chosen.size : -1;
});
EM_JS(int, korvex_view_take_signature, (uint8_t* out), {
  const chosen = Module.korvexView.lastSignature;
  Module.korvexView.lastSignature = null;
  if (!chosen || !chosen.bytes || !out) return 0;
  HEAPU8.set(chosen.bytes, out);
  return 1;
});
// Yes (1) or "No, choose a file" (2).
EM_ASYNC_JS(int, korvex_view_ask_catalog, (const char* text, const char* caption), {
  return await Module.korvexView.askCatalog(UTF8ToString(text), UTF8ToString(caption));
});
EM_JS(void, korvex_view_announce, (const char* text), {
  Module.korvexView.announce(UTF8ToString(text));
});
EM_JS(void, korvex_view_busy, (int busy), {
  Module.korvexView.setBusy(busy !== 0);
});
// clang-format on

void WebControl::EnableWindow(bool enable) {
  korvex_view_control(m_id, "enable", enable ? 1 : 0, "");
}

void WebControl::ShowWindow(bool show) {
  korvex_view_control(m_id, "show", show ? 1 : 0, "");
}

void WebControl::SetWindowText(const std::string& text) {
  korvex_view_control(m_id, "text", 0, text.c_str());
}

void WebControl::SetRange(int lower, int upper) {
  korvex_view_control(m_id, "min", lower, "");
  korvex_view_control(m_id, "max", upper, "");
}

void WebControl::SetPos(int position) {
  korvex_view_control(m_id, "pos", position, "");
}

DialogControl* WebDialogView::GetDlgItem(int id) {
  return SelectControl(id, &m_button, &m_progress, &m_success, &m_hint);
}

void WebDialogView::SetWindowText(const std::string& title) {
  korvex_view_title(title.c_str());
}

int WebDialogView::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
  const bool okCancel = (type & kBoxButtonsMask) == kBoxOkCancel;
  const int warning = (type & kBoxIconMask) == kBoxWarning ? 1 : 0;
  const int cancelFirst = okCancel && (type & kBoxDefaultMask) == kBoxCancelDefault ? 1 : 0;
  const int answer = korvex_view_message_box(text.c_str(), caption.c_str(), okCancel ? 1 : 0,
                                             warning, cancelFirst);
  return answer == kAnswerCancel && okCancel ? kAnswerCancel : kAnswerOk;
}

std::optional<std::string> WebDialogView::ChooseImageFile(const std::string& /*initialDirectory*/,
                                                          const std::string& filter) {
  // "<description>(*.dat)|*.dat||": the input shows the description and
  // accepts .dat, as the desktop chooser's one filter does.
  const std::string description = filter.substr(0, filter.find('|'));
  // A file larger than any image could be is not read at all: the browser
  // would first copy it whole into memory (and one of 2 GiB or more would
  // not even fit the size). It is kept by its size, and opening it as the
  // image refuses it as on the desktop.
  constexpr uint64_t kMax = BinaryFile::kMaxReadBytes;
  const double size = korvex_view_choose_file(description.c_str(), static_cast<double>(kMax));
  if (size == kNoneChosen) return std::nullopt;
  PutSiteKeys();
  const bool read = size >= 0 && size <= static_cast<double>(kMax);
  std::vector<uint8_t> bytes(read ? static_cast<size_t>(size) : 0);
  char* problem = nullptr;
  char* name = korvex_view_take_file(read ? bytes.data() : nullptr, &problem);
  const std::string path = HostJoinPath("/", name != nullptr ? name : "image.dat");
  const std::string reason = problem != nullptr ? problem : "";
  std::free(name);
  std::free(problem);
  DropMemoryFilesExcept(kLogFileName);
  // The signature picked with the image lies beside it, where the update
  // looks; one too large to be a signature is kept by its size alone.
  const double signatureSize = korvex_view_signature_size();
  if (signatureSize >= 0) {
    const std::string signature = SignatureFileFor(path);
    if (signatureSize <= static_cast<double>(kMaxMinisignFileBytes)) {
      std::vector<uint8_t> signatureBytes(static_cast<size_t>(signatureSize));
      if (korvex_view_take_signature(signatureBytes.data()) != 0) {
        PutMemoryFile(signature, std::move(signatureBytes));
      } else {
        PutUnreadFile(signature, 0, "the browser could not read it");
      }
    } else {
      korvex_view_take_signature(nullptr);
      PutUnreadFile(signature, static_cast<uint64_t>(signatureSize), "");
    }
  }
  if (read) {
    PutMemoryFile(path, std::move(bytes));
  } else {
    PutUnreadFile(
        path, size > 0 ? static_cast<uint64_t>(size) : 0,
        size == kNotReadable && reason.empty() ? "the browser could not read it" : reason);
  }
  return path;
}

void WebDialogView::PutSiteKeys() {
  // Files of the page's own, kept for its whole life.
  const int keys = korvex_view_wait_keys();
  for (int i = 0; i < keys; ++i) {
    const int keySize = korvex_view_key_size(i);
    if (keySize < 0 || static_cast<uint64_t>(keySize) > kMaxMinisignFileBytes) continue;
    std::vector<uint8_t> key(static_cast<size_t>(keySize));
    char* keyName = korvex_view_take_key(i, key.data());
    const std::string file = keyName != nullptr ? keyName : "";
    std::free(keyName);
    if (!file.empty() && file.find('/') == std::string::npos) {
      PutMemoryFile("/keys/" + file, std::move(key));
    }
  }
}

int WebDialogView::AskUseCatalogImage(const std::string& text, const std::string& caption) {
  return korvex_view_ask_catalog(text.c_str(), caption.c_str()) == kAnswerOk ? kAnswerOk
                                                                             : kAnswerCancel;
}

void WebDialogView::BeginWaitCursor() {
  korvex_view_busy(1);
}

void WebDialogView::EndWaitCursor() {
  korvex_view_busy(0);
}

void WebDialogView::Announce(const std::string& text) {
  korvex_view_announce(text.c_str());
}

void WebDialogView::SetAccessibleName(int id, const std::string& name) {
  korvex_view_control(id, "name", 0, name.c_str());
}
