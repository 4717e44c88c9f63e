// HostFetchUrl over WinHTTP: the system's own HTTPS, its certificate
// store and its proxy settings.
#include <windows.h>
#include <winhttp.h>

#include <memory>

#include "platform/system.h"
#include "platform/windows/utf16.h"
#include "update/catalog_source.h"
#include "update/inert_text.h"

namespace {

// In milliseconds. kConnectMs bounds name resolution and connecting, kStallMs each send and each
// receive, so a slow download may take longer than 30 s in all while data keeps coming.
constexpr int kConnectMs = 20000;
constexpr int kStallMs = 30000;
constexpr int kMostRedirects = 5;

struct HandleCloser {
  void operator()(void* handle) const {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::string HostOf(const std::string& url) {
  const std::string origin = UrlOrigin(url);
  const size_t start = origin.find("://");
  return start == std::string::npos ? InertText(url) : InertText(origin.substr(start + 3));
}

// Turns a WinHTTP error into text for the user. code has to be read right after the failing call;
// received is the number of body bytes held so far, 0 before the body starts.
std::string Failure(const std::string& url, DWORD code, uint64_t received) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "the certificate of " + HostOf(url) + " does not verify (" + SystemErrorText(code) +
             ")";
    // What Wine's WinHTTP (and Windows for some failures) says of a
    // certificate it does not take.
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "the secure connection to " + HostOf(url) +
             " failed: its certificate does not verify, or TLS could not be agreed";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "no connection to " + HostOf(url);
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the name " + HostOf(url) + " is not known";
    case ERROR_WINHTTP_TIMEOUT:
      // With no body bytes yet this reads as no answer; with 4096 it becomes "the server stopped
      // sending for 30 s after 4096 bytes".
      return received == 0 ? "no answer from " + HostOf(url) + " in time"
                           : "the server stopped sending for " + std::to_string(kStallMs / 1000) +
                                 " s after " + std::to_string(received) + " bytes";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was cut after " + std::to_string(received) + " bytes";
    default:
      break;
  }
  return "WinHTTP error " + std::to_string(code);
}

// Asks twice: the first call has no buffer and is expected to fail with the size needed. A header
// the answer lacks fails with another error and gives an empty string.
std::wstring Header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  // Sizes are in bytes, and only the first includes the closing NUL: "/new" asks for 10, makes 5
  // characters, then reports 8, which leaves 4.
  value.resize(size / sizeof(wchar_t));
  return value;
}

// A Location made absolute against the URL it answered.
std::string Resolve(const std::string& from, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  const size_t scheme = from.find("://");
  const size_t pathStart = from.find('/', scheme + 3);
  const std::string authority = from.substr(0, pathStart);
  if (!location.empty() && location[0] == '/') return authority + location;
  return UrlBeside(from, location);
}

}  // namespace

// Fetches url into *body with GET, taking one turn of the loop per redirect. On false *error says
// why and *body may hold a partial download, so use the body only on true. The call blocks, and
// progress runs on the calling thread.
bool HostFetchUrl(const std::string& url, uint64_t maxBytes,
                  const std::function<void(uint64_t done, uint64_t total)>& progress,
                  std::string* body, std::string* error) {
  const std::wstring agent = Widen("korvex-update/" KORVEX_VERSION);
  Handle session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    *error = Failure(url, GetLastError(), 0);
    return false;
  }
  WinHttpSetTimeouts(session.get(), kConnectMs, kConnectMs, kStallMs, kStallMs);
  const std::string origin = UrlOrigin(url);
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    body->clear();
    std::wstring wide = Widen(current);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks WinHttpCrackUrl for a pointer into wide instead of a
    // copy. So wide must outlive parts, and the lengths are needed below because the pieces are
    // not NUL-terminated.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &parts)) {
      *error = "it is not a URL WinHTTP can open";
      return false;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path += std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    Handle request(connection ? WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                   secure)
                              : nullptr);
    if (!request) {
      *error = Failure(current, GetLastError(), 0);
      return false;
    }
    // Redirects are followed here, one by one, each checked.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
      *error = Failure(current, GetLastError(), 0);
      return false;
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    if (status >= 300 && status < 400) {
      const std::string location = Narrow(Header(request.get(), WINHTTP_QUERY_LOCATION));
      if (location.empty()) {
        *error = "the server answered HTTP " + std::to_string(status) + " without a new place";
        return false;
      }
      const std::string target = Resolve(current, location);
      // The comparison is against the origin of the first URL, which stays fixed over all hops.
      if (UrlOrigin(target) != origin) {
        *error = "the server sent it to " + InertText(target) +
                 ", which is not the same host over the same scheme";
        return false;
      }
      // redirects counts the hops already taken: five are followed and the sixth redirect is
      // refused.
      if (redirects == kMostRedirects) {
        *error = "the server sent it on more than " + std::to_string(kMostRedirects) + " times";
        return false;
      }
      current = target;
      continue;
    }
    if (status != 200) {
      *error = "the server answered HTTP " + std::to_string(status);
      return false;
    }
    const std::wstring lengthText = Header(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    // 0 means the length is not known; progress then gets a total of 0 and the check for a short
    // body is skipped.
    const uint64_t length = lengthText.empty() ? 0 : std::wcstoull(lengthText.c_str(), nullptr, 10);
    if (length > maxBytes) {
      *error = "it is larger than " + std::to_string(maxBytes) + " bytes";
      return false;
    }
    char buffer[16384];
    for (;;) {
      DWORD got = 0;
      if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &got)) {
        *error = Failure(current, GetLastError(), body->size());
        return false;
      }
      if (got == 0) break;
      // Needed even after the length check, as the server may give no length. Testing before the
      // append keeps the body within maxBytes: at a limit of 20000, with 16384 held, 4000 more are
      // refused.
      if (body->size() + got > maxBytes) {
        *error = "it is larger than " + std::to_string(maxBytes) + " bytes";
        return false;
      }
      body->append(buffer, got);
      if (progress) progress(body->size(), length);
    }
    // The read loop ends at the first read of 0 bytes, so a body that stops short is caught by its
    // stated length: 600 of 1000 is a failure.
    if (length != 0 && body->size() < length) {
      *error = "the connection was cut after " + std::to_string(body->size()) + " bytes";
      return false;
    }
    return true;
  }
}
