/*
 * Sends one alarm mail through libcurl's SMTP support. SendAlarmMailNow checks the addresses,
 * builds the server URL from parts, formats the message with AlarmMailMessage and feeds it to curl
 * through ReadMessage, while Progress lets the caller's abort flag end the transfer. Each call
 * makes its own easy handle, URL and recipient list, each owned by a unique_ptr with curl's
 * cleanup function, so every early return frees what was made. Only the global init is shared, and
 * it runs once.
 */
#include "viewer/SmtpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace vanta::viewer {

namespace {

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void InitCurlOnce() {
  static std::once_flag once;
  // call_once runs the global init a single time, whichever thread sends first, and before any
  // easy handle is made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An address goes into SMTP commands and headers as it is: a line break in it (a damaged or
// hostile profile) would add commands or headers of its own.
bool PlainAddress(const std::string& address) {
  // DEL (0x7F) counts as a control character too, while bytes above it, as in UTF-8 addresses,
  // pass.
  return std::none_of(address.begin(), address.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// The read cursor of the upload; `text` is held by reference, so the message string must outlive
// curl_easy_perform.
struct Upload {
  const std::string& text;
  std::size_t sent = 0;
};

std::size_t ReadMessage(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& upload = *static_cast<Upload*>(user);
  // Curl asks for up to size*count bytes, and returning 0 once all is sent ends the upload. A
  // 300-byte message read through a 256-byte buffer goes out as 256, then 44, then 0.
  const std::size_t n = std::min(size * count, upload.text.size() - upload.sent);
  std::memcpy(buffer, upload.text.data() + upload.sent, n);
  upload.sent += n;
  return n;
}

int Progress(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const std::atomic<bool>*>(abort);
  // A nonzero return makes curl stop the transfer; with a null flag it never stops.
  return flag != nullptr && flag->load() ? 1 : 0;
}

// The server's URL, built by parts so that a host or port that is no such thing is refused rather
// than read as something else.
std::unique_ptr<CURLU, UrlDeleter> ServerUrl(const TSmtpSettings& server) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  // A host holding a colon is taken as an IPv6 literal and put in brackets, as a URL requires.
  const std::string host =
      server.host.find(':') != std::string::npos ? "[" + server.host + "]" : server.host;
  const std::string port = std::to_string(server.port);
  if (!url || curl_url_set(url.get(), CURLUPART_SCHEME, "smtp", 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
      server.port < 1 || server.port > 65535 ||
      curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK) {
    return nullptr;
  }
  return url;
}

std::string Failure(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  // Curl's error buffer may add detail to the code's text; it is appended only when non-empty and
  // different.
  if (detail[0] != '\0' && text != detail) text += std::string(": ") + detail;
  return text;
}

}  // namespace

std::string AlarmMailMessage(const TAlarmMail& mail, std::time_t date) {
  std::tm utc{};
  // The date is formatted in UTC, so the zone can be written as a fixed +0000.
  gmtime_r(&date, &utc);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  std::string text = std::string("Date: ") + stamp + "\r\n" +
                     "From: " + mail.source + "\r\n" +
                     "To: " + mail.destination + "\r\n" +
                     "Subject: " + kAlarmMailSubject + "\r\n" +
                     "MIME-Version: 1.0\r\n"
                     "Content-Type: text/plain; charset=UTF-8\r\n"
                     "Content-Transfer-Encoding: 8bit\r\n"
                     "\r\n";
  for (const std::string& line : AlarmMailLines(mail)) text += line + "\r\n";
  return text;
}

std::string SendAlarmMailNow(const TAlarmMail& mail, const TSmtpLimits& limits,
                             const std::atomic<bool>* abort) {
  if (!PlainAddress(mail.source) || !PlainAddress(mail.destination)) {
    return "an e-mail address holds a line break or another control character";
  }
  // This is checked after the control-character test; an empty source is passed on to the server.
  if (mail.destination.empty()) return "no destination e-mail address";
  InitCurlOnce();
  const std::unique_ptr<CURLU, UrlDeleter> url = ServerUrl(mail.server);
  if (!url) return "the SMTP server address or port is not valid";
  const std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return "out of memory";
  const std::unique_ptr<curl_slist, ListDeleter> recipients(
      curl_slist_append(nullptr, mail.destination.c_str()));
  if (!recipients) return "out of memory";

  const std::string text = AlarmMailMessage(mail, std::time(nullptr));
  Upload upload{text};
  // Starts empty so that Failure can tell whether curl wrote a detailed message here.
  char detail[CURL_ERROR_SIZE] = "";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_CURLU, url.get());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // a worker thread: no SIGALRM for time-outs
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectMs));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.exchangeMs));
  // STARTTLS is used when the server offers it; otherwise the exchange goes on in plain text.
  curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  if (!mail.server.user.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, mail.server.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, mail.server.password.c_str());
    // Fixes the login mechanism to LOGIN instead of letting curl choose one.
    curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
  }
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, mail.source.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadMessage);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
  // Progress callbacks run only with NOPROGRESS off; without this line the abort flag would never
  // be read.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress);
  // Curl takes a void*, but Progress only reads through it, so the flag is never written.
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  const CURLcode code = curl_easy_perform(c);
  return code == CURLE_OK ? std::string() : Failure(code, detail);
}

}  // namespace vanta::viewer
