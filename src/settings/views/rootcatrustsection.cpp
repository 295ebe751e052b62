// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/views/rootcatrustsection.h"

#include "core/domainerror.h"
#include "core/errorpresenter.h"
#include "settings/views/actionstatusgroup.h"
#include "settings/views/settingspage.h"
#include "ui/systemcolors.h"
#include "webstack/certificateauthoritymanager.h"

#include <QLabel>
#include <QPushButton>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

// Draws the state of the root certificate's trust and runs the check and the installation behind
// it. The member flags are the single source for the display: the two coroutines set them and call
// showTrust(), which redraws the whole group from them. Both coroutines hold the section as a
// QPointer and test it after awaiting, because the widget may be deleted while they are suspended.
// A run that completes with the section still alive ends by emitting trustChecked().
QString describe(const std::exception &error)
{
    // A DomainError gives its own message(); other exceptions give what(), read as UTF-8.
    if (const auto *domain = dynamic_cast<const DomainError *>(&error))
        return domain->message();
    return QString::fromUtf8(error.what());
}

} // namespace

RootCaTrustSection::RootCaTrustSection(SettingsDependencies deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
{
    const ActionStatusGroup group = ActionStatusGroup::build(
        this,
        u"Calvora can install a Root CA in your system trust store so browser HTTPS lock badges "
        "appear green without security warnings."_s,
        ActionStatusGroup::Status::singleLine);
    m_trustStatus = group.status;
    m_trustStatus->setObjectName(u"trustStatus"_s);
    m_trust = group.button;
    m_trust->setObjectName(u"trustRootCA"_s);
    // The click handler drops the returned task. A QCoro task starts at once and goes on without
    // its handle, and installRootCATrust() handles its own failures, so nobody has to await it.
    connect(m_trust, &QPushButton::clicked, this, [this] { installRootCATrust(this, m_deps); });
    m_trustError = group.feedback;
    m_trustError->setObjectName(u"trustError"_s);
    SettingsPage::setColor(m_trustError, SystemColors::color(SystemColor::red, palette()));
    // The checking flag starts out true, so the first drawing says a check is running and keeps
    // the button disabled until checkTrust() has delivered an answer.
    showTrust();
}

void RootCaTrustSection::checkTrust()
{
    checkCaTrust(this, m_deps.certificates);
}

void RootCaTrustSection::showTrust()
{
    const QPalette &pal = palette();
    QString status;
    QColor color = SettingsPage::secondary();
    // The order is the precedence: a running check hides the older answer, and trusted wins over
    // merely generated.
    if (m_isCheckingCaTrust) {
        status = u"Checking system trust store…"_s;
    } else if (m_isCaTrusted) {
        status = u"Root CA Trusted in system trust store"_s;
        color = SystemColors::color(SystemColor::green, pal);
    } else if (m_isCaGenerated) {
        status = u"Root CA Generated, Not Trusted"_s;
        color = SystemColors::color(SystemColor::orange, pal);
    } else {
        status = u"Root CA Not Generated or Trusted"_s;
    }
    m_trustStatus->setText(status);
    SettingsPage::setColor(m_trustStatus, color);
    // The doubled ampersand shows as a single one; alone it would mark a keyboard shortcut in the
    // button's text.
    m_trust->setText(m_isUpdatingCaTrust ? u"Installing…"_s
                         : m_isCaTrusted ? u"Reinstall && Verify"_s
                                         : u"Trust Root CA in system trust store"_s);
    m_trust->setEnabled(!m_isUpdatingCaTrust && !m_isCheckingCaTrust && m_deps.certificates);
    m_trustError->setText(m_caTrustError.value_or(QString()));
    m_trustError->setVisible(m_caTrustError.has_value());
}

QCoro::Task<void> RootCaTrustSection::checkCaTrust(QPointer<RootCaTrustSection> section,
                                                   CertificateAuthorityManager *certificates)
{
    if (!certificates)
        co_return;
    if (section) {
        section->m_isCheckingCaTrust = true;
        section->showTrust();
    }
    // Read before the suspension, so both answers are stored together once the trust check
    // returns.
    const bool exists = certificates->rootCAExists();
    auto check = certificates->isRootCATrusted();
    const bool trusted = co_await std::move(check);
    if (!section)
        co_return;
    section->m_isCaGenerated = exists;
    section->m_isCaTrusted = trusted;
    section->m_caTrustError.reset();
    section->m_isCheckingCaTrust = false;
    section->showTrust();
    Q_EMIT section->trustChecked();
}

QCoro::Task<void> RootCaTrustSection::installRootCATrust(QPointer<RootCaTrustSection> section,
                                                         SettingsDependencies deps)
{
    // A second call during an installation ends here, so two installations for the same section do
    // not overlap.
    if (!section || section->m_isUpdatingCaTrust || !deps.certificates)
        co_return;
    section->m_isUpdatingCaTrust = true;
    section->m_caTrustError.reset();
    section->showTrust();
    std::optional<QString> failure;
    try {
        auto task = deps.certificates->trustRootCA();
        co_await std::move(task);
        auto check = deps.certificates->isRootCATrusted();
        // An installation that returns without an exception is not yet a success: the store is
        // asked again, and a negative answer becomes the failure text.
        if (!co_await std::move(check))
            failure = u"The certificate was generated, but this computer still does not trust "
                      "it."_s;
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    // The outcome is reported before the section is tested, so the user hears of it even when the
    // settings were closed meanwhile. The coroutine's own copy of deps makes this possible.
    if (failure)
        deps.presenter.showError(u"Root CA Installation Failed"_s, *failure);
    else
        deps.presenter.showSuccess(u"Root CA Trusted"_s,
                                   u"System trust store trust was verified successfully."_s);
    if (!section)
        co_return;
    // Success implies that the certificate exists. After a failure it may or may not, so it is
    // looked up: if it is there, the status reads "Root CA Generated, Not Trusted" beside the
    // error.
    section->m_isCaGenerated = failure ? deps.certificates->rootCAExists() : true;
    section->m_isCaTrusted = !failure;
    section->m_caTrustError = failure;
    section->m_isUpdatingCaTrust = false;
    section->showTrust();
    Q_EMIT section->trustChecked();
}
