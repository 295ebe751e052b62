// SPDX-License-Identifier: GPL-3.0-or-later
#include "onboardingharness.h"

#include "core/signalwait.h"

#include <QFile>

#include <stdexcept>

namespace {

// A coroutine of its own (not a lambda): its arguments live in its frame until it ends.
QCoro::Task<void> installInto(OnboardingHarness *harness, QString pem)
{
    // Counted before the gate and the refusal, so a refused attempt counts as well.
    ++harness->trustInstallCount;
    if (harness->installGate)
        co_await SignalWait(harness->installGate, &QTimer::timeout);
    // Read after the wait, so a test can still set the refusal while the gate holds the installer.
    if (!harness->refuseTrustWith.isEmpty())
        throw std::runtime_error(harness->refuseTrustWith.toStdString());
    // QFile::copy does not overwrite, and the constructor has already put an empty file at this
    // path.
    QFile::remove(harness->trustStorePath());
    if (!QFile::copy(pem, harness->trustStorePath()))
        throw std::runtime_error("copy failed");
    co_return;
}

} // namespace

OnboardingHarness::OnboardingHarness(bool systemPrograms)
    : stack(systemPrograms)
{
    // The store starts as an existing file without any certificate in it.
    TestFiles::write(trustStorePath(), QByteArray());
    CertificateTrustEnvironment trust;
    trust.systemStorePath = trustStorePath();
    trust.nssHome = scratch.filePath(QStringLiteral("home"));
    trust.certutilPath = scratch.filePath(QStringLiteral("no-certutil"));
    // The lambda is no coroutine itself; it only hands the pointer on to installInto, whose frame
    // then keeps it. The harness must therefore outlive a pending installation.
    trust.installInSystemStore = [this](QString pem) {
        return installInto(this, pem);
    };
    certificates = std::make_unique<CertificateAuthorityManager>(stack.app.store(), trust);
    stack.start();
}

OnboardingDependencies OnboardingHarness::dependencies()
{
    // The two lambdas read the harness's fields when they are called, so a test may change
    // chosenFolder or folderAccessible after the view is made.
    return OnboardingDependencies {
        .config = stack.app.store(),
        .services = *stack.manager,
        .sites = *stack.sites,
        .certificates = *certificates,
        .downloads = stack.downloads,
        .binaries = stack.binary,
        .defaults = stack.defaults,
        .presenter = stack.presenter,
        .chooseFolder = [this] { return chosenFolder; },
        .executablePath = {},
        .linkPath = linkPath(),
        .canReadAndWrite = [this](const QString &) { return folderAccessible; },
    };
}

std::unique_ptr<OnboardingView> OnboardingHarness::makeView()
{
    return std::make_unique<OnboardingView>(dependencies());
}
