// HostFetchUrl in the page: the browser's fetch, from the page's own site
// (see app.js, fetchBytes).
#include <emscripten.h>

#include <cstdlib>

#include "platform/system.h"
#include "update/inert_text.h"

// clang-format off
// The size fetched (kept for korvex_fetch_take), or -1 with the reason
// kept for korvex_fetch_error.
EM_ASYNC_JS(double, korvex_fetch, (const char* url, double maxBytes), {
  return await Module.korvexView.fetchBytes(UTF8ToString(url), maxBytes);
});
EM_JS(void, korvex_fetch_take, (uint8_t* out), {
  const view = Module.korvexView;
  if (view.fetched && out) HEAPU8.set(view.fetched, out);
  view.fetched = null;
});
EM_JS(char*, korvex_fetch_error, (), {
  const text = Module.korvexView.fetchError || "the page could not fetch it";
  const size = lengthBytesUTF8(text) + 1;
  const pointer = _malloc(size);
  stringToUTF8(text, pointer, size);
  return pointer;
});
// clang-format on

bool HostFetchUrl(const std::string& url, uint64_t maxBytes,
                  const std::function<void(uint64_t done, uint64_t total)>& progress,
                  std::string* body, std::string* error) {
  const double size = korvex_fetch(url.c_str(), static_cast<double>(maxBytes));
  if (size < 0 || size > static_cast<double>(maxBytes)) {
    char* why = korvex_fetch_error();
    *error = InertText(why != nullptr ? why : "");
    std::free(why);
    return false;
  }
  body->assign(static_cast<size_t>(size), '\0');
  korvex_fetch_take(reinterpret_cast<uint8_t*>(body->data()));
  if (progress) progress(body->size(), body->size());
  return true;
}
