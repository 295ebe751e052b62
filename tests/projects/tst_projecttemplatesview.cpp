// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/navigation.h"
#include "projects/views/projecttemplatesview.h"
#include "sites/recordingdesktop.h"
#include "sites/sitesfixture.h"
#include "ui/systemcolors.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QComboBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

// Exercises the project templates view from the gallery to a finished, refused or cancelled
// project. init() prepares a SitesFixture with two configured PHP versions, and makeView() builds
// the view on that fixture, a recording desktop and two callbacks that answer from members of this
// class. A test picks a template with choose(), fills in the form and clicks, then reads
// creationMessage() and looks at the disk, the config and the navigation state. Creation runs
// asynchronously, so the tests wait for isCreating() to turn false before they judge the result.
class TstProjectTemplatesView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void galleryAndFormChecks();
    void createsInTheSitesFolder();
    void linksAProjectElsewhereAndCancels();

private:
    ProjectTemplatesView &makeView();
    QPushButton *button(const QString &title) const;
    QLabel *messageLabel() const;
    void choose(const QString &templateName);

    std::unique_ptr<SitesFixture> m_sites;
    NavigationState m_navigation;
    RecordingDesktop m_desktop;
    // The answer of the folder chooser, set by a test in place of a dialog. Without a value the
    // callback returns an empty optional.
    std::optional<QString> m_chosenFolder;
    // The path handed to the view when it asks for Composer; empty unless a test sets it.
    std::optional<QString> m_composer;
    std::unique_ptr<ProjectTemplatesView> m_view;
};

void TstProjectTemplatesView::init()
{
    m_sites = std::make_unique<SitesFixture>();
    AppConfig config = m_sites->config();
    config.defaultPhpVersion = PhpVersion(8, 2);
    // The order matters to the tests: 8.2 becomes entry 0 of the version box and 8.3 entry 1.
    // Being configured does not make a version installed; tests that need 8.2 call installPhp().
    config.phpVersions = {PhpVersion(8, 2), PhpVersion(8, 3)};
    m_sites->setConfig(config);
    m_sites->start();
    // The desktop is a plain member that outlives a single test, so the calls it recorded earlier
    // have to be dropped.
    m_desktop.revealed.clear();
    m_desktop.opened.clear();
    m_chosenFolder.reset();
    m_composer.reset();
}

void TstProjectTemplatesView::cleanup()
{
    // The view works with references into the fixture, so it must be gone before the fixture is.
    m_view.reset();
    m_sites.reset();
}

// Call it after the config and the PHP installs a test needs. The two callbacks read their members
// when they are called, so m_chosenFolder and m_composer can still change while the view is open.
ProjectTemplatesView &TstProjectTemplatesView::makeView()
{
    ProjectTemplatesView::Dependencies deps {
        m_sites->app.store(),
        m_sites->binary,
        *m_sites->manager,
        m_navigation,
        m_sites->presenter,
        m_desktop,
        [this](const QString &) { return m_chosenFolder; },
        [this]() -> QCoro::Task<std::optional<QString>> {
            const std::optional<QString> found = m_composer;
            co_return found;
        },
    };
    m_view = std::make_unique<ProjectTemplatesView>(deps);
    m_view->show();
    return *m_view;
}

QPushButton *TstProjectTemplatesView::button(const QString &title) const
{
    for (QPushButton *item : m_view->findChildren<QPushButton *>())
        if (item->text() == title)
            return item;
    return nullptr;
}

// Finds the label by comparing texts with creationMessage(). Without the check for empty text, an
// empty message would match the first blank label; so null means that no message is on show.
QLabel *TstProjectTemplatesView::messageLabel() const
{
    for (QLabel *label : m_view->findChildren<QLabel *>())
        if (label->text() == m_view->creationMessage() && !label->text().isEmpty())
            return label;
    return nullptr;
}

void TstProjectTemplatesView::choose(const QString &templateName)
{
    // Gallery cards are found by object name, "template:" followed by the template's title, for
    // example "template:Laravel".
    auto *card = m_view->findChild<QToolButton *>(u"template:"_s + templateName);
    QVERIFY(card);
    card->click();
}

void TstProjectTemplatesView::galleryAndFormChecks()
{
    // The test needs a version that is configured but missing, and an installed PHP 8.3 would take
    // that case away.
    if (QFileInfo::exists(u"/usr/bin/php8.3"_s))
        QSKIP("PHP 8.3 is installed here, so no configured version is missing");
    AppConfig config = m_sites->config();
    config.defaultPhpVersion = PhpVersion(8, 3);
    m_sites->setConfig(config);
    makeView();
    QCOMPARE(m_view->findChildren<QToolButton *>().size(), 7);
    QVERIFY(!button(u"Templates"_s)->isVisible());
    choose(u"Blank PHP"_s);
    QVERIFY(button(u"Templates"_s)->isVisible());
    QCOMPARE(m_view->destinationRootPath(), m_sites->config().webroot);
    auto *name = m_view->findChild<QLineEdit *>();
    auto *php = m_view->findChild<QComboBox *>();
    QCOMPARE(php->itemText(1), u"PHP 8.3 (Not Installed)"_s);
    // 8.3 is preselected because it is the default version, even though it is not installed.
    QCOMPARE(php->currentData().toString(), u"8.3"_s);
    // An empty name disables the button. Blanks enable it, as the loop below shows, and are
    // refused only after the click.
    QVERIFY(!button(u"Create Project"_s)->isEnabled());

    // Blanks, and a name no site could be served under.
    for (const QString &refused : {u"   "_s, u"my_app"_s}) {
        name->setText(refused);
        QVERIFY(button(u"Create Project"_s)->isEnabled());
        button(u"Create Project"_s)->click();
        QCOMPARE(m_view->creationMessage(),
                 u"Error: Use a project name that can be a host name: letters, numbers and "
                 "dashes, with dots only between parts that begin and end with a letter or "
                 "number."_s);
        QCOMPARE(messageLabel()->palette().color(QPalette::WindowText),
                 SystemColors::readableOn(SystemColors::color(SystemColor::red, m_view->palette()),
                                          m_view->palette().color(QPalette::Window), 6.0));
    }

    // With a valid name the next check speaks up, the one for the PHP version. The refusal comes
    // within the click, so nothing is being created afterwards.
    name->setText(u"blog"_s);
    button(u"Create Project"_s)->click();
    QCOMPARE(m_view->creationMessage(), u"Error: PHP 8.3 is not installed."_s);
    QVERIFY(!m_view->isCreating());

    m_sites->installPhp(PhpVersion(8, 2), false);
    php->setCurrentIndex(0);
    // Name and PHP are fine now, so the folder in the way is what remains to be refused. Its path
    // is the one the name "blog" leads to.
    m_sites->makeFolder(m_sites->sitePath(u"blog"_s));
    button(u"Create Project"_s)->click();
    QCOMPARE(m_view->creationMessage(),
             u"Error: A file or folder already exists at "_s + m_sites->sitePath(u"blog"_s)
                 + u". Choose another project name."_s);
}

void TstProjectTemplatesView::createsInTheSitesFolder()
{
    m_sites->installPhp(PhpVersion(8, 2), false);
    makeView();
    choose(u"REST API"_s);
    auto *name = m_view->findChild<QLineEdit *>();
    // Read out by its own name, not the group's.
    QCOMPARE(QAccessible::queryAccessibleInterface(name)->text(QAccessible::Name),
             u"Project Name"_s);
    // The blanks around the name are cut off: the message and the folder below say just "shop".
    name->setText(u" shop "_s);
    QVERIFY(m_view->findChildren<QLabel *>().size() > 0);
    // Enter in the name creates, as the highlighted button says.
    QTest::keyClick(name, Qt::Key_Return);
    // Creation may already be over when the key press returns, so either a running creation or a
    // message proves that Enter was taken.
    QVERIFY(m_view->isCreating() || !m_view->creationMessage().isEmpty());
    QTRY_VERIFY(!m_view->isCreating());
    QCOMPARE(m_view->creationMessage(),
             u"Project 'shop' created, dependency checks passed, and PHP 8.2 was saved."_s);
    QCOMPARE(messageLabel()->palette().color(QPalette::WindowText),
             SystemColors::readableOn(SystemColors::color(SystemColor::green, m_view->palette()),
                                      m_view->palette().color(QPalette::Window), 6.0));
    const QString path = m_sites->sitePath(u"shop"_s);
    QVERIFY(QFileInfo::exists(path + u"/public/index.php"_s));
    QCOMPARE(m_navigation.requestedSitePath(), std::optional(path));
    // Inside the sites folder the rescan serves it; nothing is linked.
    QTRY_VERIFY(m_sites->site(u"shop"_s));
    QVERIFY(m_sites->config().linkedSitePaths.isEmpty());

    QVERIFY(button(u"Open in VS Code"_s)->isVisible());
    button(u"Reveal in File Manager"_s)->click();
    button(u"Open in VS Code"_s)->click();
    // Two entries for two clicks: the first from the reveal button, the second because the VS Code
    // button falls back to revealing the folder.
    QCOMPARE(m_desktop.revealed, (QStringList {path, path}));
    QCOMPARE(m_sites->presenter.activeToasts().last().title, u"VS Code Not Installed"_s);
    QCOMPARE(m_sites->presenter.activeToasts().last().message,
             u"The project was revealed in File Manager instead."_s);
    button(u"Select in Sites"_s)->click();
    QCOMPARE(m_navigation.selectedSection(), AppSection::sites);
    button(u"Templates"_s)->click();
    QVERIFY(!m_view->createdSite());
    // The next template's form starts empty.
    QVERIFY(m_view->creationMessage().isEmpty());
    choose(u"Blank PHP"_s);
    QVERIFY(m_view->findChild<QLineEdit *>()->text().isEmpty());
    QVERIFY(!messageLabel());
    QVERIFY(!button(u"Open in VS Code"_s)->isVisible());
}

void TstProjectTemplatesView::linksAProjectElsewhereAndCancels()
{
    m_sites->installPhp(PhpVersion(8, 2), false);
    QTemporaryDir elsewhere;
    m_chosenFolder = elsewhere.path();
    makeView();
    choose(u"Blank PHP"_s);
    button(u"Choose Parent Folder\u2026"_s)->click();
    QCOMPARE(m_view->destinationRootPath(), elsewhere.path());
    m_view->findChild<QLineEdit *>()->setText(u"linked"_s);
    button(u"Create Project"_s)->click();
    QTRY_VERIFY(!m_view->isCreating());
    QVERIFY2(m_view->creationMessage().startsWith(u"Project 'linked' created"_s),
             qPrintable(m_view->creationMessage()));
    // This parent folder lies outside the webroot, so the new project has to be added to the
    // linked paths to become a site.
    QTRY_VERIFY(m_sites->config().linkedSitePaths.contains(elsewhere.filePath(u"linked"_s)));

    // A Composer that never ends: Cancel ends it and leaves nothing behind.
    const QString composer = elsewhere.filePath(u"composer"_s);
    QFile file(composer);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // It says when it runs, so that the cancel reaches it and not the steps before.
    const QString running = elsewhere.filePath(u"composer-running"_s);
    file.write("#!/bin/sh\ntouch '" + running.toUtf8() + "'\nexec sleep 60\n");
    // Closing writes out the buffered script, and Linux refuses to run a file that is still open
    // for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The view from the first half stays in use; it gets this path because the callback reads the
    // member anew.
    m_composer = composer;
    button(u"Templates"_s)->click();
    choose(u"Laravel"_s);
    m_view->findChild<QLineEdit *>()->setText(u"slow"_s);
    button(u"Create Project"_s)->click();
    QVERIFY(m_view->isCreating());
    QVERIFY(!button(u"Templates"_s)->isEnabled());
    QVERIFY(!button(u"Creating..."_s)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(running), 20000);
    button(u"Cancel"_s)->click();
    // Checked right after the click: the request is shown at once, while the end of Composer is
    // awaited below.
    QCOMPARE(m_view->creationMessage(), u"Cancelling project creation\u2026"_s);
    QVERIFY(!button(u"Cancel"_s)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!m_view->isCreating(), 10000);
    QCOMPARE(m_view->creationMessage(), u"Cancelled."_s);
    QVERIFY(!m_view->createdSite());
    // The names searched for begin with a dot, so QDir::Hidden is needed; without it the list
    // would be empty whatever was left behind.
    QVERIFY(QDir(elsewhere.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                .filter(u".calvora-"_s)
                .isEmpty());
}

QTEST_MAIN(TstProjectTemplatesView)
#include "tst_projecttemplatesview.moc"
