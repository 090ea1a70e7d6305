#pragma once
// The compiled recording fake tool of the Windows build (fake_tool_win.cpp), copied under the
// name of the tool it stands in for.
#include <QFile>
#include <QString>

#ifdef _WIN32
inline bool install_fake_tool(const QString& path) {
    QFile::remove(path);
    return QFile::copy(KOLRA_BUILD_DIR "/fake_tool.exe", path);
}
#endif
