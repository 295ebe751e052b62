// SPDX-License-Identifier: GPL-3.0-or-later
#include "projects/views/projecttemplatesview.h"

#include "projects/views/labels.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/navigation.h"
#include "platform/desktop.h"
#include "sites/panes/vscodelauncher.h"
#include "sites/sitemanager.h"
#include "ui/appfont.h"
#include "ui/flowlayout.h"
#include "ui/icons.h"
#include "ui/stablescrollarea.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

using ProjectLabels::symbol;
// Leads from a gallery of project templates to a form, creates the chosen project on disk and has
// it served. The visible page follows from m_template, and refreshForm() derives the widgets from
// the members, so methods change their state first and call it afterwards. createProject() checks
// the input and starts runCreation(), a coroutine that may outlive the view. m_handle stays set
// until that run fails, is cancelled or has been served, and isCreating() guards against a second
// start or leaving the page meanwhile. Success ends in finishCreation(), which records the site
// that the result buttons act on.
const auto label = ProjectLabels::text;

// A card of the template gallery. Every card is as large as the largest, so that the cards line
// up in columns however many of them fit across the gallery.
class TemplateCard final : public QToolButton
{
public:
    using QToolButton::QToolButton;

    // Needs a parent widget, since the siblings are looked up through it.
    QSize sizeHint() const override
    {
        QSize largest = QToolButton::sizeHint();
        const auto cards = parentWidget()->findChildren<TemplateCard *>(
            Qt::FindDirectChildrenOnly);
        // The qualified call asks for the card's plain hint; calling the override here would
        // recurse without end. Width and height are maximised separately, so hints of 120x80 and
        // 150x70 make every card 150x80.
        for (const TemplateCard *card : cards)
            largest = largest.expandedTo(card->QToolButton::sizeHint());
        return largest;
    }
};

// The area takes ownership of the content and resizes it with the viewport. It has no parent
// itself until the page stack adopts it.
QScrollArea *scrolling(QWidget *content)
{
    auto *area = new StableScrollArea;
    area->setWidgetResizable(true);
    area->setWidget(content);
    return area;
}

} // namespace

// m_destination is read from m_deps because deps has been moved from by then, which relies on
// m_deps being declared ahead of it in the class.
ProjectTemplatesView::ProjectTemplatesView(Dependencies deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
    , m_destination(m_deps.config.config().webroot)
{
    setMinimumSize(620, 460);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(14, 8, 14, 8);
    header->setSpacing(10);
    header->addWidget(symbol(u"rectangle.stack.badge.plus"_s, 14,
                             palette().color(QPalette::Highlight), this));
    header->addWidget(label(u"New Project"_s, AppFont::semibold12(), this));
    // Named for where it leads: the bar above it leads back to the tools.
    // With the bar's own back chevron, so that both read as one kind of way back.
    m_back = new QPushButton(Icons::icon(u"chevron.left"_s, QPalette::ButtonText), u"Templates"_s,
                             this);
    m_back->setFlat(true);
    Ui::useButtonFont(m_back);
    header->addWidget(m_back);
    header->addStretch();
    m_templateName = label({}, AppFont::regular12(), this);
    SystemColors::setTextColor(m_templateName, SystemColors::secondary(palette()));
    header->addWidget(m_templateName);
    layout->addLayout(header);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    m_pages = new QStackedWidget(this);
    // The order of the two pages matters: refreshForm() selects index 0 for the gallery and 1 for
    // the form.
    m_pages->addWidget(scrolling(buildGallery()));
    m_pages->addWidget(scrolling(buildForm()));
    layout->addWidget(m_pages, 1);
    connect(m_back, &QPushButton::clicked, this, &ProjectTemplatesView::goBack);
    // Has to come after both pages are built, as it writes to the header, the page stack and the
    // form. With no template chosen it shows the gallery.
    refreshForm();
}

QWidget *ProjectTemplatesView::buildGallery()
{
    auto *gallery = new QWidget;
    // The cards take as many columns as the width allows, and the gallery scrolls only downwards.
    auto *cards = new FlowLayout(gallery, 8, 12);
    cards->setContentsMargins(16, 16, 16, 16);
    for (const ProjectTemplate &item : ProjectTemplate::all()) {
        auto *card = new TemplateCard(gallery);
        card->setObjectName(u"template:"_s + item.name);
        card->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        card->setIcon(Icons::icon(item.icon, palette().color(QPalette::Highlight)));
        card->setIconSize(QSize(24, 24));
        card->setText(item.name + u'\n' + item.description);
        card->setToolTip(item.description);
        // The template is captured by value, because item is only a reference that ends with the
        // loop.
        connect(card, &QToolButton::clicked, this, [this, item] { chooseTemplate(item); });
        cards->addWidget(card);
    }
    return gallery;
}

// Labels that depend on state are created empty here and filled by refreshForm().
QWidget *ProjectTemplatesView::buildForm()
{
    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    auto *summary = new QVBoxLayout;
    summary->setSpacing(4);
    m_summaryName = label({}, AppFont::bold16(), form);
    m_summaryDescription = label({}, AppFont::regular11(), form);
    SystemColors::setTextColor(m_summaryDescription, SystemColors::secondary(palette()));
    summary->addWidget(m_summaryName);
    summary->addWidget(m_summaryDescription);
    column->addLayout(summary);

    auto *box = new QGroupBox(u"Configuration"_s, form);
    auto *rows = new QVBoxLayout(box);
    rows->setSpacing(10);
    // The captions' column is as wide as the widest caption in the font it is shown in.
    auto *fields = new QGridLayout;
    fields->setHorizontalSpacing(10);
    fields->setVerticalSpacing(10);
    fields->setColumnStretch(1, 1);
    rows->addLayout(fields);
    // With no alignment given the field fills its cell; AlignLeft keeps the PHP menu at its own
    // width.
    const auto row = [&](const QString &title, QWidget *field, Qt::Alignment alignment = {}) {
        // Read once for both widgets, because adding the caption already raises rowCount() and
        // would push the field one row down.
        const int at = fields->rowCount();
        fields->addWidget(label(title, AppFont::regular12(), box), at, 0, Qt::AlignVCenter);
        fields->addWidget(field, at, 1, alignment);
    };
    m_name = new QLineEdit(box);
    // Named for itself: read by the group around it, it would be "Configuration".
    m_name->setAccessibleName(u"Project Name"_s);
    m_name->setPlaceholderText(u"my-project"_s);
    row(u"Project Name:"_s, m_name);
    m_php = new QComboBox(box);
    m_php->setAccessibleName(u"PHP Version"_s);
    m_php->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row(u"PHP Version:"_s, m_php, Qt::AlignLeft);
    auto *where = new QWidget(box);
    auto *whereColumn = new QVBoxLayout(where);
    whereColumn->setContentsMargins(0, 0, 0, 0);
    whereColumn->setSpacing(5);
    m_destinationLabel = label({}, AppFont::monoRegular10(), where);
    m_destinationLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long sites folder wraps after its slashes rather than widening the form past the window.
    m_destinationLabel->setWordWrap(true);
    whereColumn->addWidget(m_destinationLabel);
    auto *choose = new QPushButton(u"Choose Parent Folder\u2026"_s, where);
    whereColumn->addWidget(choose, 0, Qt::AlignLeft);
    row(u"Create In:"_s, where);
    m_preview = label({}, AppFont::monoRegular10(), box);
    m_preview->setWordWrap(true);
    SystemColors::setTextColor(m_preview, SystemColors::secondary(palette()));
    rows->addWidget(m_preview);
    QLabel *hint = label(u"To serve an existing project, use Sites \u2192 Link Folder. This creator "
                         "never nests a project inside another site."_s,
                         AppFont::regular10(), box);
    hint->setWordWrap(true);
    SystemColors::setTextColor(hint, SystemColors::secondary(palette()));
    rows->addWidget(hint);
    m_messageLabel = label({}, AppFont::regular11(), box);
    m_messageLabel->setWordWrap(true);
    rows->addWidget(m_messageLabel);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(10);
    m_create = new QPushButton(box);
    m_create->setDefault(true);
    m_cancel = new QPushButton(Icons::icon(u"xmark.circle"_s, palette().color(QPalette::Text)),
                               u"Cancel"_s, box);
    actions->addWidget(m_create);
    actions->addWidget(m_cancel);
    actions->addStretch();
    rows->addLayout(actions);
    // The result buttons share one container, so that refreshForm() shows or hides them together
    // depending on m_createdSite.
    m_results = new QWidget(box);
    auto *results = new QHBoxLayout(m_results);
    results->setContentsMargins(0, 0, 0, 0);
    results->setSpacing(8);
    const std::pair<QString, void (ProjectTemplatesView::*)()> buttons[] = {
        {u"Open Site"_s, &ProjectTemplatesView::openCreatedSite},
        {u"Reveal in File Manager"_s, &ProjectTemplatesView::revealCreatedSite},
        {u"Open in VS Code"_s, &ProjectTemplatesView::openCreatedSiteInVSCode},
        {u"Select in Sites"_s, &ProjectTemplatesView::selectCreatedSiteInSites},
    };
    for (const auto &[title, action] : buttons) {
        auto *button = new QPushButton(title, m_results);
        connect(button, &QPushButton::clicked, this, action);
        results->addWidget(button);
    }
    results->addStretch();
    rows->addWidget(m_results);
    column->addWidget(box);

    m_filesBox = new QGroupBox(u"Generated Files"_s, form);
    auto *files = new QVBoxLayout(m_filesBox);
    m_files = label({}, AppFont::monoRegular11(), m_filesBox);
    files->addWidget(m_files);
    column->addWidget(m_filesBox);
    column->addStretch();

    // Each edit updates the path preview and whether Create is enabled.
    connect(m_name, &QLineEdit::textChanged, this, &ProjectTemplatesView::refreshForm);
    // A default button answers Enter only in a dialog; the form is a page.
    connect(m_name, &QLineEdit::returnPressed, this, &ProjectTemplatesView::createProject);
    connect(choose, &QPushButton::clicked, this, &ProjectTemplatesView::chooseDestinationFolder);
    connect(m_create, &QPushButton::clicked, this, &ProjectTemplatesView::createProject);
    connect(m_cancel, &QPushButton::clicked, this, &ProjectTemplatesView::cancelCreation);
    refreshPhpVersions();
    return form;
}

// Rebuilds the menu from the configured versions while keeping the user's choice. It works for the
// first fill as well, when the empty menu falls back to the default version.
void ProjectTemplatesView::refreshPhpVersions()
{
    const AppConfig &config = m_deps.config.config();
    // Must be read before the new model is set, since that discards the current selection.
    const QString current =
        m_php->count() ? m_php->currentData().toString() : config.defaultPhpVersion.toString();
    // Parented to the combo box, which deletes a model it owns when another one replaces it.
    auto *model = new QStandardItemModel(m_php);
    for (const PhpVersion &version : config.phpVersions) {
        const bool installed = QFileInfo(m_deps.binaries.phpBinaryPath(version)).isFile();
        auto *item = new QStandardItem(u"PHP "_s + version.toString()
                                       + (installed ? QString() : u" (Not Installed)"_s));
        // The bare version text is stored beside the label, so lookups by findData() and
        // currentData() are not affected by the "(Not Installed)" suffix.
        item->setData(version.toString(), Qt::UserRole);
        // A version without a binary stays listed for information but cannot be picked.
        if (!installed)
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        model->appendRow(item);
    }
    m_php->setModel(model);
    // findData() gives -1 for a version that is no longer configured, which becomes the first
    // entry. This can select a disabled entry too, so createProject() checks the binary again.
    m_php->setCurrentIndex(std::max(0, m_php->findData(current)));
}

// Brings all state-dependent widgets in line with the members. It changes none of those members,
// so it can be called after any change and as often as needed.
void ProjectTemplatesView::refreshForm()
{
    const bool creating = isCreating();
    m_pages->setCurrentIndex(m_template ? 1 : 0);
    m_back->setVisible(m_template.has_value());
    m_back->setEnabled(!creating);
    m_back->setToolTip(creating ? u"Cancel project creation before leaving this screen."_s
                                : u"Return to templates"_s);
    m_templateName->setText(m_template ? m_template->name : QString());
    if (m_template) {
        m_summaryName->setText(m_template->name);
        m_summaryDescription->setText(m_template->description);
        QStringList paths;
        // The first half of each pair is the path; an empty list hides the whole box.
        for (const auto &file : m_template->files)
            paths.append(file.first);
        m_files->setText(paths.join(u'\n'));
        m_filesBox->setVisible(!paths.isEmpty());
    }
    m_destinationLabel->setText(m_destination);
    // For the folder /srv/www and the name shop this ends in /srv/www/shop; without a name only
    // the folder is shown, with no trailing slash.
    m_preview->setText(u"A new direct-child site will be created at: "_s + m_destination
                       + (m_name->text().isEmpty() ? QString() : u'/' + m_name->text()));
    m_messageLabel->setText(m_message);
    m_messageLabel->setVisible(!m_message.isEmpty());
    // The colour is chosen from the text itself: a message containing "Error", with that capital,
    // is red and the rest are green. A new failure message has to keep the "Error: " prefix to
    // appear as one.
    SystemColors::setTextColor(m_messageLabel,
                               SystemColors::color(m_message.contains(u"Error"_s)
                                                       ? SystemColor::red
                                                       : SystemColor::green,
                                                   palette()));
    m_create->setText(creating ? u"Creating..."_s : u"Create Project"_s);
    // Only emptiness is checked while typing; whether the name is valid is decided in
    // createProject().
    m_create->setEnabled(!creating && !m_name->text().isEmpty());
    m_cancel->setVisible(creating);
    // Once cancellation has been requested the button stays visible but disabled until the run
    // ends.
    m_cancel->setEnabled(!m_handle || !m_handle->isCancelled());
    m_results->setVisible(m_createdSite.has_value());
}

void ProjectTemplatesView::setMessage(const QString &message)
{
    m_message = message;
    refreshForm();
}

void ProjectTemplatesView::chooseTemplate(const ProjectTemplate &projectTemplate)
{
    m_template = projectTemplate;
    refreshForm();
}

void ProjectTemplatesView::goBack()
{
    if (isCreating())
        return;
    // The next template starts a new project: the name and outcome of this one do not carry
    // over. The chosen parent folder does.
    m_template.reset();
    m_createdSite.reset();
    m_message.clear();
    // clear() reaches refreshForm() through textChanged only if there was text, so the call below
    // covers an empty name. The other members are reset first, so that this early refresh already
    // sees the final state.
    m_name->clear();
    refreshForm();
}

void ProjectTemplatesView::chooseDestinationFolder()
{
    // The folder chooser is optional; without one the button does nothing.
    if (!m_deps.chooseFolder)
        return;
    if (const std::optional<QString> folder =
            m_deps.chooseFolder(SiteManager::resolvedPath(m_destination))) {
        // Cleaning drops a trailing slash, so /srv/www/ becomes /srv/www and the preview does not
        // show a double slash. A chooser that returns nothing leaves the old folder in place.
        m_destination = QDir::cleanPath(*folder);
        refreshForm();
    }
}

void ProjectTemplatesView::createProject()
{
    // Repeated here because Enter in the name field calls this directly, whatever the state of the
    // Create button.
    if (!m_template || m_name->text().isEmpty() || isCreating())
        return;
    // Yields the name to use rather than a flag; from here on *name replaces the typed text.
    const std::optional<QString> name = ProjectCreator::isValidProjectName(m_name->text());
    if (!name) {
        setMessage(u"Error: "_s
                   + ProjectCreatorError::simple(ProjectCreatorError::Kind::invalidProjectName)
                         .description());
        return;
    }
    // The result buttons of an earlier project must not stay beside the outcome of this attempt.
    // Each path below ends in a refresh that hides them.
    m_createdSite.reset();
    const std::optional<PhpVersion> version = PhpVersion::fromText(m_php->currentData().toString());
    const QString php = version ? m_deps.binaries.phpBinaryPath(*version) : QString();
    // The menu's marks date from when it was filled, so the binary is looked up again on disk.
    if (!version || !QFileInfo(php).isFile()) {
        setMessage(u"Error: PHP "_s + m_php->currentData().toString() + u" is not installed."_s);
        return;
    }
    Site site;
    site.id = QUuid::createUuid();
    site.name = *name;
    // Stored in cleaned form, which finishCreation() relies on when it compares paths.
    site.path = QDir::cleanPath(SiteManager::resolvedPath(m_destination) + u'/' + *name);
    site.phpVersion = *version;
    // exists() follows links and is false for one whose target is missing, so the second test is
    // needed to catch a dangling link at that path.
    if (QFileInfo::exists(site.path) || QFileInfo(site.path).isSymLink()) {
        setMessage(u"Error: "_s + ProjectCreatorError::targetAlreadyExists(site.path).description());
        return;
    }
    // Set before setMessage(), whose refresh then already shows the creating state and clears the
    // old message.
    m_handle = std::make_shared<ProjectCreationHandle>();
    setMessage({});
    // The returned task may be dropped: a QCoro task starts at once and runs on without its Task
    // object. creationFinished() reports the end.
    runCreation(*m_template, site, m_handle, *name);
}

// The parameters are taken by value, because the coroutine continues after its caller has returned
// and references could dangle across a co_await.
QCoro::Task<void> ProjectTemplatesView::runCreation(ProjectTemplate projectTemplate, Site site,
                                                    std::shared_ptr<ProjectCreationHandle> handle,
                                                    QString name)
{
    // The view may be destroyed during any co_await below. After one, members may be touched only
    // once self has been checked; until then the code uses parameters and locals.
    QPointer<ProjectTemplatesView> self(this);
    ProjectCreationTools tools;
    tools.phpExecutable = m_deps.binaries.phpBinaryPath(site.phpVersion);
    tools.archiveURL = projectTemplate.archiveURL ? m_deps.archiveURL : QUrl();
    tools.checksumURL = m_deps.checksumURL;
    QString failure;
    bool cancelled = false;
    try {
        // Composer is searched for only when the template needs PHP and a finder was supplied;
        // otherwise tools.composer keeps its initial value.
        if (projectTemplate.needsPhp() && m_deps.findComposer) {
            QCoro::Task<std::optional<QString>> finding = m_deps.findComposer();
            tools.composer = co_await std::move(finding);
        }
        QCoro::Task<void> creation =
            ProjectCreator::createAsync(projectTemplate, site, handle, tools);
        co_await std::move(creation);
    } catch (const ProjectCreatorError &error) {
        // A cancelled run arrives as an exception as well, and its kind separates it from a real
        // failure.
        cancelled = error.kind() == ProjectCreatorError::Kind::cancelled;
        failure = error.description();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    // Cancellation is tested first because failure holds the exception's description in that case
    // too, and would otherwise be shown as an error.
    if (cancelled)
        m_message = u"Cancelled."_s;
    else if (!failure.isEmpty())
        m_message = u"Error: "_s + failure;
    if (cancelled || !failure.isEmpty()) {
        // Released before the refresh, so that the form leaves the creating state and the user can
        // try again.
        m_handle.reset();
        refreshForm();
    } else {
        // A project directly inside the sites folder is not linked. With the sites folder
        // /srv/www, /srv/www/shop has that parent and is skipped, while /srv/work/shop is passed
        // to linkSite().
        const QString sitesFolder = SiteManager::resolvedPath(m_deps.config.config().webroot);
        if (QFileInfo(site.path).path() != sitesFolder)
            m_deps.sites.linkSite(site.path);
        // Created means served: the message and "Open Site" wait for nginx to answer for it.
        QCoro::Task<void> serving = m_deps.sites.scanAndServe();
        // m_handle is still set during this wait, so the form goes on reading "Creating..." until
        // serving is done.
        co_await std::move(serving);
        if (!self)
            co_return;
        finishCreation(site, name);
    }
    Q_EMIT creationFinished();
}

// Comes last in a successful run, and only while the view still exists.
void ProjectTemplatesView::finishCreation(const Site &site, const QString &name)
{
    // The local record is a fallback. If the manager lists a site at the same path, its record is
    // used instead, as its id and settings are the ones the rest of the program knows.
    m_createdSite = site;
    for (const Site &known : m_deps.sites.sites())
        if (QDir::cleanPath(known.path) == site.path)
            m_createdSite = known;
    m_deps.navigation.setRequestedSitePath(site.path);
    m_message = u"Project '"_s + name + u"' created, dependency checks passed, and PHP "_s
        + site.phpVersion.toString() + u" was saved."_s;
    // Reset before the refresh, so that the form is unlocked in the same step that shows the
    // message and the result buttons.
    m_handle.reset();
    refreshForm();
}

// Only requests the cancellation. The handle stays set and the form locked until runCreation()
// ends and replaces this message with the outcome.
void ProjectTemplatesView::cancelCreation()
{
    m_message = u"Cancelling project creation\u2026"_s;
    if (m_handle)
        m_handle->cancel();
    // Has to follow cancel(), because refreshForm() reads isCancelled() to disable the button.
    refreshForm();
}

void ProjectTemplatesView::openCreatedSite()
{
    if (!m_createdSite)
        return;
    // The address is worked out at each click, so it reflects the configuration of that moment.
    const QUrl url(m_createdSite->url(m_deps.config.config()));
    if (url.isValid())
        m_deps.desktop.openUrl(url);
}

void ProjectTemplatesView::revealCreatedSite()
{
    if (m_createdSite)
        m_deps.desktop.revealInFileManager(m_createdSite->path);
}

void ProjectTemplatesView::openCreatedSiteInVSCode()
{
    if (!m_createdSite)
        return;
    // Either a desktop entry or a code executable is enough; the file manager steps in only when
    // both lookups fail.
    if (!m_deps.desktop.findApplication(u"code.desktop"_s)
        && !m_deps.desktop.findExecutable(u"code"_s)) {
        m_deps.desktop.revealInFileManager(m_createdSite->path);
        m_deps.presenter.showWarning(u"VS Code Not Installed"_s,
                                     u"The project was revealed in File Manager instead."_s);
        return;
    }
    VSCodeLauncher::openFolder(m_deps.desktop, m_deps.presenter, m_createdSite->path);
}

void ProjectTemplatesView::selectCreatedSiteInSites()
{
    if (!m_createdSite)
        return;
    // The path is requested before the section changes, so it is already in place when Sites is
    // selected. It is cleaned again because a record taken from the manager was only compared in
    // cleaned form, not stored that way.
    m_deps.navigation.setRequestedSitePath(QDir::cleanPath(m_createdSite->path));
    m_deps.navigation.setSelectedSection(AppSection::sites);
}
