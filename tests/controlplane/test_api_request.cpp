/*
 * Calls api_request and api_request_streamed with lists of local servers and checks which server
 * is asked, what is sent and what comes back. A plane that gives no usable reply, because it
 * refuses, times out or fails verification, is passed over for the next one; an HTTP status, even
 * an error, ends the search and is returned. Failures arrive as ApiError, so those tests call
 * inside a try block and put QFAIL after the call. Servers count or record their requests, which
 * shows what was never sent.
 */
#include <QTcpServer>
#include <QtTest>

#include "base/paths.h"
#include "controlplane/api_request.h"
#include "temp_env.h"
#include "test_control_plane.h"
#include "tls_fixture.h"

#include <atomic>

// Fail-over, headers and bodies of the one control-plane request function, against real HTTPS
// servers on loopback.
class ApiRequestTest : public QObject {
    Q_OBJECT

    TempEnv env_;
    // Removed together with the test object, so it outlasts every test that uses the certificate
    // made in it.
    QTemporaryDir cert_dir_;
    TestCertificate certificate_;  // for the servers that need their own routes

    // A CA bundle trusting every given server.
    QString bundle(std::initializer_list<const TestControlPlane*> servers) {
        // A PEM file may hold several certificates one after another, so joining the servers' CA
        // files is enough to trust them all.
        QByteArray pem;
        for (const auto* server : servers)
            pem += read_file(QString::fromStdString(server->ca_file()));
        // The path is the same each time, so a new bundle replaces the one before it.
        const QString path = env_.tmp() + "/bundle.pem";
        write_file(path, pem);
        return path;
    }

    // The one plane server, trusted through certificate_.
    PlaneConfig loopback(const LoopbackServer& server) const {
        return {{server.url("").toStdString()}, certificate_.ca_pem.toStdString()};
    }

    // Nothing listens on this port, so connecting fails before any reply and api_request has to
    // move on to the next plane.
    static std::string refused_url() {
        return "https://localhost:" + std::to_string(unused_port());
    }

  private slots:
    void initTestCase() { certificate_ = make_test_certificate(cert_dir_, "loopback"); }

    void empty_list_sends_nothing() {
        // Runs although the list does not name it, so that a request sent to it by mistake would
        // be counted.
        TestControlPlane server;
        const std::string ca = server.ca_file();
        try {
            api_request({{}, ca}, "GET", "/api/providers", {});
            // QFAIL records the failure and returns from the test; it does not throw, so the catch
            // below sees only what api_request throws.
            QFAIL("expected a failure");
        } catch (const ApiError& e) {
            QCOMPARE(QString(e.what()), QString("All control planes unreachable"));
        }
        QCOMPARE(server.requests().size(), size_t(0));
    }

    void unknown_method_sends_nothing() {
        TestControlPlane server;
        const std::string ca = server.ca_file();
        try {
            // The server is listed twice to show that a bad method is refused before fail-over
            // starts: the message names the method and does not say that the planes were
            // unreachable.
            api_request({{server.base_url(), server.base_url()}, ca}, "PATCH", "/api/x", {});
            QFAIL("expected a failure");
        } catch (const ApiError& e) {
            QCOMPARE(QString(e.what()), QString("Unknown method: PATCH"));
        }
        QCOMPARE(server.requests().size(), size_t(0));
    }

    // Each row has a character that must not reach the wire. Sent as it is, the text after a line
    // break would be read by the server as a header of its own.
    void header_with_line_break_sends_nothing_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("CR LF in value")
            << QByteArray("Authorization") << QByteArray("Bearer t\r\nX-Injected: 1");
        QTest::newRow("LF in value")
            << QByteArray("Authorization") << QByteArray("Bearer t\nX-Injected: 1");
        QTest::newRow("CR in value") << QByteArray("Authorization") << QByteArray("Bearer t\r");
        // The length is given because the constructor would otherwise stop at the NUL: 8 bytes of
        // "Bearer t", the NUL and 4 of "rest" make 13.
        QTest::newRow("NUL in value")
            << QByteArray("Authorization") << QByteArray("Bearer t\0rest", 13);
        // The name is checked as well as the value, since a break in either one splits the header.
        QTest::newRow("LF in name")
            << QByteArray("X-Injected: 1\nAuthorization") << QByteArray("Bearer t");
    }

    void header_with_line_break_sends_nothing() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        TestControlPlane server;
        // With a route in place a request that did get out would succeed, so the test would reach
        // QFAIL and not mistake some other error for the refusal.
        server.route("POST", "/api/session/smart-connect", {200, "{}"});
        const std::string ca = server.ca_file();
        ApiOptions options;
        // toStdString goes by length, so the NUL row keeps its embedded zero and the text behind
        // it.
        options.headers.emplace_back(name.toStdString(), value.toStdString());
        try {
            api_request({{server.base_url()}, ca}, "POST", "/api/session/smart-connect", options);
            QFAIL("expected a failure");
        } catch (const ApiError& e) {
            QVERIFY2(QString(e.what()).startsWith("Invalid header: "), e.what());
            // The message may end up in a log or on the screen, so it must not repeat the header's
            // value, which carries the token.
            QVERIFY(!QByteArray(e.what()).contains("Bearer"));
        }
        QCOMPARE(server.requests().size(), size_t(0));
    }

    void refused_then_500_returns_the_500() {
        TestControlPlane second;
        second.route("GET", "/api/providers", {500, R"({"detail":"boom"})"});
        const std::string ca = second.ca_file();
        // The refused connection moves the call on to the second plane. Its 500 is a reply like
        // any other, so it is returned and not thrown.
        const ApiReply reply =
            api_request({{refused_url(), second.base_url()}, ca}, "GET", "/api/providers", {});
        QCOMPARE(reply.status, 500L);
        QCOMPARE(QString::fromStdString(reply.body), QString(R"({"detail":"boom"})"));
    }

    // A busy plane has still answered. Going on to the next one would send the same POST twice, so
    // fail-over stops at the first status of any kind.
    void first_503_is_returned_and_second_never_tried() {
        TestControlPlane first, second;
        first.route("POST", "/api/auth/login", {503, "busy"});
        second.route("POST", "/api/auth/login", {200, "{}"});
        // Both servers are trusted, so the second one's empty record cannot be put down to its
        // certificate.
        const std::string ca = bundle({&first, &second}).toStdString();
        const ApiReply reply =
            api_request({{first.base_url(), second.base_url()}, ca}, "POST", "/api/auth/login", {});
        QCOMPARE(reply.status, 503L);
        QCOMPARE(second.requests().size(), size_t(0));
    }

    // The time-out bounds each wait for data, not the whole reply: a reply trickling in one byte
    // every 1.5 s for 13.5 s arrives whole under a 10 s time-out; 10 s of silence ends it.
    void time_out_counts_from_the_last_byte_data() {
        QTest::addColumn<int>("delay_ms");
        QTest::addColumn<int>("byte_gap_ms");
        QTest::addColumn<bool>("arrives");
        // The body {"a":123} has 9 bytes, and 9 times 1.5 s is 13.5 s. That is longer than the
        // time-out as a whole, but no single wait comes near 10 s.
        QTest::newRow("one byte every 1.5 s") << 0 << 1500 << true;
        // The first byte would come after 10.5 s, half a second past the limit.
        QTest::newRow("10 s of silence") << 10500 << 0 << false;
    }
    void time_out_counts_from_the_last_byte() {
        QFETCH(int, delay_ms);
        QFETCH(int, byte_gap_ms);
        QFETCH(bool, arrives);
        TestControlPlane plane;
        TestControlPlane::Reply reply{200, R"({"a":123})", delay_ms};
        reply.byte_gap_ms = byte_gap_ms;
        plane.route("GET", "/trickle", reply);
        const std::string ca = plane.ca_file();
        ApiOptions options;
        options.timeout_s = 10;
        try {
            const ApiReply got = api_request({{plane.base_url()}, ca}, "GET", "/trickle", options);
            // A reply in the silent row is a failure too, just as an error in the trickling row is
            // one in the catch below.
            QVERIFY(arrives);
            QCOMPARE(got.body, std::string(R"({"a":123})"));
        } catch (const ApiError& e) {
            QVERIFY2(!arrives, e.what());
            QVERIFY2(QString(e.what()).contains("Timed out"), e.what());
        }
    }

    void all_time_out_reports_the_last_failure() {
        TestControlPlane first, second;
        // Each reply takes 2.5 s against a time-out of 1 s, so both planes run out of time, one
        // after the other.
        first.route("GET", "/slow", {200, "{}", 2500});
        second.route("GET", "/slow", {200, "{}", 2500});
        const std::string ca = bundle({&first, &second}).toStdString();
        ApiOptions options;
        options.timeout_s = 1;
        try {
            api_request({{first.base_url(), second.base_url()}, ca}, "GET", "/slow", options);
            QFAIL("expected a failure");
        } catch (const ApiError& e) {
            // Two wordings are accepted, since the limit can be noticed in more than one way.
            QVERIFY2(QString(e.what()).contains("timed out", Qt::CaseInsensitive) ||
                         QString(e.what()).contains("too slow", Qt::CaseInsensitive),
                     e.what());
        }
        // One request each: a time-out moves the call on to the next plane, and no plane is tried
        // twice.
        QCOMPARE(first.requests().size(), size_t(1));
        QCOMPARE(second.requests().size(), size_t(1));
    }

    // The time-out bounds the connection too: a peer that takes the connection and never starts
    // TLS is given up on, not waited for.
    void silent_handshake_times_out() {
        // The system completes TCP connections for a listening socket by itself, but nothing here
        // ever answers the TLS greeting, so the handshake hangs until the client gives up.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        ApiOptions options;
        options.timeout_s = 1;
        try {
            api_request({{"https://127.0.0.1:" + std::to_string(silent.serverPort())}, ""}, "GET",
                        "/api/providers", options);
            QFAIL("expected a failure");
        } catch (const ApiError& e) {
            // Compares the kind and not the text, because callers can act on the kind whatever the
            // wording.
            QVERIFY2(e.kind == ApiFailure::TimedOut, e.what());
        }
    }

    void certificate_that_does_not_verify_counts_as_unreachable() {
        // The argument true asks for a server whose certificate must fail verification, even
        // though its CA file goes into the bundle with the other's.
        TestControlPlane untrusted(true), trusted;
        trusted.route("GET", "/api/providers", {200, "[]"});
        const std::string ca = bundle({&untrusted, &trusted}).toStdString();
        const ApiReply reply = api_request({{untrusted.base_url(), trusted.base_url()}, ca}, "GET",
                                           "/api/providers", {});
        QCOMPARE(reply.status, 200L);
        // The handshake fails before any HTTP is sent, so neither headers nor a body reach a plane
        // that could not prove who it is.
        QCOMPARE(untrusted.requests().size(), size_t(0));
    }

    void user_agent_is_replaced_and_body_keeps_key_order() {
        TestControlPlane server;
        server.route("POST", "/api/sessions/request", {200, "{}"});
        const std::string ca = server.ca_file();
        // ordered_json keeps keys as they were inserted; plain json sorts them and would put
        // duration_hours before provider_id.
        nlohmann::ordered_json body;
        body["provider_id"] = "node-1";
        body["duration_hours"] = 1;
        ApiOptions options = bearer_options("tok123", 15, body);
        // Written in lower case because header names ignore case; a comparison by exact spelling
        // would miss it and send two user agents.
        options.headers.emplace_back("user-agent", "curl/1.0");
        api_request({{server.base_url()}, ca}, "POST", "/api/sessions/request", options);
        const auto seen = server.requests_to("POST", "/api/sessions/request");
        QCOMPARE(seen.size(), size_t(1));
        // One entry means that the caller's value was replaced, not joined by a second header.
        QCOMPARE(seen[0].headers.count("user-agent"), size_t(1));
        QCOMPARE(QString::fromStdString(seen[0].header("User-Agent")),
                 QString("Kolra-Windows/" KOLRA_PROJECT_VERSION));
        QCOMPARE(QString::fromStdString(seen[0].header("Authorization")), QString("Bearer tok123"));
        QCOMPARE(QString::fromStdString(seen[0].header("Content-Type")),
                 QString("application/json"));
        QCOMPARE(QString::fromStdString(seen[0].body),
                 QString(R"({"provider_id":"node-1","duration_hours":1})"));
    }

    void post_without_body_and_get_without_authorization() {
        TestControlPlane server;
        server.route("POST", "/api/sessions/disconnect-all", {200, "{}"});
        server.route("GET", "/api/providers", {200, "[]"});
        server.route("DELETE", "/api/thing", {204, ""});
        const std::string ca = server.ca_file();
        // These options carry a token and a time-out but no body, and the plane must see an empty
        // one, not "null" or "{}".
        api_request({{server.base_url()}, ca}, "POST", "/api/sessions/disconnect-all",
                    bearer_options("t", 5));
        api_request({{server.base_url()}, ca}, "GET", "/api/providers", {});
        // A 204 has no body by definition, and it still counts as a reply.
        QCOMPARE(api_request({{server.base_url()}, ca}, "DELETE", "/api/thing", {}).status, 204L);
        const auto post = server.requests_to("POST", "/api/sessions/disconnect-all");
        QCOMPARE(post.size(), size_t(1));
        QVERIFY(post[0].body.empty());
        const auto get = server.requests_to("GET", "/api/providers");
        QVERIFY(!get[0].has_header("Authorization"));
    }

    void plain_http_plane_is_never_used() {
        // Made without a certificate, this server speaks plain HTTP. It stands first in the list,
        // so it would be asked first if its scheme were accepted.
        LoopbackServer plain;
        // The handler runs on a thread of the server while the test reads the count, hence the
        // atomic.
        std::atomic<int> hits = 0;
        plain.routes().Get("/api/providers",
                           [&hits](const httplib::Request&, httplib::Response& res) {
                               ++hits;
                               res.set_content("[]", "application/json");
                           });
        plain.start();
        TestControlPlane secure;
        secure.route("GET", "/api/providers", {200, "[1]"});
        const ApiReply reply =
            api_request({{plain.url("").toStdString(), secure.base_url()}, secure.ca_file()}, "GET",
                        "/api/providers", {});
        // The two planes give different bodies, so "[1]" can only have come from the HTTPS one.
        QCOMPARE(reply.body, std::string("[1]"));
        QCOMPARE(hits.load(), 0);
    }

    void redirect_is_the_reply_and_not_followed() {
        LoopbackServer server(certificate_);
        std::atomic<int> hits = 0;
        server.routes().Get("/api/providers", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/elsewhere", 302);
        });
        // The target exists and counts its visits, so a client that followed the redirect would be
        // noticed even if it hid the 302.
        server.routes().Get("/elsewhere", [&hits](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content("[]", "application/json");
        });
        server.start();
        const ApiReply reply = api_request(loopback(server), "GET", "/api/providers", {});
        // Following a redirect could carry the token to another address, so the 302 itself goes
        // back to the caller.
        QCOMPARE(reply.status, 302L);
        QCOMPARE(hits.load(), 0);
    }

    // An error status is a reply for the caller to read, whatever Qt makes of it: a 401 is the
    // heartbeat's sign that the session was ended, whatever challenge comes with it.
    void error_status_is_a_reply_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("challenge");
        QTest::newRow("400") << 400 << "";
        QTest::newRow("401 without a challenge") << 401 << "";
        QTest::newRow("401 with a bearer challenge") << 401 << "Bearer";
        QTest::newRow("401 with a basic challenge") << 401 << "Basic realm=\"kolra\"";
        QTest::newRow("403") << 403 << "";
        QTest::newRow("407") << 407 << "";
        QTest::newRow("418") << 418 << "";
        QTest::newRow("429") << 429 << "";
        QTest::newRow("501") << 501 << "";
        QTest::newRow("599") << 599 << "";
    }
    void error_status_is_a_reply() {
        QFETCH(int, status);
        QFETCH(QString, challenge);
        LoopbackServer server(certificate_);
        const std::string header = challenge.toStdString();
        server.routes().Post("/api/user/heartbeat",
                             [status, header](const httplib::Request&, httplib::Response& res) {
                                 res.status = status;
                                 // An empty challenge leaves the header out altogether, which is
                                 // what the row without a challenge needs.
                                 if (!header.empty()) res.set_header("WWW-Authenticate", header);
                                 res.set_content(R"({"detail":"No"})", "application/json");
                             });
        server.start();
        const ApiReply reply =
            api_request(loopback(server), "POST", "/api/user/heartbeat", bearer_options("tok", 10));
        QCOMPARE(reply.status, long(status));
        // The body must survive as well as the status, since it holds the detail that explains the
        // refusal.
        QCOMPARE(reply.body, std::string(R"({"detail":"No"})"));
    }

    // The cap holds for the body as decoded: a compressed one is as large as an uncompressed one.
    void huge_body_is_a_failure_data() {
        QTest::addColumn<QString>("content_type");
        QTest::newRow("sent as it is") << "application/octet-stream";
        QTest::newRow("sent compressed") << "application/json";
    }
    void huge_body_is_a_failure() {
        QFETCH(QString, content_type);
        TestControlPlane server;
        // The body is 1024 bytes over the cap. Being all spaces it compresses to a small fraction
        // of that, so a limit counted on the bytes received would let the compressed row through.
        TestControlPlane::Reply huge{200, std::string(MAX_REPLY_BYTES + 1024, ' ')};
        // The content type decides whether the server compresses: it does so for JSON and leaves
        // octet-stream as it is.
        huge.content_type = content_type.toStdString();
        server.route("GET", "/api/providers", huge);
        const PlaneConfig config{{server.base_url()}, server.ca_file()};
        // This reader accepts every piece, so only the cap can end the streamed transfer.
        const BodyReader takes_all{[](long long) {}, [](const char*, size_t) { return true; }};
        // Both ways of reading a reply have to keep the same cap and report it in the same words.
        for (bool streamed : {false, true}) {
            try {
                if (streamed) {
                    api_request_streamed(config, "GET", "/api/providers", takes_all);
                } else {
                    api_request(config, "GET", "/api/providers", {});
                }
                QFAIL("expected a failure");
            } catch (const ApiError& e) {
                QVERIFY2(e.kind == ApiFailure::TooLarge, e.what());
                QCOMPARE(QString(e.what()), QString("Reply larger than 32 MiB"));
            }
        }
    }

    void streamed_body_arrives_whole_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("small") << 10;
        // 1 << 20 is 1048576 bytes, too much for one read, so the pieces must be joined in order.
        QTest::newRow("many reads") << (1 << 20);
    }
    void streamed_body_arrives_whole() {
        QFETCH(int, size);
        std::string body(static_cast<size_t>(size), ' ');
        // The repeating alphabet makes a lost, doubled or swapped piece show up, which a body of
        // one letter would not.
        for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
        TestControlPlane server;
        // Not compressed, so that its size is announced.
        TestControlPlane::Reply reply{200, body};
        reply.content_type = "application/octet-stream";
        server.route("GET", "/api/providers", reply);
        // Every call of the start callback is kept, so that a second one would be seen.
        std::vector<long long> starts;
        std::string joined;
        const long status =
            api_request_streamed({{server.base_url()}, server.ca_file()}, "GET", "/api/providers",
                                 {[&](long long announced) { starts.push_back(announced); },
                                  [&](const char* data, size_t got) {
                                      joined.append(data, got);
                                      return true;
                                  }})
                .status;
        QCOMPARE(status, 200L);
        // Comparing with a list of one element checks two things: the callback came exactly once,
        // also for the empty body, and it was given the full size.
        QCOMPARE(starts, std::vector<long long>{static_cast<long long>(body.size())});
        // QVERIFY rather than QCOMPARE, so that a mismatch does not print a megabyte of text.
        QVERIFY(joined == body);
    }

    // A reader that has seen enough ends the transfer; the reply is no failure for it.
    void reader_that_wants_no_more_ends_the_transfer() {
        TestControlPlane server;
        server.route("GET", "/api/providers", {200, std::string(8u << 20, 'x')});
        size_t taken = 0;
        const long status =
            api_request_streamed({{server.base_url()}, server.ca_file()}, "GET", "/api/providers",
                                 {[](long long) {},
                                  [&](const char*, size_t got) {
                                      taken += got;
                                      // Refuses to go on after the first piece it is given.
                                      return false;
                                  }})
                .status;
        // The status came before the body, so it is returned even though most of the body was
        // never read.
        QCOMPARE(status, 200L);
        // Less than 1 MiB of the 8 MiB was handed over, which shows that the transfer stopped
        // early and was not read to its end and then thrown away.
        QVERIFY(taken > 0 && taken < (1u << 20));
    }

    // The list the process starts with: KOLRA_CONTROL_PLANES when set (set but empty means none),
    // else the build's; each entry trimmed and without trailing slashes.
    void environment_fixes_the_list_data() {
        // A column of its own, because an unset variable and an empty one have the same value here
        // but lead to different lists.
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("planes");
        QTest::newRow("unset") << false << QByteArray() << QStringList{KOLRA_CONTROL_PLANE};
        // Windows keeps no empty variables: setting one to nothing removes it.
        if (!IS_WINDOWS) QTest::newRow("empty") << true << QByteArray() << QStringList{};
        // The text splits at its commas into three entries. The first loses its spaces and then
        // its slash, the empty one in the middle is dropped, and the last loses both slashes.
        QTest::newRow("two, trimmed")
            << true << QByteArray(" https://a.example/ ,,https://b.example//")
            << QStringList{"https://a.example", "https://b.example"};
    }
    void environment_fixes_the_list() {
        QFETCH(bool, set);
        QFETCH(QByteArray, value);
        QFETCH(QStringList, planes);
        // nullopt removes the variable, while an empty value keeps it set to nothing.
        env_.set("KOLRA_CONTROL_PLANES", set ? std::optional(value) : std::nullopt);
        env_.set("KOLRA_CA_BUNDLE", "/etc/kolra/ca.pem");
        const PlaneConfig config = plane_config_from_environment();
        // Taken away before the comparisons, because a failing QCOMPARE returns at once and would
        // leave it set.
        env_.set("KOLRA_CA_BUNDLE", std::nullopt);
        QStringList got;
        for (const std::string& plane : config.planes) got << QString::fromStdString(plane);
        QCOMPARE(got, planes);
        QCOMPARE(config.ca_bundle, std::string("/etc/kolra/ca.pem"));
        // Read again now that the variable is gone: without it the bundle is an empty string, and
        // the environment is looked at on each call, not remembered.
        QCOMPARE(plane_config_from_environment().ca_bundle, std::string());
    }
};

QTEST_GUILESS_MAIN(ApiRequestTest)
#include "test_api_request.moc"
