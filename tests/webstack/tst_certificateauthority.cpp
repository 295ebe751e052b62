// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstCertificateauthority : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstCertificateauthority)
#include "tst_certificateauthority.moc"
