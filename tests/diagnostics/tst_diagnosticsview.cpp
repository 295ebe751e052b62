// SPDX-License-Identifier: GPL-3.0-or-later
// The "Support Diagnostics" window over real managers: live counts, the busy button, the status
// line's colour and the reveal row across a failed export.
#include "capture/inspector/requestinspector.h"
#include "diagnostics/diagnosticsexportmanager.h"
#include "diagnostics/views/diagnosticsexportview.h"
#include "services/servicestack.h"
#include "sites/recordingdesktop.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

QPushButton *button(QWidget &view, const QString &prefix)
{
    for (QPushButton *candidate : view.findChildren<QPushButton *>()) {
        if (candidate->text().startsWith(prefix))
            return candidate;
    }
    return nullptr;
}

// What the window cuts off: a label given less height than its wrapped text needs, or one
// below the window's bottom that no scrolling brings into view.
QStringList cutLabels(QWidget &view)
{
    QStringList cut;
    for (QLabel *label : view.findChildren<QLabel *>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        const bool squeezed
            = label->wordWrap() && label->height() < label->heightForWidth(label->width());
        const QRect shown(label->mapTo(&view, QPoint(0, 0)), label->size());
        QScrollArea *area = nullptr;
        for (QWidget *parent = label->parentWidget(); parent && !area;
             parent = parent->parentWidget())
            area = qobject_cast<QScrollArea *>(parent);
        const bool outside = !area && !view.rect().contains(shown);
        if (squeezed || outside)
            cut << label->text();
    }
    return cut;
}

} // namespace

class TestDiagnosticsView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void followsTheManagers();
};

void TestDiagnosticsView::followsTheManagers()
{
    ServiceStack stack;
    ServiceManager &services = stack.start();
    RequestInspector requests(stack.app.store());
    RecordingDesktop desktop;
    DiagnosticsExportManager diagnostics(stack.app.store(), desktop);
    DiagnosticsExportView view(diagnostics, services, *stack.sites, requests);
    view.show();

    QCOMPARE(view.servicesCountText(),
             QStringLiteral("%1 services").arg(services.services().size()));
    QCOMPARE(view.sitesCountText(), QStringLiteral("0 sites"));
    QCOMPARE(view.requestsCountText(), QStringLiteral("0 requests"));
    auto *status = view.findChild<QLabel *>(QStringLiteral("diagnosticsStatus"));
    QVERIFY(status && status->isHidden());
    QPushButton *reveal = button(view, QStringLiteral("Reveal in File Manager"));
    QVERIFY(reveal && !reveal->isVisible());

    // Requests arriving while the window is open are counted, the filtered-out ones too.
    HttpRequest request;
    request.timestamp = QDateTime::currentDateTimeUtc();
    request.method = QStringLiteral("GET");
    request.path = QStringLiteral("/");
    requests.appendRequests({request, request});
    QTRY_COMPARE(view.requestsCountText(), QStringLiteral("2 requests"));

    QPushButton *exportButton = button(view, QStringLiteral("Export Diagnostics Bundle"));
    QVERIFY(exportButton);
    // The button as it is while the bundle is built, seen when the work begins: a quick export
    // may be over before the click returns.
    QStringList busyTexts;
    QList<bool> busyEnabled;
    connect(&diagnostics, &DiagnosticsExportManager::isExportingChanged, this, [&](bool exporting) {
        if (exporting) {
            busyTexts << exportButton->text();
            busyEnabled << exportButton->isEnabled();
        }
    });
    QSignalSpy finished(&diagnostics, &DiagnosticsExportManager::exportFinished);
    exportButton->click();
    QVERIFY(Waiting::caught(finished, 1, 30s));
    QCOMPARE(busyTexts, QStringList {QStringLiteral("Building Bundle…")});
    QCOMPARE(busyEnabled, QList<bool> {false});
    QCOMPARE(exportButton->text(), QStringLiteral("Export Diagnostics Bundle"));
    QVERIFY(exportButton->isEnabled());
    QCOMPARE(status->text(), QStringLiteral("Diagnostics bundle ready"));
    QVERIFY(status->isVisible());
    QVERIFY(status->palette().color(QPalette::WindowText) != QColor(Qt::red));
    QVERIFY(reveal->isVisible());
    const QString archive = *diagnostics.lastExportPath();
    const QString fileName = QFileInfo(archive).fileName();
    bool nameShown = false;
    for (QLabel *label : view.findChildren<QLabel *>())
        nameShown = nameShown || label->text() == fileName;
    QVERIFY(nameShown);

    // A failed export keeps the earlier bundle on offer and shows its line in red: a file
    // stands where the bundles' folder belongs.
    const QString output = stack.app.store().appSupportDir() + QStringLiteral("/diagnostics");
    QVERIFY(QDir(output).removeRecursively());
    QVERIFY(QFile(output).open(QIODevice::WriteOnly));
    exportButton->click();
    QVERIFY(Waiting::caught(finished, 2, 30s));
    // The line says why, not only that it failed.
    QCOMPARE(status->text(),
             QStringLiteral("Diagnostics export failed: Could not create the folder %1: a file of "
                            "that name is in the way.")
                 .arg(output));
    QCOMPARE(status->palette().color(QPalette::WindowText), QColor(Qt::red));
    QVERIFY(reveal->isVisible());
    // The window at the size it opens with shows all of its text, also with a larger font.
    view.resize(620, 430);
    QTRY_COMPARE(cutLabels(view), QStringList {});
    QFont larger = view.font();
    larger.setPointSizeF(larger.pointSizeF() + 2);
    view.setFont(larger);
    QTRY_COMPARE(cutLabels(view), QStringList {});
    reveal->click();
    QCOMPARE(desktop.revealed, QStringList {archive});
}

QTEST_MAIN(TestDiagnosticsView)
#include "tst_diagnosticsview.moc"
