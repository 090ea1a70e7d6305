#include "tunneld/interface_names.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <random>

namespace {

constexpr int KEY_BYTES = 32;
constexpr int NAME_HEX_DIGITS = 13;

}  // namespace

InterfaceNames::InterfaceNames() {
    std::random_device random;
    for (int i = 0; i < KEY_BYTES; ++i) key_ += static_cast<char>(random() & 0xff);
}

std::string InterfaceNames::for_caller(uid_t uid, const std::string& requested) const {
    const std::string message = std::to_string(uid) + '\0' + requested;
    const QByteArray mac = QMessageAuthenticationCode::hash(QByteArray::fromStdString(message),
                                                            QByteArray::fromStdString(key_),
                                                            QCryptographicHash::Sha256);
    return "kt" + mac.toHex().left(NAME_HEX_DIGITS).toStdString();
}
