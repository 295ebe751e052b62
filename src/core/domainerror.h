// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <stdexcept>

// An operation's failure as the user is told about it: an error domain (the
// component's name), a code within that domain, and a user-facing message.
// Each manager derives its own error type from it.
class DomainError : public std::runtime_error
{
public:
    DomainError(const QString &domain, int code, const QString &message)
        : std::runtime_error(message.toStdString())
        , m_domain(domain)
        , m_code(code)
    { }

    QString domain() const { return m_domain; }
    int code() const noexcept { return m_code; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    QString m_domain;
    int m_code;
};
