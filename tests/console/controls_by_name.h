// The tests' seam into windows that keep their controls private: a control is found by its
// objectName, as every widget carries one.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QString>
#include <array>

// The control `name` of `owner` (searched through its children). A missing name ends the run at
// once rather than hand a null pointer to an assertion.
template <typename T>
T* Control(const QObject& owner, const QString& name) {
    T* found = owner.findChild<T*>(name);
    if (!found) qFatal("no control named %s", qPrintable(name));
    return found;
}

// The add-server dialog's four octet fields, MskIp1 to MskIp4.
inline std::array<QLineEdit*, 4> IpOctets(const QObject& dialog) {
    std::array<QLineEdit*, 4> octets{};
    for (int i = 0; i < 4; ++i)
        octets[std::size_t(i)] = Control<QLineEdit>(dialog, QStringLiteral("MskIp%1").arg(i + 1));
    return octets;
}
