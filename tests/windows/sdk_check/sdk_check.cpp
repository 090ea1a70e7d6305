// Checks a Windows cross SDK from inside a Windows program: Qt draws a widget and passes a message
// over a local socket, libcurl runs on Schannel, nlohmann-json and OpenSSL answer, and QtKeychain
// stores, reads and removes a secret in the Credential Manager. Prints one line per library and
// "sdk check passed", or names the first check that failed and ends with status 1.
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <qt6keychain/keychain.h>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// Flushes after each line, so the results so far are visible even if a later check hangs or
// crashes while stdout is a pipe. Returning ok lets main chain the checks with &&.
bool check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    std::fflush(stdout);
    return ok;
}

// Runs the event loop until done is emitted or 20 s have passed; true when done came.
template <typename Object, typename Signal>
bool wait_for(Object* object, Signal done) {
    // The caller has already started the work, so done must arrive through the event loop. A
    // signal emitted before the connection below exists would be missed, and the wait would run to
    // its time-out.
    QEventLoop loop;
    bool finished = false;
    // With the loop as context object, the connection ends with it, so the lambda can't touch
    // finished after this function has returned.
    QObject::connect(object, done, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    // The signal and the timer both end exec(), so the flag is what tells them apart.
    return finished;
}

bool widget_draws() {
    QLabel label("Kolra");
    label.resize(120, 40);
    // grab() renders the label into a pixmap without showing a window.
    const QImage image = label.grab().toImage();
    return image.width() == 120 && image.height() == 40;
}

bool local_socket_carries() {
    // The process id keeps two simultaneous runs from using the same server name.
    const QString name =
        QStringLiteral("kolra-sdk-check-%1").arg(QCoreApplication::applicationPid());
    QLocalServer server;
    if (!server.listen(name)) {
        return false;
    }
    QLocalSocket client;
    client.connectToServer(name);
    // Both ends live in this thread and no event loop is running, so these blocking waits, up to 5
    // s each, are what moves the connection along.
    if (!client.waitForConnected(5000) || !server.waitForNewConnection(5000)) {
        return false;
    }
    // Not null, because waitForNewConnection() has succeeded. The server owns the socket and
    // deletes it with itself.
    QLocalSocket* peer = server.nextPendingConnection();
    client.write("ping\n");
    client.flush();
    return peer->waitForReadyRead(5000) && peer->readLine() == "ping\n";
}

bool curl_on_schannel() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    CURL* handle = curl_easy_init();
    // ssl_version is null in a libcurl built without TLS, so it is tested before a std::string is
    // made from it.
    const bool ok = handle != nullptr && info->ssl_version != nullptr &&
                    std::string(info->ssl_version).find("Schannel") != std::string::npos;
    // Accepts a null handle, so a failed init needs no branch of its own.
    curl_easy_cleanup(handle);
    return ok;
}

bool json_round_trips() {
    // 0.25 has an exact binary form, so dump() must write the same digits back.
    const auto value = nlohmann::json::parse(R"({"nodes":[{"id":"node-7","load":0.25}]})");
    return value["nodes"][0]["id"] == "node-7" && value.dump().find("0.25") != std::string::npos;
}

bool openssl_answers() {
    // The top four bits hold the major version: 0x30000000 is 3.0.0, so 3.x and later pass while
    // 1.1.1 does not.
    return OpenSSL_version_num() >= 0x30000000L;
}

// Each step is an asynchronous job that finishes through the event loop. A failed write returns
// early. After that the entry is removed whatever the read gave, so a failed read doesn't leave
// the secret behind.
bool keychain_stores_reads_removes() {
    const QString service = QStringLiteral("kolra-sdk-check");
    const QString key = QStringLiteral("token-%1").arg(QCoreApplication::applicationPid());
    QKeychain::WritePasswordJob write(service);
    // Jobs delete themselves after finishing by default. These live on the stack and are asked for
    // their error afterwards, so that must be off.
    write.setAutoDelete(false);
    write.setKey(key);
    write.setTextData(QStringLiteral("secret-ä-1"));
    write.start();
    if (!wait_for(&write, &QKeychain::Job::finished) || write.error() != QKeychain::NoError) {
        return false;
    }
    QKeychain::ReadPasswordJob read(service);
    read.setAutoDelete(false);
    read.setKey(key);
    read.start();
    const bool read_back = wait_for(&read, &QKeychain::Job::finished) &&
                           read.error() == QKeychain::NoError &&
                           read.textData() == QStringLiteral("secret-ä-1");
    QKeychain::DeletePasswordJob remove(service);
    remove.setAutoDelete(false);
    remove.setKey(key);
    remove.start();
    const bool removed =
        wait_for(&remove, &QKeychain::Job::finished) && remove.error() == QKeychain::NoError;
    QKeychain::ReadPasswordJob gone(service);
    gone.setAutoDelete(false);
    gone.setKey(key);
    gone.start();
    // Only EntryNotFound proves the removal; another error, such as a refused access, fails the
    // check.
    return read_back && removed && wait_for(&gone, &QKeychain::Job::finished) &&
           gone.error() == QKeychain::EntryNotFound;
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before the first check, since widgets and event loops depend on it.
    QApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // && stops at the first failure, and the later checks are then not even run.
    const bool ok = check(widget_draws(), "Qt Widgets draws a label") &&
                    check(local_socket_carries(), "Qt Network local socket") &&
                    check(curl_on_schannel(), "libcurl with Schannel") &&
                    check(json_round_trips(), "nlohmann-json") &&
                    check(openssl_answers(), "OpenSSL 3") &&
                    check(keychain_stores_reads_removes(), "QtKeychain in the Credential Manager");
    curl_global_cleanup();
    if (ok) {
        std::printf("sdk check passed\n");
    }
    return ok ? 0 : 1;
}
