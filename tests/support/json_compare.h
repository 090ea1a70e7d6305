#pragma once
// JSON values in Qt Test: QCOMPARE prints them as JSON text, and QFETCH takes them. Qt Test looks
// for a QDebug stream operator; on Windows nlohmann's conversion operators then meet the QDebug
// overload for the system's MSG structure, which does not compile while MSG is incomplete, so
// the system header that defines it comes first there.
#ifdef _WIN32
#include <windows.h>
#endif

#include <QTest>

#include "controlplane/records.h"

namespace QTest {
template <>
inline char* toString(const json& value) {
    return qstrdup(value.dump().c_str());
}
}  // namespace QTest
