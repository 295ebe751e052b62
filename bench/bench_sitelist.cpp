// SPDX-License-Identifier: GPL-3.0-or-later
//
// The site list's filter with 5,000 sites: the time of one keystroke in the filter field, from
// the key press until the list has filtered, laid out and painted, typed forward and erased
// again. Also one publication of the whole list and a scroll from top to bottom.

#include "recordingdesktop.h"
#include "sitesfixture.h"

#include "sites/views/selectablesitelist.h"
#include "ui/searchfield.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Key press to painted list: the widget repaints synchronously so the paint is counted.
double keystroke(QLineEdit *edit, QListView *list, Qt::Key key, QChar text)
{
    const auto start = Clock::now();
    if (text.isNull())
        QTest::keyClick(edit, key);
    else
        QTest::keyClick(edit, text.toLatin1());
    QCoreApplication::sendPostedEvents();
    list->viewport()->repaint();
    return millisecondsSince(start);
}

void report(const char *what, QList<double> figures)
{
    std::sort(figures.begin(), figures.end());
    const double median = figures.at(figures.size() / 2);
    std::printf("%-44s median %7.2f ms  max %7.2f ms  (%lld samples)\n", what, median,
                figures.last(), static_cast<long long>(figures.size()));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XCTestConfigurationFilePath", "bench");
    QApplication app(argc, argv);

    constexpr int siteCount = 5000;
    SitesFixture fixture;
    for (int i = 0; i < siteCount; ++i)
        fixture.makeFolder(fixture.sitePath(u"site%1"_s.arg(i, 4, 10, QChar(u'0'))));
    SiteManager &manager = fixture.start();
    std::printf("sites in the registry: %lld\n", static_cast<long long>(manager.sites().size()));

    RecordingDesktop desktop;
    SelectableSiteList list(manager, fixture.app.store(), fixture.binary, desktop);
    list.resize(420, 700);
    list.show();
    if (!QTest::qWaitForWindowExposed(&list))
        return 1;
    QLineEdit *edit = list.searchField()->lineEdit();
    QListView *view = list.listView();
    edit->setFocus();

    QList<double> typing;
    QList<double> erasing;
    for (int round = 0; round < 10; ++round) {
        for (const QChar c : u"site12"_s)
            typing << keystroke(edit, view, Qt::Key_unknown, c);
        if (round == 0) {
            std::printf("rows shown for \"%s\": %d\n", qPrintable(list.filterText()),
                        view->model()->rowCount());
        }
        for (int i = 0; i < 6; ++i)
            erasing << keystroke(edit, view, Qt::Key_Backspace, QChar());
    }
    report("keystroke, typing \"site12\"", typing);
    report("keystroke, erasing back to all sites", erasing);

    QList<double> domains;
    for (int round = 0; round < 10; ++round) {
        list.setFilterText(u"site0001.te"_s);
        const auto start = Clock::now();
        QTest::keyClick(edit, 's');
        view->viewport()->repaint();
        domains << millisecondsSince(start);
        list.setFilterText(QString());
    }
    report("keystroke, domain filter \"site0001.tes\"", domains);

    QList<double> scroll;
    QScrollBar *bar = view->verticalScrollBar();
    for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->maximum() / 200)) {
        const auto start = Clock::now();
        bar->setValue(value);
        view->viewport()->repaint();
        scroll << millisecondsSince(start);
    }
    report("scroll step with paint", scroll);

    // A scan that changes the rows rebuilds the whole model.
    fixture.makeFolder(fixture.sitePath(u"aaaa-new"_s));
    const auto start = Clock::now();
    fixture.scan();
    std::printf("%-44s %7.2f ms (scan included)\n", "publication of 5,001 sites",
                millisecondsSince(start));
    return 0;
}
