/*
 * Drives a real client through its widgets with simulated clicks and keys, and asks the control
 * plane directly for the figures to compare with. start_devplane_for_client comes first, because
 * it hands the plane's address and CA file to later clients through the process environment.
 * E2eClient then builds a client around a recorded command runner, a fake WireGuard and a clock
 * moved by hand. The actions that talk to the plane end with settle(), so a caller can read the
 * screen straight after them, once it has checked that the test has not failed.
 */
#include "e2e_client.h"
#include "app/klro_client_testing.h"
#include "connection/session_controller.h"
#include "ui/login_screen.h"
#include "ui/register_screen.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>

#include <unistd.h>

#include "base/paths.h"
#include "tunnel/wg_tools.h"
#include "ui/main_screen.h"
#include "ui/provider_list_view.h"

namespace {

// What a watcher saw of the modal box it accepted; stop ends the watch.
struct ModalCatch {
    // Both stay empty when no box was accepted, which is how a caller can tell.
    QString title, text;
    // Set by the caller, read by the timer: the two share this record through a shared_ptr.
    bool stop = false;
};

// Accepts the next modal box that opens, unless the watch is stopped first.
void accept_next_modal(std::shared_ptr<ModalCatch> seen, int tries = 500) {
    // Looks once every 10 ms and re-arms itself, so 500 tries mean 501 looks over about 5 s. A
    // timer is needed because a modal box may run its own event loop inside the click that opened
    // it. The lambda's copy of seen keeps the record alive after the caller has returned.
    QTimer::singleShot(10, [seen, tries] {
        if (seen->stop) return;
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            // When the tries run out the watch ends quietly and seen keeps its empty texts.
            if (tries > 0) accept_next_modal(seen, tries - 1);
            return;
        }
        seen->title = modal->windowTitle();
        // QMessageBox gives its text label this object name; with another kind of dialog text
        // stays empty. Title and text are read before accept(), which may lead to the box being
        // destroyed.
        if (auto* label = modal->findChild<QLabel*>("qt_msgbox_label")) seen->text = label->text();
        if (auto* box = qobject_cast<QDialog*>(modal)) box->accept();
    });
}

// A record that lacks either field falls back to the default and counts as not usable.
bool usable(const nlohmann::json& node) {
    return node.value("online", false) == true && node.value("status", "") == "active";
}

// A missing, null or non-string field gives an empty string, which no non-empty search matches.
// value() would throw on a null here.
QString lower_field(const nlohmann::json& node, const char* key) {
    const auto it = node.find(key);
    return it != node.end() && it->is_string() ? QString::fromStdString(*it).toLower() : QString();
}

}  // namespace

QString start_devplane_for_client(DevplaneProcess& plane, const QStringList& extra) {
    if (!QFile::exists(devplane_path())) return "kolra-devplane is not built";
    if (!plane.start(extra)) return "kolra-devplane did not start: " + plane.stderr_text();
    // The port is known only once the plane runs, so the environment is set after a successful
    // start and stays untouched on failure.
    qputenv("KOLRA_CONTROL_PLANES", "https://127.0.0.1:" + QByteArray::number(plane.port()));
    qputenv("KOLRA_CA_BUNDLE", (plane.data_dir() + "/ca.pem").toLocal8Bit());
    return {};
}

E2eClient::E2eClient() {
    ClientEnv env;
    env.tunnel.runner = runner;
    env.tunnel.is_windows = false;
    // Only the wg-quick path appears to exist, so the result does not depend on the tools
    // installed on the machine.
    env.tunnel.file_exists = [](const std::string& path) { return path == WG_QUICK_PATH; };
    env.tunnel.temp_dir = temp_dir();
    // Works on env.tunnel, so it has to come before env is moved into the client.
    wireguard = FakeWireGuard::install(env.tunnel, clock);
    env.arguments = {"kolra"};
    env.tray_support = false;
    env.clock = clock;
    client = std::make_unique<KLROClient>(std::move(env));
    client->root()->activateWindow();
    // Keyboard focus needs an active window. A failure marks the test as failed but leaves only
    // this constructor; client is already set by then.
    QVERIFY(QTest::qWaitForWindowActive(client->root()));
}

E2eClient::~E2eClient() {
    // The client goes first, while the runner, the clock and the fake WireGuard it uses are still
    // held here.
    client.reset();
}

QStringList E2eClient::wg_quick_calls() const {
    QStringList out;
    for (const std::string& line : runner->command_lines()) {
        const QString text = QString::fromStdString(line);
        // The trailing space keeps to runs of wg-quick itself; other recorded commands are dropped
        // and the order is kept.
        if (text.startsWith("wg-quick ")) out << text;
    }
    return out;
}

QString E2eClient::token() const {
    return QString::fromStdString(client->token().value_or(""));
}

std::string unique_user(const std::string& prefix) {
    static std::atomic<int> counter{0};
    // The process id separates test programs running at once and the counter separates calls
    // within one: "ann" in process 4711 gives "ann-4711-1", then "ann-4711-2".
    return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

QString text_colour(QWidget* w) {
    // Applies the style first; without it the palette could still hold the colours from before
    // styling.
    w->ensurePolished();
    return w->palette().color(w->foregroundRole()).name();
}

QPushButton* visible_button(KLROClient& c, const QString& text) {
    for (QPushButton* b : c.root()->findChildren<QPushButton*>()) {
        // Text is compared exactly, and hidden buttons are passed over because more than one
        // screen uses the same label.
        if (b->text() == text && b->isVisible()) return b;
    }
    return nullptr;
}

void sign_up(KLROClient& c, const QString& user, const QString& password, QString* box_title,
             QString* box_text) {
    QPushButton* open = visible_button(c, "CREATE ACCOUNT");
    QVERIFY(open);
    QTest::mouseClick(open, Qt::LeftButton);
    QVERIFY(c.register_screen());
    QTest::keyClicks(c.register_screen()->reg["user"], user);
    QTest::keyClicks(c.register_screen()->reg["email"], user + "@example.org");
    QTest::keyClicks(c.register_screen()->reg["pass"], password);
    QTest::mouseClick(c.register_screen()->terms, Qt::LeftButton);
    QVERIFY(c.register_screen()->terms->isChecked());
    // Looked up again, since the button found first belonged to the sign-in screen and this one to
    // the form.
    QPushButton* create = visible_button(c, "CREATE ACCOUNT");
    QVERIFY(create);
    const auto seen = std::make_shared<ModalCatch>();
    // Has to be armed before the click, which may not return until the box is closed.
    accept_next_modal(seen);
    QTest::mouseClick(create, Qt::LeftButton);
    settle(session_of(c));
    // If no box came, as with a refused name, a watch left running could accept a later, unrelated
    // one.
    seen->stop = true;
    *box_title = seen->title;
    *box_text = seen->text;
}

void sign_in(KLROClient& c, const QString& user, const QString& password) {
    QVERIFY(c.login_screen());
    // Typing adds to what a field already holds, so both fields should be empty on entry. A
    // refused sign-in does not fail here; the caller checks the outcome.
    QTest::keyClicks(c.login_screen()->e_user, user);
    QTest::keyClicks(c.login_screen()->e_pass, password);
    QPushButton* button = visible_button(c, "SIGN IN");
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    settle(session_of(c));
}

void search_for(KLROClient& c, const QString& text) {
    QVERIFY(c.main_screen()->search_entry);
    // A message box that closed may have left no window active.
    c.root()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(c.root()));
    QTest::mouseClick(c.main_screen()->search_entry, Qt::LeftButton);
    // Keys sent before the field has focus could be lost, so the click is given time to take
    // effect.
    QTRY_VERIFY(c.main_screen()->search_entry->hasFocus());
    QTest::keyClicks(c.main_screen()->search_entry, text);
}

void click_row(KLROClient& c, int row) {
    QVERIFY(c.main_screen()->list_canvas);
    const QModelIndex index = c.main_screen()->list_canvas->model()->index(row, 0);
    QVERIFY(index.isValid());
    // A row outside the visible part has no clickable rectangle in the viewport, so it is scrolled
    // into view before its centre is computed. The click goes to the viewport, the widget that
    // receives an item view's mouse events.
    c.main_screen()->list_canvas->scrollTo(index);
    QTest::mouseClick(c.main_screen()->list_canvas->viewport(), Qt::LeftButton, {},
                      c.main_screen()->list_canvas->visualRect(index).center());
}

int usable_nodes(DevplaneProcess& plane, const QString& needle) {
    const Reply reply = plane.call("GET", "/api/providers");
    // -1 cannot be mistaken for a count, so a failed call does not look like an empty list.
    if (reply.status != 200 || !reply.body.is_array()) return -1;
    const QString search = needle.trimmed().toLower();
    int count = 0;
    for (const nlohmann::json& node : reply.body) {
        if (!usable(node)) continue;
        // An empty search takes each usable node. A node matching by both city and country still
        // counts once.
        if (search.isEmpty() || lower_field(node, "city").contains(search) ||
            lower_field(node, "country").contains(search))
            ++count;
    }
    return count;
}

nlohmann::json node_record(DevplaneProcess& plane, const std::string& provider_id) {
    const Reply reply = plane.call("GET", "/api/providers");
    // A reply that is no list gives null, just like an unknown id. Unlike usable_nodes, this also
    // finds nodes that are offline.
    if (!reply.body.is_array()) return nullptr;
    for (const nlohmann::json& node : reply.body) {
        if (node.value("provider_id", "") == provider_id) return node;
    }
    return nullptr;
}
