#include "tunnel/install_download.h"

#include <QFile>
#include <QString>

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

namespace {

constexpr const char* USER_AGENT = "Kolra-Windows/2.0.0";
constexpr long WAIT_SECONDS = 120;
constexpr long MAX_REDIRECTS = 10;
constexpr size_t CHUNK = 8192;

// Collects the body and writes it to the file in whole chunks, the remainder at the end.
class ChunkedFile {
  public:
    explicit ChunkedFile(const std::string& path) : file_(QString::fromStdString(path)) {}

    bool open() { return file_.open(QIODevice::WriteOnly | QIODevice::Truncate); }

    bool append(const char* data, size_t size) {
        pending_.append(data, size);
        size_t written = 0;
        while (pending_.size() - written >= CHUNK) {
            if (!write(pending_.data() + written, CHUNK)) return false;
            written += CHUNK;
        }
        pending_.erase(0, written);
        return true;
    }

    bool finish() {
        const bool ok = write(pending_.data(), pending_.size()) && file_.flush();
        file_.close();
        return ok;
    }

  private:
    bool write(const char* data, size_t size) {
        return file_.write(data, static_cast<qint64>(size)) == static_cast<qint64>(size);
    }

    QFile file_;
    std::string pending_;
};

size_t write_body(char* data, size_t size, size_t count, void* target) {
    auto* file = static_cast<ChunkedFile*>(target);
    return file->append(data, size * count) ? size * count : 0;
}

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

void set_options(CURL* curl, const std::string& url, const std::string& ca_bundle,
                 ChunkedFile& file, char* error_text) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_bundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, WAIT_SECONDS);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, WAIT_SECONDS);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An error reply's body is not stored as the installer.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &file);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
}

std::string transfer_error(CURL* curl, CURLcode code, const char* error_text) {
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return "HTTP " + std::to_string(status);
    }
    if (code == CURLE_WRITE_ERROR) return "cannot write the downloaded file";
    return error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
}

}  // namespace

void download_file(const std::string& url, const std::string& dest, const std::string& ca_bundle) {
    ChunkedFile file(dest);
    if (!file.open()) throw std::runtime_error("cannot write the downloaded file");
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    if (!curl) throw std::runtime_error("cannot start the download");

    char error_text[CURL_ERROR_SIZE] = {};
    set_options(curl.get(), url, ca_bundle, file, error_text);
    const CURLcode code = curl_easy_perform(curl.get());
    const bool stored = file.finish();
    if (code != CURLE_OK) throw std::runtime_error(transfer_error(curl.get(), code, error_text));
    if (!stored) throw std::runtime_error("cannot write the downloaded file");
}
