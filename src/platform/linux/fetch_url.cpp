// HostFetchUrl over libcurl.
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/system.h"
#include "update/catalog_source.h"
#include "update/inert_text.h"

namespace {

constexpr long kConnectSeconds = 20;
// Bounds silence, not the whole download: a slow transfer may last as long as bytes keep coming.
constexpr long kStallSeconds = 30;
constexpr int kMostRedirects = 5;

// What the libcurl callbacks share with the loop in HostFetchUrl, made anew for each request. It
// owns neither the body nor the progress function.
struct Transfer {
  std::string* body = nullptr;
  uint64_t maxBytes = 0;
  bool tooLarge = false;
  const std::function<void(uint64_t, uint64_t)>* progress = nullptr;
};

// Returning fewer bytes than were handed over makes libcurl stop with a write error, so tooLarge
// records the real reason. With maxBytes 1000 and 900 held, a piece of 100 still fits and one of
// 101 is refused whole.
size_t TakeBytes(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (transfer->body->size() + bytes > transfer->maxBytes) {
    transfer->tooLarge = true;
    return 0;  // ends the transfer
  }
  transfer->body->append(data, bytes);
  return bytes;
}

int TransferProgress(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  // The pointer is set even when the caller passed an empty function, so both are checked.
  if (transfer->progress != nullptr && *transfer->progress) {
    (*transfer->progress)(static_cast<uint64_t>(done), static_cast<uint64_t>(total));
  }
  // Anything but 0 would abort the transfer.
  return 0;
}

std::string HostOf(const std::string& url) {
  const std::string origin = UrlOrigin(url);
  const size_t start = origin.find("://");
  return start == std::string::npos ? InertText(url) : InertText(origin.substr(start + 3));
}

}  // namespace

bool HostFetchUrl(const std::string& url, uint64_t maxBytes,
                  const std::function<void(uint64_t done, uint64_t total)>& progress,
                  std::string* body, std::string* error) {
  static std::once_flag started;
  // libcurl's global set-up has to come before the first handle; call_once makes threads that
  // arrive together wait for it.
  std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    *error = "the network library could not be started";
    return false;
  }
  // Taken from the first address and kept, so every redirect is held against where the caller
  // meant to go.
  const std::string origin = UrlOrigin(url);
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    // Drops what a redirect's own page may have left, so the body holds the last answer alone.
    body->clear();
    Transfer transfer{body, maxBytes, false, &progress};
    char message[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    // Clears the options but keeps open connections for the next hop. The options below must be
    // set again each round, as some point to this round's locals.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, current.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
    // Redirects are followed here, one by one, each checked.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    // Keeps libcurl from using signals for time-outs, which would disturb a program with threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    // Refuses by the announced size, before the body comes; TakeBytes catches a body that
    // announced none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, TakeBytes);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, TransferProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // Without this libcurl never calls TransferProgress.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "korvex-update/" KORVEX_VERSION);
    // OpenSSL's own variable for another set of authorities (a test's CA,
    // a company's), which libcurl's built-in bundle path would override.
    if (const char* authorities = std::getenv("SSL_CERT_FILE");
        authorities != nullptr && authorities[0] != '\0') {
      curl_easy_setopt(c, CURLOPT_CAINFO, authorities);
    }
    const CURLcode result = curl_easy_perform(c);
    // Comes before the switch, where a stop by TakeBytes would be reported as a plain write error.
    if (transfer.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
      *error = "it is larger than " + std::to_string(maxBytes) + " bytes";
      return false;
    }
    switch (result) {
      case CURLE_OK:
        break;
      case CURLE_PEER_FAILED_VERIFICATION:
        *error = "the certificate of " + HostOf(current) + " does not verify (" +
                 InertText(message) + ")";
        return false;
      // Connecting too slowly and stalling share this code; bytes already received tell them
      // apart.
      case CURLE_OPERATION_TIMEDOUT:
        *error = body->empty() ? "no answer from " + HostOf(current) + " in time"
                               : "the server stopped sending for " + std::to_string(kStallSeconds) +
                                     " s after " + std::to_string(body->size()) + " bytes";
        return false;
      case CURLE_PARTIAL_FILE:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
        *error = "the connection was cut after " + std::to_string(body->size()) + " bytes";
        return false;
      default:
        *error = std::string(curl_easy_strerror(result)) +
                 (message[0] ? ": " + InertText(message) : std::string());
        return false;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
      const char* location = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
      // Copied, since libcurl owns the text and the next round resets the handle.
      const std::string target = location != nullptr ? location : "";
      if (target.empty()) {
        *error = "the server answered HTTP " + std::to_string(status) + " without a new place";
        return false;
      }
      if (UrlOrigin(target) != origin) {
        *error = "the server sent it to " + InertText(target) +
                 ", which is not the same host over the same scheme";
        return false;
      }
      // Counts from 0, so five redirects are followed and the sixth is refused.
      if (redirects == kMostRedirects) {
        *error = "the server sent it on more than " + std::to_string(kMostRedirects) + " times";
        return false;
      }
      current = target;
      continue;
    }
    // libcurl counts an error page as a success, so the status has to be checked here.
    if (status != 200) {
      *error = "the server answered HTTP " + std::to_string(status);
      return false;
    }
    return true;
  }
}
