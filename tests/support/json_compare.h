#pragma once
// QCOMPARE of two JSON values prints them as JSON text. Without this, Qt Test looks for a QDebug
// stream operator, and on Windows nlohmann's conversion operators then meet the QDebug overload
// for the system's MSG structure, which does not compile.
#include <QTest>

#include "controlplane/records.h"

namespace QTest {
template <>
inline char* toString(const json& value) {
    return qstrdup(value.dump().c_str());
}
}  // namespace QTest
