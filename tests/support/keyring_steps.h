#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs sign-in store steps in a new process of kolra_keyring_tool in penv (keyring_tool.cpp
// names them); its lines, or the failure.
QStringList run_keyring_tool(const QProcessEnvironment& penv, const QStringList& steps);

// The regular files under root whose bytes hold needle.
QStringList files_holding(const QString& root, const QByteArray& needle);
