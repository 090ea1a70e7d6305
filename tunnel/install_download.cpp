/*
 * Streams an HTTPS response to disk. https_exchange drives the transfer and calls the two
 * functions of file_sink, one with the status and one with pieces of the body; ChunkedFile buffers
 * the pieces, and Refusal remembers why the sink said no. download_file then turns the results
 * into a single exception.
 */
#include "tunnel/install_download.h"

#include <fstream>
#include <stdexcept>

#include "base/https_exchange.h"
#include "base/paths.h"
#include "base/utf8_path.h"

namespace {

constexpr int WAIT_SECONDS = 120;
// The whole download ends by then, however slowly the host sends.
constexpr int DEADLINE_SECONDS = 600;
constexpr size_t CHUNK = 8192;

// Collects the body and writes it to the file in whole chunks, the remainder at the end.
class ChunkedFile {
  public:
    // finish must follow the last append, or the remainder in pending_ is never written.
    explicit ChunkedFile(const std::string& path) : path_(path) {}

    bool open() {
        file_.open(utf8_path(path_), std::ios::binary | std::ios::trunc);
        return file_.is_open();
    }

    bool append(const char* data, size_t size) {
        pending_.append(data, size);
        size_t written = 0;
        // With 10000 bytes pending, one chunk of 8192 is written and 1808 bytes stay for later.
        // The offset lets several chunks go out before a single erase.
        while (pending_.size() - written >= CHUNK) {
            if (!write(pending_.data() + written, CHUNK)) return false;
            written += CHUNK;
        }
        pending_.erase(0, written);
        return true;
    }

    bool finish() {
        // Buffered data may reach the disk only on flush or close, so a full disk can show up as
        // late as here.
        const bool ok = write(pending_.data(), pending_.size()) && file_.flush();
        file_.close();
        return ok && !file_.fail();
    }

  private:
    bool write(const char* data, size_t size) {
        return static_cast<bool>(file_.write(data, static_cast<std::streamsize>(size)));
    }

    std::string path_;
    std::ofstream file_;
    std::string pending_;
};

constexpr const char* WRITE_FAILED = "cannot write the downloaded file";

// What stopped the transfer on this side: an error status (its body is not stored as the
// installer) or a failed write.
struct Refusal {
    long status = 0;
    bool write_failed = false;
};

// Both functions keep references, so file and refusal must outlive the exchange.
HttpsSink file_sink(ChunkedFile& file, Refusal& refusal) {
    return {[&refusal](long status, long long) {
                if (status >= 400) refusal.status = status;
                return refusal.status == 0;
            },
            [&file, &refusal](const char* data, size_t size) {
                refusal.write_failed = !file.append(data, size);
                return !refusal.write_failed;
            }};
}

}  // namespace

void download_file(const std::string& url, const std::string& dest, const std::string& ca_bundle) {
    ChunkedFile file(dest);
    if (!file.open()) throw std::runtime_error(WRITE_FAILED);
    const HttpsRequest request{url,       "GET",           {{"User-Agent", USER_AGENT}},
                               {},        WAIT_SECONDS,    true,
                               ca_bundle, DEADLINE_SECONDS};
    Refusal refusal;
    const HttpsOutcome outcome = https_exchange(request, file_sink(file, refusal));
    const bool stored = file.finish();
    // The sink's own reasons come first, so a missing file reads "HTTP 404" and not as the
    // exchange's error text.
    if (refusal.status != 0) throw std::runtime_error("HTTP " + std::to_string(refusal.status));
    if (refusal.write_failed) throw std::runtime_error(WRITE_FAILED);
    if (outcome.failure != HttpsFailure::None) throw std::runtime_error(outcome.error);
    if (!stored) throw std::runtime_error(WRITE_FAILED);
}
