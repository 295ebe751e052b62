// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/views/phptab.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/settingschange.h"
#include "platform/desktop.h"
#include "provisioning/phpdownloadmanager.h"
#include "provisioning/phpextensionmanager.h"
#include "services/servicemanager.h"
#include "settings/views/commandlinksection.h"
#include "settings/views/rootcatrustsection.h"
#include "settings/views/settingspage.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"
#include "ui/wrappinglabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QStyle>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <QCoroFuture>

using namespace Qt::StringLiterals;

namespace {

// Builds the settings page for PHP and keeps it in step with the configuration, the installed
// programs and the download and extension managers. The show functions redraw their part of the
// page from current state, while changes go out through coroutines and come back as signals or a
// fresh redraw. The coroutines that touch the page after waiting hold it by QPointer, since it may
// be destroyed meanwhile. m_metadata holds the last accepted scan of installations and
// m_metadataKey the version list last scanned for; the key must be set before a scan starts,
// because a result whose list no longer matches it is dropped.
void clear(QLayout *layout)
{
    // takeAt(0) shifts the remaining items down and returns null once the layout is empty, so
    // asking for index 0 again reaches the end without counting.
    while (QLayoutItem *item = layout->takeAt(0)) {
        // A nested layout is its own item.
        if (QLayout *inner = item->layout())
            clear(inner);
        else
            SettingsPage::discard(item->widget());
        // takeAt hands over ownership of the item but not of a widget inside it, hence the
        // separate discard above. For a nested layout the item is the layout object itself, so
        // this must come after its contents are cleared.
        delete item;
    }
}

} // namespace

PhpTab::PhpTab(SettingsDependencies deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
{
    setObjectName(u"phpTab"_s);
    QVBoxLayout *column = SettingsPage::build(
        this, u"PHP"_s, u"Manage PHP versions — download, install, and configure runtimes"_s);

    QVBoxLayout *defaults
        = SettingsPage::addGroup(column, u"star.fill"_s, u"Default PHP Runtime"_s);
    auto *defaultRow = new QHBoxLayout;
    auto *defaultTexts = new QVBoxLayout;
    defaultTexts->setSpacing(2);
    defaultTexts->addWidget(
        SettingsPage::text(u"Global Default PHP Version"_s, AppFont::semibold12()));
    m_subtitle = SettingsPage::text(QString(), AppFont::regular11(), true);
    m_subtitle->setObjectName(u"defaultSubtitle"_s);
    defaultTexts->addWidget(m_subtitle);
    defaultRow->addLayout(defaultTexts, 1);
    m_picker = new QComboBox;
    m_picker->setObjectName(u"defaultPhp"_s);
    // 150 wide at the least, and as wide as its longest choice at the font in use.
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_picker->setMinimumWidth(150);
    // activated is emitted for a choice by the user and not for setCurrentIndex or clear, so
    // refilling the picker in showDefaultPicker cannot start a change of the default.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        // The item data holds the bare version text, not the label, so a suffix such as "(Not
        // Installed)" never has to be parsed.
        if (const auto version = PhpVersion::fromText(m_picker->itemData(index).toString()))
            changeDefaultVersion(*version);
    });
    defaultRow->addWidget(m_picker);
    defaults->addLayout(defaultRow);

    QVBoxLayout *versions = SettingsPage::addGroup(column, u"cube.box.fill"_s, u"Versions"_s, 0);
    // The rows have a layout of their own because showVersions empties it completely; the add
    // field below sits outside it and keeps its text and focus through a redraw.
    m_versionRows = new QVBoxLayout;
    m_versionRows->setSpacing(0);
    versions->addLayout(m_versionRows);
    auto *addRow = new QHBoxLayout;
    addRow->setContentsMargins(8, 12, 8, 8);
    addRow->setSpacing(8);
    m_newVersion = new QLineEdit;
    m_newVersion->setObjectName(u"newVersion"_s);
    m_newVersion->setAccessibleName(u"New PHP version"_s);
    m_newVersion->setPlaceholderText(u"Add version e.g. 7.4 or 8.5"_s);
    // As designed, or as wide as the prompt at the font in use: the frame and the edit's own
    // margin of 2 px on either side of the text.
    const int frame
        = m_newVersion->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, m_newVersion);
    // With a frame of 2 px, a prompt 200 px wide gives 200 + 4 + 4 + 6 = 214, which is used; a
    // prompt 150 px wide gives 164, so the width stays at 180.
    m_newVersion->setFixedWidth(
        std::max(180,
                 m_newVersion->fontMetrics().horizontalAdvance(m_newVersion->placeholderText())
                     + 2 * frame + 4 + 6));
    addRow->addWidget(m_newVersion);
    m_add = new QPushButton(u"Add"_s);
    m_add->setObjectName(u"addVersion"_s);
    // The field starts empty and emits no textChanged for that, so the button has to be disabled
    // by hand once. From then on the handler below decides, and text of spaces alone keeps it
    // disabled.
    m_add->setEnabled(false);
    connect(m_newVersion, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_add->setEnabled(!text.trimmed().isEmpty()); });
    connect(m_add, &QPushButton::clicked, this, &PhpTab::addVersion);
    addRow->addWidget(m_add);
    addRow->addStretch();
    versions->addLayout(addRow);

    QVBoxLayout *extensions
        = SettingsPage::addGroup(column, u"slider.horizontal.3"_s, u"PHP Extensions"_s);
    auto *extensionHeader = new QHBoxLayout;
    m_extensionsHeader = SettingsPage::text(QString(), AppFont::regular10(), true);
    m_extensionsHeader->setObjectName(u"extensionsHeader"_s);
    extensionHeader->addWidget(m_extensionsHeader);
    extensionHeader->addStretch();
    m_refreshExtensions = new QPushButton(u"Refresh"_s);
    m_refreshExtensions->setObjectName(u"refreshExtensions"_s);
    // The default version is read at the click, not captured when the page is built, so a refresh
    // follows a default changed in between.
    connect(m_refreshExtensions, &QPushButton::clicked, this, [this] {
        if (m_deps.phpExtensions)
            run(m_deps.phpExtensions->load(m_deps.config.config().defaultPhpVersion));
    });
    extensionHeader->addWidget(m_refreshExtensions);
    extensions->addLayout(extensionHeader);
    m_extensionError = SettingsPage::text(QString(), AppFont::regular10());
    m_extensionError->setObjectName(u"extensionError"_s);
    m_extensionError->setWordWrap(true);
    SettingsPage::setColor(m_extensionError, SystemColors::color(SystemColor::red, palette()));
    extensions->addWidget(m_extensionError);
    m_extensionGrid = new QGridLayout;
    m_extensionGrid->setVerticalSpacing(8);
    extensions->addLayout(m_extensionGrid);

    QVBoxLayout *trust = SettingsPage::addGroup(column, u"lock.shield.fill"_s,
                                                u"Trusted Local Root CA (HTTPS)"_s);
    m_trustSection = new RootCaTrustSection(m_deps);
    trust->addWidget(m_trustSection);
    connect(m_trustSection, &RootCaTrustSection::trustChecked, this, &PhpTab::trustChecked);

    QVBoxLayout *command
        = SettingsPage::addGroup(column, u"terminal.fill"_s, u"Command-Line Tool"_s);
    m_commandLink = new CommandLinkSection(m_deps.presenter);
    command->addWidget(m_commandLink);

    QVBoxLayout *binaries
        = SettingsPage::addGroup(column, u"shippingbox.fill"_s, u"Binary Directory"_s, 6);
    auto *binaryRow = new QHBoxLayout;
    // A long path breaks inside itself rather than widen the page; Reveal opens it.
    auto *binaryPath = new WrappingLabel(m_deps.config.binaryDir());
    binaryPath->setFont(AppFont::monoRegular11());
    SettingsPage::setColor(binaryPath, SettingsPage::secondary());
    binaryPath->setObjectName(u"binaryDir"_s);
    binaryRow->addWidget(binaryPath, 1);
    auto *reveal = new QPushButton(
        Icons::icon(u"folder.badge.gearshape"_s, palette().color(QPalette::ButtonText)),
        u"Reveal"_s);
    reveal->setObjectName(u"revealBinaries"_s);
    connect(reveal, &QPushButton::clicked, this,
            [this] { Desktop::shared().revealInFileManager(m_deps.config.binaryDir()); });
    binaryRow->addWidget(reveal);
    binaries->addLayout(binaryRow);
    QLabel *binariesText = SettingsPage::text(
        u"Calvora's own programs; PHP from Homebrew or the distribution stays where its "
        "package manager installs it"_s,
        AppFont::regular10(), true);
    binariesText->setWordWrap(true);
    binaries->addWidget(binariesText);

    QVBoxLayout *source
        = SettingsPage::addGroup(column, u"checkmark.shield.fill"_s, u"Where PHP Comes From"_s);
    QLabel *sourceText = SettingsPage::text(
        u"PHP versions are installed through Homebrew where it is installed, otherwise from the "
        "distribution's packages (apt or dnf, after the administrator's password). Static PHP "
        "builds are used only against SHA-256 digests pinned in the application, and this "
        "build pins none."_s,
        AppFont::regular11(), true);
    sourceText->setWordWrap(true);
    source->addWidget(sourceText);

    // A configuration change always redraws the picker and the extensions, but walks the folders
    // again only when the version list differs from the one last scanned for. The version rows are
    // not redrawn here: metadataTask does that once the new scan is in.
    connect(&m_deps.config, &ConfigStore::configChanged, this, [this] {
        showDefaultPicker();
        if (m_metadataKey != m_deps.config.config().phpVersions)
            refreshInstallationMetadata();
        showExtensions();
    });
    if (m_deps.phpDownloads)
        connect(m_deps.phpDownloads, &PhpDownloadManager::downloadStateChanged, this,
                &PhpTab::showVersions);
    if (m_deps.phpExtensions) {
        // The braced list works because the four signals have the same member function type; one
        // with other parameters would need its own connect. Whichever fires, the grid is redrawn
        // as a whole.
        for (auto signal : {&PhpExtensionManager::extensionsChanged,
                            &PhpExtensionManager::isLoadingChanged,
                            &PhpExtensionManager::updatingNamesChanged,
                            &PhpExtensionManager::lastErrorChanged})
            connect(m_deps.phpExtensions, signal, this, &PhpTab::showExtensions);
    }
    // This first fill runs while m_metadata is still empty. The folder scan and the extension load
    // wait for showEvent, so building the page without showing it starts neither.
    showDefaultPicker();
    showVersions();
    showExtensions();
}

void PhpTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimised window is
    // restored, and would otherwise repeat the checks below although the user did not open the
    // page.
    if (event->spontaneous())
        return;
    // Programs may have been installed or removed while the page was hidden, with no configuration
    // change to announce it, so the picker looks at the disk again now and the rows follow when
    // the scan ends.
    showDefaultPicker();
    refreshInstallationMetadata();
    if (m_deps.phpExtensions)
        run(m_deps.phpExtensions->load(m_deps.config.config().defaultPhpVersion));
    m_trustSection->checkTrust();
    m_commandLink->check();
}

// Known names are matched without regard to case. Other names are split at spaces only, and each
// word gets a capital first letter and a lower-case rest: "xml" becomes "Xml", and "pdo_sqlite"
// becomes "Pdo_sqlite" because the underscore does not separate words.
QString PhpTab::extensionDisplayName(const QString &name)
{
    static const QHash<QString, QString> known {
        {u"pdo_mysql"_s, u"PDO MySQL"_s}, {u"opcache"_s, u"OPcache"_s},
        {u"bcmath"_s, u"BCMath"_s},       {u"gd"_s, u"GD Graphics"_s},
        {u"imagick"_s, u"Imagick"_s},     {u"redis"_s, u"Redis Cache"_s},
        {u"zip"_s, u"Zip Archive"_s},
    };
    if (const auto it = known.constFind(name.toLower()); it != known.cend())
        return *it;
    QStringList words = name.split(u' ');
    for (QString &word : words) {
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(u' ');
}

// Keeps a task alive for callers that do not wait. The task is moved into this coroutine's own
// frame, which lasts until the await finishes, so the caller may drop the returned Task at once.
QCoro::Task<void> PhpTab::run(QCoro::Task<void> task)
{
    co_await std::move(task);
}

// Asks the disk on each call instead of m_metadata, so the answer can be newer than the version
// rows. Without a binary manager no version counts as installed.
bool PhpTab::isPhpInstalled(PhpVersion version) const
{
    if (!m_deps.binaries)
        return false;
    const QFileInfo program(m_deps.binaries->phpBinaryPath(version));
    // isFile rules out a folder, which can carry the execute permission too; it follows symbolic
    // links, so a link to a program counts.
    return program.isFile() && program.isExecutable();
}

// Refills the picker from the configuration and the disk. It is also the way to undo a choice that
// was not accepted, since it ends by selecting the configured default.
void PhpTab::showDefaultPicker()
{
    const AppConfig config = m_deps.config.config();
    m_subtitle->setText(u"Used as primary runtime for new ."_s + config.tld
                        + u" sites and terminal CLI"_s);
    m_picker->clear();
    // A QComboBox uses a QStandardItemModel unless given another, and only through it can a single
    // entry be disabled. If the cast fails, entries stay selectable and changeDefaultVersion still
    // refuses a version that is not installed.
    auto *model = qobject_cast<QStandardItemModel *>(m_picker->model());
    for (const PhpVersion &version : config.phpVersions) {
        const bool installed = isPhpInstalled(version);
        m_picker->addItem(u"PHP "_s + version.toString()
                              + (installed ? QString() : u" (Not Installed)"_s),
                          version.toString());
        if (!installed && model)
            model->item(m_picker->count() - 1)->setEnabled(false);
    }
    // A disabled entry can still be selected from code, so a default whose program has gone is
    // shown as such. If the default is not in the list, findData returns -1 and the picker shows
    // no choice.
    m_picker->setCurrentIndex(m_picker->findData(config.defaultPhpVersion.toString()));
}

// Checks the choice before it is applied. The program is looked up again because it may have been
// removed since the picker was filled.
void PhpTab::changeDefaultVersion(PhpVersion version)
{
    const AppConfig config = m_deps.config.config();
    if (version == config.defaultPhpVersion)
        return;
    if (!isPhpInstalled(version)) {
        // The combo box already shows the refused choice at this point, so it is put back to the
        // configured default before the warning appears.
        m_picker->setCurrentIndex(m_picker->findData(config.defaultPhpVersion.toString()));
        m_deps.presenter.showWarning(u"PHP Not Installed"_s,
                                     u"Install PHP "_s + version.toString()
                                         + u" before making it the default runtime."_s);
        return;
    }
    applyDefaultVersion(this, m_deps, version);
}

// Static, with its own copy of the dependencies, so the change is finished and its outcome
// reported even if the page is destroyed during the wait. Only what follows the check of tab may
// touch the page.
QCoro::Task<void> PhpTab::applyDefaultVersion(QPointer<PhpTab> tab, SettingsDependencies deps,
                                              PhpVersion version)
{
    AppConfig base = deps.config.config();
    AppConfig edited = base;
    edited.defaultPhpVersion = version;
    // The two copies differ only in the default version, so the change carries that one edit and
    // not the rest of the settings as they stood here.
    auto task = SettingsApply::apply(&deps.services, SettingsChange::between(base, edited));
    const std::optional<QString> failure = co_await std::move(task);
    if (failure)
        deps.presenter.showError(u"Default PHP Not Applied"_s, *failure, u"View Logs"_s);
    else
        deps.presenter.showSuccess(u"Default PHP Saved"_s, u"New sites and the CLI will use PHP "_s
                                                               + version.toString() + u'.');
    if (!tab)
        co_return;
    // Redrawn after success and failure alike: the picker then shows the default the configuration
    // holds now, whatever the user had picked.
    tab->showDefaultPicker();
    Q_EMIT tab->defaultVersionApplied(!failure);
}

// Text that is no version gets a warning and stays in the field for correction. A version already
// in the list is ignored without a message.
void PhpTab::addVersion()
{
    const std::optional<PhpVersion> version
        = PhpInstallations::normalizedVersion(m_newVersion->text());
    if (!version) {
        m_deps.presenter.showWarning(u"Invalid PHP Version"_s,
                                     u"Enter a major.minor version such as 8.3 or 7.4."_s);
        return;
    }
    if (m_deps.config.config().phpVersions.contains(*version))
        return;
    // Clearing emits textChanged, which disables the Add button as well, so a second click cannot
    // send the same version while the first is being saved.
    m_newVersion->clear();
    // Nothing is added to the rows here. The saved list arrives through configChanged, differs
    // from m_metadataKey and so starts a scan, whose result draws the new row.
    addVersionTask(m_deps, *version);
}

QCoro::Task<void> PhpTab::addVersionTask(SettingsDependencies deps, PhpVersion version)
{
    // Through the same queue as every other change, so that no apply's rollback drops it.
    auto task = SettingsApply::apply(&deps.services, SettingsChange::addingPhpVersion(version));
    const std::optional<QString> failure = co_await std::move(task);
    // A failure may carry an empty text, so having a value is what marks it, and the general
    // sentence stands in when there is no detail.
    if (failure)
        deps.presenter.showError(u"PHP Settings Not Saved"_s,
                                 failure->isEmpty() ? u"The version list could not be saved."_s
                                                    : *failure,
                                 u"View Logs"_s);
}

void PhpTab::refreshInstallationMetadata()
{
    // The key is stored before the scan starts because metadataTask compares against it on return.
    // The same list is passed along, so the result is accepted unless the key changes in the
    // meantime.
    m_metadataKey = m_deps.config.config().phpVersions;
    metadataTask(this, m_metadataKey, m_deps.config.binaryDir(), m_deps.binaries, false);
}

// Finds the programs, walks the folders on a worker thread, then hands the result to the page. A
// scan for 8.3 that ends after 8.4 was added finds the key holding both versions and is dropped,
// so it cannot overwrite the metadata of the newer list.
QCoro::Task<void> PhpTab::metadataTask(QPointer<PhpTab> tab, QList<PhpVersion> versions,
                                       QString binaryDir, BinaryManager *binaries,
                                       bool reloadExtensions)
{
    // The locator is asked here, on the main thread (it keeps caches of its own); only the walk
    // of the folders goes to the background.
    QSet<PhpVersion> installed;
    for (const PhpVersion &version : versions) {
        const QFileInfo program(binaries ? binaries->phpBinaryPath(version) : QString());
        if (binaries && program.isFile() && program.isExecutable())
            installed.insert(version);
    }
    // The worker gets copies of the list, the path and the set, and never touches the page or the
    // locator, either of which might change or go away while it runs. The inner lambda refers to
    // the set inside the outer one, which lives as long as compute runs.
    QFuture<QMap<PhpVersion, PhpInstallationMetadata>> walk
        = QtConcurrent::run([versions, binaryDir, installed] {
              return PhpInstallations::compute(versions, binaryDir, [&installed](PhpVersion v) {
                  return installed.contains(v);
              });
          });
    const QMap<PhpVersion, PhpInstallationMetadata> result = co_await std::move(walk);
    // A refresh asked for a list that has changed since is dropped.
    if (!tab || tab->m_metadataKey != versions)
        co_return;
    tab->m_metadata = result;
    tab->showVersions();
    tab->showDefaultPicker();
    Q_EMIT tab->metadataRefreshed();
    // After an install the default version's extensions may have changed: read them once.
    if (reloadExtensions && tab->m_deps.phpExtensions) {
        auto task = tab->m_deps.phpExtensions->load(tab->m_deps.config.config().defaultPhpVersion);
        co_await std::move(task);
    }
}

// Rebuilds the whole list from the configured versions, the last scan and the download states. It
// runs on each change of a download state, so nothing may keep a pointer to a row's widgets beyond
// the next call.
void PhpTab::showVersions()
{
    clear(m_versionRows);
    const QList<PhpVersion> versions = m_deps.config.config().phpVersions;
    int installedCount = 0;
    for (const PhpVersion &version : versions)
        installedCount += m_metadata.value(version).isInstalled ? 1 : 0;
    auto *summary = new QHBoxLayout;
    summary->setContentsMargins(8, 6, 8, 6);
    // With three versions of which two are installed this gives 1: the button reads "Download All
    // (1)" and the count "2/3 installed". With none missing the button is left out.
    const int missing = int(versions.size()) - installedCount;
    if (missing > 0) {
        auto *downloadAllButton = new QPushButton(
            Icons::icon(u"arrow.down.circle.fill"_s,
                        SystemColors::color(SystemColor::blue, palette())),
            u"Download All ("_s + QString::number(missing) + u')');
        downloadAllButton->setObjectName(u"downloadAll"_s);
        downloadAllButton->setFlat(true);
        connect(downloadAllButton, &QPushButton::clicked, this,
                [this] { downloadAll(this, m_deps.phpDownloads); });
        summary->addWidget(downloadAllButton);
    }
    summary->addStretch();
    QLabel *count = SettingsPage::text(QString::number(installedCount) + u'/'
                                           + QString::number(versions.size()) + u" installed"_s,
                                       AppFont::semibold10(), true);
    count->setObjectName(u"installedCount"_s);
    summary->addWidget(count);
    m_versionRows->addLayout(summary);

    for (qsizetype i = 0; i < versions.size(); ++i) {
        const PhpVersion version = versions.at(i);
        const PhpInstallationMetadata metadata = m_metadata.value(version);
        const std::optional<DownloadState> state
            = m_deps.phpDownloads ? m_deps.phpDownloads->state(version) : std::nullopt;
        auto *divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setContentsMargins(i == 0 ? 0 : 30, 0, 0, 0);
        m_versionRows->addWidget(divider);
        auto *row = new QWidget;
        row->setObjectName(u"php-"_s + version.toString());
        auto *lines = new QVBoxLayout(row);
        lines->setContentsMargins(8, 6, 8, 6);
        lines->setSpacing(6);
        auto *main = new QHBoxLayout;
        main->setSpacing(10);
        main->addWidget(SettingsPage::text(metadata.isInstalled ? u"●"_s : u"○"_s,
                                           AppFont::regular10()));
        main->addWidget(SettingsPage::text(u"PHP "_s + version.toString(), AppFont::semibold12()));
        main->addStretch();
        // A failed download does not count as running, so its row offers the Download button
        // again, with the message below it.
        const bool running = state
            && (state->is(DownloadState::Kind::preparing)
                || state->is(DownloadState::Kind::downloading)
                || state->is(DownloadState::Kind::extracting));
        // Being installed comes before a running download, so during a reinstall the row keeps its
        // buttons; the progress text appears only for a version not yet installed.
        if (metadata.isInstalled) {
            QLabel *installed = SettingsPage::text(u"Installed"_s, AppFont::regular11());
            SettingsPage::setColor(installed, SystemColors::color(SystemColor::green, palette()));
            main->addWidget(installed);
            if (metadata.detail) {
                QLabel *detail = SettingsPage::text(*metadata.detail, AppFont::regular10(), true);
                detail->setObjectName(u"detail"_s);
                main->addWidget(detail);
            }
            auto *ini = new QPushButton(u"php.ini"_s);
            ini->setObjectName(u"phpIni"_s);
            // The version is captured by value because the loop variable is gone by the time the
            // button is clicked.
            connect(ini, &QPushButton::clicked, this, [this, version] { openPhpIni(version); });
            main->addWidget(ini);
            auto *reinstall = new QPushButton(u"Reinstall"_s);
            reinstall->setObjectName(u"reinstall"_s);
            reinstall->setFlat(true);
            connect(reinstall, &QPushButton::clicked, this,
                    [this, version] { installVersion(this, m_deps.phpDownloads, version); });
            main->addWidget(reinstall);
        } else if (!running) {
            auto *download = new QPushButton(u"Download"_s);
            download->setObjectName(u"download"_s);
            connect(download, &QPushButton::clicked, this,
                    [this, version] { installVersion(this, m_deps.phpDownloads, version); });
            main->addWidget(download);
        } else {
            // This branch implies running, which is true only when state has a value, so it can be
            // dereferenced without a further check.
            QLabel *progress = SettingsPage::text(state->description(), AppFont::regular10(), true);
            progress->setObjectName(u"progress"_s);
            main->addWidget(progress);
        }
        lines->addLayout(main);
        if (state && state->is(DownloadState::Kind::failed)) {
            QLabel *failure = SettingsPage::text(state->message(), AppFont::regular10());
            failure->setObjectName(u"failure"_s);
            failure->setWordWrap(true);
            failure->setContentsMargins(17, 0, 0, 0);
            SettingsPage::setColor(failure, SystemColors::color(SystemColor::red, palette()));
            lines->addWidget(failure);
        }
        m_versionRows->addWidget(row);
    }
    // New rows would be reached last by Tab; they belong where they are shown.
    Ui::orderTabByLayout(this);
}

// Serves both Download and Reinstall. The outcome of the download is not read here: a failure
// shows through the download state, and the scan started afterwards finds out what is really on
// the disk.
QCoro::Task<void> PhpTab::installVersion(QPointer<PhpTab> tab, PhpDownloadManager *downloads,
                                         PhpVersion version)
{
    if (!downloads)
        co_return;
    auto task = downloads->download(version);
    co_await std::move(task);
    if (tab) {
        // Sets the key just as refreshInstallationMetadata does, but starts the scan with the last
        // argument true so that the extensions are reloaded too. The page is checked first, as it
        // may have closed during the download.
        tab->m_metadataKey = tab->m_deps.config.config().phpVersions;
        run(metadataTask(tab, tab->m_metadataKey, tab->m_deps.config.binaryDir(),
                         tab->m_deps.binaries, true));
    }
}

QCoro::Task<void> PhpTab::downloadAll(QPointer<PhpTab> tab, PhpDownloadManager *downloads)
{
    if (!downloads)
        co_return;
    // The scan runs once after the whole batch, not after each version; meanwhile the rows follow
    // the download states through showVersions.
    auto task = downloads->installMissingVersions();
    co_await std::move(task);
    // The metadata refresh reloads the extensions once its result is in.
    if (tab) {
        tab->m_metadataKey = tab->m_deps.config.config().phpVersions;
        run(metadataTask(tab, tab->m_metadataKey, tab->m_deps.config.binaryDir(),
                         tab->m_deps.binaries, true));
    }
}

// Opens the version's php.ini in the desktop's program for it, or the binary folder when no such
// file is found.
void PhpTab::openPhpIni(PhpVersion version)
{
    const QString binaryDir = m_deps.config.binaryDir();
    const QString ownFolder = binaryDir + u"/php"_s + version.toString();
    // Only the application's own install gets the default file: a template written beside a
    // distribution's PHP would be read by nothing.
    if (QFileInfo(ownFolder + u"/bin/php"_s).isFile())
        PhpDownloadManager::writeDefaultPhpIni(ownFolder);
    // Looked up only after the default file may have been written, so that a file created just now
    // can be found.
    const std::optional<QString> ini = PhpInstallations::phpIniPath(version, binaryDir);
    Desktop::shared().openUrl(QUrl::fromLocalFile(ini.value_or(binaryDir)));
}

// Redraws the header, the error and the grid from the manager's state. Without a manager the grid
// stays empty and the error is hidden.
void PhpTab::showExtensions()
{
    const PhpVersion version = m_deps.config.config().defaultPhpVersion;
    m_extensionsHeader->setText(u"Detected from PHP "_s + version.toString()
                                + u", not assumed"_s);
    clear(m_extensionGrid);
    PhpExtensionManager *manager = m_deps.phpExtensions;
    if (!manager) {
        m_extensionError->hide();
        return;
    }
    m_refreshExtensions->setEnabled(!manager->isLoading());
    m_extensionError->setText(manager->lastError().value_or(QString()));
    m_extensionError->setVisible(manager->lastError().has_value());
    const QList<PhpExtensionInfo> &rows = manager->extensions();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const PhpExtensionInfo &info = rows.at(i);
        auto *tile = new QWidget;
        tile->setObjectName(u"extension-"_s + info.name);
        auto *layout = new QHBoxLayout(tile);
        layout->setContentsMargins(8, 6, 8, 6);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(SettingsPage::text(extensionDisplayName(info.name), AppFont::semibold12()));
        QLabel *detail = SettingsPage::text(info.detail, AppFont::regular10(), true);
        if (info.source == PhpExtensionSource::missing)
            SettingsPage::setColor(detail, SystemColors::color(SystemColor::red, palette()));
        texts->addWidget(detail);
        layout->addLayout(texts, 1);
        auto *toggle = new QCheckBox;
        toggle->setObjectName(u"extensionSwitch"_s);
        toggle->setAccessibleName(extensionDisplayName(info.name));
        toggle->setChecked(info.isEnabled);
        // Locked while the list is loading or this extension is being changed, so a second request
        // for it cannot be sent from here before the first has settled.
        toggle->setEnabled(info.isMutable && !manager->isLoading()
                           && !manager->updatingNames().contains(info.name));
        toggle->setToolTip(info.isMutable ? u"Enable or disable for PHP "_s + version.toString()
                                          : info.detail);
        // On the state, not on a click: an assistive tool's toggle sends no click. The switch
        // shows the manager's state until the manager has changed it.
        connect(toggle, &QCheckBox::toggled, this, [this, toggle, info, version](bool wanted) {
            // Setting the switch back below emits toggled again, this time with the old state.
            // This check ends that second call; without it, the reset would send a request of its
            // own.
            if (wanted == info.isEnabled)
                return;
            // For an extension that is off, a toggle arrives as true, the switch goes back to
            // false and only then is true requested. The reset must come first: the request can
            // make the manager emit signals that rebuild the grid and discard this switch.
            toggle->setChecked(info.isEnabled);
            run(m_deps.phpExtensions->setEnabled(wanted, info.name, version));
        });
        layout->addWidget(toggle);
        // Two tiles to a row, filled from left to right: index 3 lands in row 1, column 1.
        m_extensionGrid->addWidget(tile, int(i / 2), int(i % 2));
    }
}
