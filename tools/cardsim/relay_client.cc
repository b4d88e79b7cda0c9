#include "tools/cardsim/relay_client.h"

#include <algorithm>

#include <curl/curl.h>

namespace solvane::cardsim {

namespace {

// A relay that stops answering must not hold a task for ever.
constexpr long kConnectTimeoutMs = 5000;  // the FTP login included, which a relay may delay
constexpr long kResponseTimeoutS = 10;
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 10;

struct Transfer {
  const std::function<bool(std::span<const uint8_t>)>* sink;
  const std::function<bool()>* keep_going;
  bool stopped = false;  // by the sink or by keep_going
};

size_t Write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!(*t->sink)({reinterpret_cast<const uint8_t*>(data), n})) {
    t->stopped = true;
    return 0;
  }
  return n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if ((*t->keep_going)()) return 0;
  t->stopped = true;
  return 1;
}

// Once per process, before any handle: curl_global_init is not safe to race.
void InitialiseCurl() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
}

// Each path segment percent-encoded, the slashes kept.
std::string UrlPath(CURL* curl, const std::string& path) {
  std::string out;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) {
      char* escaped = curl_easy_escape(curl, path.data() + at, static_cast<int>(slash - at));
      if (escaped != nullptr) out += escaped;
      curl_free(escaped);
    }
    if (slash < path.size()) out += '/';
    at = slash + 1;
  }
  return out;
}

}  // namespace

RelayClient::RelayClient(const std::string& local_address) : interface_("host!" + local_address) {
  InitialiseCurl();
  curl_ = curl_easy_init();
}

RelayClient::~RelayClient() {
  if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

std::string RelayClient::Fetch(const RelayAccount& relay, const std::string& path,
                               const std::function<bool(std::span<const uint8_t>)>& sink,
                               const std::function<bool()>& keep_going) {
  CURL* curl = static_cast<CURL*>(curl_);
  if (curl == nullptr) return "no FTP client";
  const std::string url = "ftp://" + platform::FormatIpv4(relay.address) + ":" +
                          std::to_string(relay.port) + UrlPath(curl, path);
  Transfer transfer{&sink, &keep_going};
  char error[CURL_ERROR_SIZE] = {};
  // Options of the previous file stay on the handle; each is set again so none leaks over.
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERNAME, relay.user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, relay.password.c_str());
  curl_easy_setopt(curl, CURLOPT_INTERFACE, interface_.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 1L);  // passive; EPSV, then PASV
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, kResponseTimeoutS);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);  // `error` goes out of scope
  if (code == CURLE_OK) return "";
  if (transfer.stopped) return "stopped";
  // The URL holds no account, so neither does curl's message.
  std::string why = curl_easy_strerror(code);
  if (error[0] != '\0') why += std::string(": ") + error;
  return path + ": " + why;
}

}  // namespace solvane::cardsim
