#include "base/https_exchange.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>

namespace {

constexpr int MAX_REDIRECTS = 10;
constexpr qint64 READ_PIECE = 64 * 1024;
// Qt holds at most this much of the body that has not been read yet, so a fast peer and a busy
// thread do not keep a second copy of a large reply in memory.
constexpr qint64 READ_BUFFER = 4 * READ_PIECE;

HttpsOutcome failed(HttpsFailure failure, std::string error) {
    return {failure, 0, std::move(error)};
}

// Errors that Qt derives from an error status (400 and 418 give ProtocolInvalidOperation, 407
// ProxyAuthenticationRequired, no proxy being used); the reply itself arrived whole.
bool is_status_error(QNetworkReply::NetworkError error) {
    return error == QNetworkReply::ProtocolInvalidOperationError ||
           error == QNetworkReply::ProxyAuthenticationRequiredError ||
           (error >= QNetworkReply::ContentAccessDenied &&
            error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError &&
            error <= QNetworkReply::UnknownServerError);
}

QByteArray bytes(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QNetworkRequest network_request(const QUrl& url, const HttpsRequest& request,
                                const QSslConfiguration& tls) {
    QNetworkRequest out(url);
    out.setSslConfiguration(tls);
    out.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    out.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     request.follow_redirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                              : QNetworkRequest::ManualRedirectPolicy);
    out.setMaximumRedirectsAllowed(MAX_REDIRECTS);
    // The body as it is sent, so the size cap counts what is stored.
    out.setRawHeader("Accept-Encoding", "identity");
    for (const auto& [name, value] : request.headers) out.setRawHeader(bytes(name), bytes(value));
    return out;
}

QNetworkReply* send(QNetworkAccessManager& manager, const QNetworkRequest& request,
                    const HttpsRequest& what) {
    if (what.method == "GET" && what.body.empty()) return manager.get(request);
    if (what.method == "POST") return manager.post(request, bytes(what.body));
    return manager.sendCustomRequest(request, bytes(what.method), bytes(what.body));
}

// One reply in flight: feeds the sink, restarts the silence timer on every sign of life and
// ends the local event loop when the reply is finished.
class Transfer {
  public:
    Transfer(QNetworkReply* reply, const HttpsRequest& request, const HttpsSink& sink)
        : reply_(reply),
          sink_(sink),
          wait_s_(request.wait_s),
          follows_redirects_(request.follow_redirects) {
        reply_->setReadBufferSize(READ_BUFFER);
        silence_.setSingleShot(true);
        silence_.setInterval(std::chrono::seconds(wait_s_));
        watch();
    }

    HttpsOutcome wait() {
        silence_.start();
        if (!reply_->isFinished()) loop_.exec();
        silence_.stop();
        if (!stopped_ && !timed_out_ && take_headers()) take_data();
        return outcome();
    }

  private:
    void watch() {
        const auto heard = [this] { silence_.start(); };
        QObject::connect(reply_.get(), &QNetworkReply::uploadProgress, &loop_, heard);
        QObject::connect(reply_.get(), &QNetworkReply::downloadProgress, &loop_, heard);
        QObject::connect(reply_.get(), &QNetworkReply::redirected, &loop_, heard);
        QObject::connect(reply_.get(), &QNetworkReply::metaDataChanged, &loop_, [this] {
            silence_.start();
            take_headers();
        });
        QObject::connect(reply_.get(), &QNetworkReply::readyRead, &loop_, [this] {
            silence_.start();
            if (take_headers()) take_data();
        });
        QObject::connect(reply_.get(), &QNetworkReply::sslErrors, &loop_,
                         [this](const QList<QSslError>&) { untrusted_ = true; });
        QObject::connect(&silence_, &QTimer::timeout, &loop_, [this] {
            timed_out_ = true;
            reply_->abort();
        });
        QObject::connect(reply_.get(), &QNetworkReply::finished, &loop_, &QEventLoop::quit);
    }

    long status() const {
        return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // Hands the final status to the sink once; false while it is not known or once stopped.
    bool take_headers() {
        if (headers_taken_) return !stopped_;
        const long code = status();
        if (code <= 0 || (follows_redirects_ && code >= 300 && code < 400 && !reply_->isFinished()))
            return false;
        headers_taken_ = true;
        const QVariant size = reply_->header(QNetworkRequest::ContentLengthHeader);
        stop_unless(sink_.headers(code, size.isValid() ? size.toLongLong() : -1));
        return !stopped_;
    }

    void take_data() {
        while (!stopped_ && reply_->bytesAvailable() > 0) {
            const QByteArray piece = reply_->read(READ_PIECE);
            stop_unless(sink_.data(piece.constData(), static_cast<size_t>(piece.size())));
        }
    }

    void stop_unless(bool go_on) {
        if (go_on || stopped_) return;
        stopped_ = true;
        reply_->abort();
    }

    HttpsOutcome outcome() const {
        if (stopped_) return failed(HttpsFailure::Stopped, "stopped");
        if (timed_out_) {
            return failed(HttpsFailure::TimedOut,
                          "Timed out: no data for " + std::to_string(wait_s_) + " s");
        }
        const QNetworkReply::NetworkError error = reply_->error();
        if (headers_taken_ && (error == QNetworkReply::NoError || is_status_error(error)))
            return {HttpsFailure::None, status(), {}};
        return failed(untrusted_ ? HttpsFailure::Untrusted : HttpsFailure::Unreachable,
                      reply_->errorString().toStdString());
    }

    std::unique_ptr<QNetworkReply> reply_;
    const HttpsSink& sink_;
    const int wait_s_;
    const bool follows_redirects_;
    QEventLoop loop_;
    QTimer silence_;
    bool headers_taken_ = false;
    bool stopped_ = false;
    bool timed_out_ = false;
    bool untrusted_ = false;
};

// Full verification of the peer and its host name, against the bundle alone when one is given.
bool trust_anchors(const std::string& ca_bundle, QSslConfiguration& tls) {
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (ca_bundle.empty()) return true;
    const QList<QSslCertificate> anchors =
        QSslCertificate::fromPath(QString::fromStdString(ca_bundle), QSsl::Pem);
    tls.setCaCertificates(anchors);
    return !anchors.isEmpty();
}

}  // namespace

HttpsOutcome https_exchange(const HttpsRequest& request, const HttpsSink& sink) {
    const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return failed(HttpsFailure::Unreachable, "Bad URL");
    if (url.scheme() != "https") {
        return failed(HttpsFailure::Unreachable,
                      "Protocol \"" + url.scheme().toStdString() + "\" not allowed");
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!trust_anchors(request.ca_bundle, tls))
        return failed(HttpsFailure::Untrusted, "No certificate in the CA bundle");
    QNetworkAccessManager manager;
    Transfer transfer(send(manager, network_request(url, request, tls), request), request, sink);
    return transfer.wait();
}
