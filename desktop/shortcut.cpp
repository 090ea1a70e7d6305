/*
 * Creates the desktop shortcut by writing a PowerShell script and starting it detached. The
 * overload without arguments fills a ShortcutEnv from the running system; the other one takes its
 * decisions and its process start from that struct, so it works with substituted values too. The
 * script has to be written and closed before PowerShell is started on it.
 */
#include "desktop/shortcut.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "base/paths.h"

namespace {

// PowerShell takes the apostrophe and U+2018..U+201B alike as single quotes.
bool is_single_quote(QChar c) {
    return c == u'\'' || (c.unicode() >= 0x2018 && c.unicode() <= 0x201B);
}

// O'Neil becomes 'O''Neil'. A quote left single would end the literal early and break the script
// line.
std::string single_quoted(const std::string& text) {
    QString out = "'";
    for (const QChar c : QString::fromStdString(text)) {
        out += c;
        if (is_single_quote(c)) out += c;
    }
    out += "'";
    return out.toStdString();
}

std::string windows_path(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

bool write_script(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // Truncate matters because the script name is fixed: the tail of a longer earlier script would
    // otherwise stay behind the new text.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(bytes) == bytes.size();
}

// True means only that the program was started; whether the script then succeeds is not known
// here.
bool start_detached_quietly(const std::string& program, const std::vector<std::string>& args) {
    QStringList list;
    for (const std::string& a : args) list << QString::fromStdString(a);
    QProcess process;
    process.setProgram(QString::fromStdString(program));
    process.setArguments(list);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

}  // namespace

std::string shortcut_script(const std::string& shortcut_path, const std::string& target_path) {
    const char* eol = "\r\n";
    std::string s;
    s += std::string("$shell = New-Object -ComObject WScript.Shell") + eol;
    s += "$shortcut = $shell.CreateShortcut(" + single_quoted(shortcut_path) + ")" + eol;
    s += "$shortcut.TargetPath = " + single_quoted(target_path) + eol;
    s += "$shortcut.Description = " + single_quoted("Kolra - Decentralized VPN") + eol;
    // CreateShortcut only prepares an object in memory; the .lnk file appears with Save.
    s += std::string("$shortcut.Save()") + eol;
    return s;
}

QByteArray shortcut_script_bytes(const std::string& shortcut_path, const std::string& target_path) {
    return QByteArray("\xEF\xBB\xBF") +
           QByteArray::fromStdString(shortcut_script(shortcut_path, target_path));
}

void create_desktop_shortcut(const ShortcutEnv& env) {
    if (!env.is_windows) return;
    const std::string link = windows_path(env.home + "/Desktop/Kolra.lnk");
    // An existing link is left alone even if it points at another executable. A deleted one is
    // made again by the next call.
    if (env.exists(link)) return;
    // The script stays in the temporary directory afterwards, since PowerShell may read it only
    // after this function has returned.
    const QString script = QDir(QString::fromStdString(env.temp_dir)).filePath("klro_mklink.ps1");
    if (!write_script(script, shortcut_script_bytes(link, env.exe))) return;
    env.start_detached("powershell", {"-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden",
                                      "-File", QDir::toNativeSeparators(script).toStdString()});
}

void create_desktop_shortcut() {
    ShortcutEnv env;
    env.is_windows = IS_WINDOWS;
    if (!env.is_windows) return;
    env.home = QDir::toNativeSeparators(QDir::homePath()).toStdString();
    env.temp_dir = temp_dir();
    // applicationFilePath needs the QCoreApplication object, so call this only once that exists.
    env.exe = QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdString();
    env.exists = [](const std::string& path) {
        return QFileInfo::exists(QString::fromStdString(path));
    };
    env.start_detached = start_detached_quietly;
    create_desktop_shortcut(env);
}
