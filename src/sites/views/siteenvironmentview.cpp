// SPDX-License-Identifier: GPL-3.0-or-later
#include "siteenvironmentview.h"

#include "databases/databasemanager.h"
#include "sites/siteenvironmentmanager.h"
#include "ui/appfont.h"
#include "ui/flowlayout.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"

#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <QCoroTask>

#include <exception>

namespace {

// Builds the pane that edits a site's .env file and sets up a database for it. The widgets hold
// little of their own: the text, the progress flags, the status and the error live in
// SiteEnvironmentManager, and whether a server runs is asked of DatabaseManager. Buttons call the
// manager, its signals lead back to showContent() for the editor's text and to refresh() for the
// rest, so a result takes the same path whoever caused it. The site, the engine and the database
// name are the view's own state and change through setSite(), setSelectedEngine() and
// setDatabaseName(), which keep the controls in step.
QString rgba(const QColor &color)
{
    // Alpha is written as 0 to 255, which Qt style sheets accept: a half transparent red becomes
    // "rgba(255, 0, 0, 128)".
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// Plain text format keeps a label from reading angle brackets in a message or file name as markup.
// An invalid colour, the default, leaves the label with its normal text colour.
QLabel *textLabel(const QString &text, const QFont &font, const QColor &color = QColor())
{
    auto *label = new QLabel(text);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    if (color.isValid())
        SystemColors::setTextColor(label, color);
    return label;
}

QLabel *symbolLabel(const QString &symbol, const QColor &color, int extent)
{
    auto *label = new QLabel;
    label->setPixmap(Icons::pixmap(symbol, color, extent, label->devicePixelRatioF()));
    label->setFixedSize(extent, extent);
    return label;
}

// Button titles are shown as written: an ampersand is no mnemonic marker here.
void setButtonTitle(QPushButton *button, const QString &title)
{
    // "Create & configure" is stored as "Create && configure". The button's text() gives back the
    // doubled form, so the comparison below has to use it too.
    QString escaped = title;
    escaped.replace(u'&', QStringLiteral("&&"));
    if (button->text() != escaped)
        button->setText(escaped);
}

// A small push button; the prominent form is filled with `tint`.
QPushButton *smallButton(const QString &title, const QString &symbol, bool prominent,
                         const QColor &tint, const QString &objectName)
{
    auto *button = new QPushButton;
    setButtonTitle(button, title);
    button->setObjectName(objectName);
    Ui::useButtonFont(button);
    const QColor iconColor = prominent ? QColor(Qt::white) : tint;
    if (!symbol.isEmpty())
        button->setIcon(Icons::icon(symbol, iconColor));
    // Just the prominent form gets a style sheet; the others keep the platform's look. The
    // disabled state needs its own rule, because the fixed background would otherwise look the
    // same as when enabled.
    if (prominent) {
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                           " border-radius: 5px; padding: 3px 10px; }"
                           " QPushButton:disabled { background: %2; }")
                .arg(rgba(SystemColors::fillBehindWhiteText(tint)),
                     rgba(SystemColors::withOpacity(tint, 0.45))));
    }
    return button;
}

// Boxes do not grow for a wrapped label on their own; the label asks for the height its
// lines need at the width it was given.
class WrappedHeight final : public QObject
{
public:
    using QObject::QObject;

    // The filter is a child of the label it watches, so it is deleted along with it and needs no
    // owner elsewhere.
    static void install(QLabel *label) { label->installEventFilter(new WrappedHeight(label)); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A new minimum height can cause another resize. The comparison ends that cycle, because
        // at the same width the needed height is the same. heightForWidth() is negative for a
        // label that does not wrap, and such a label is left alone.
        if (event->type() == QEvent::Resize) {
            auto *label = static_cast<QLabel *>(watched);
            const int height = label->heightForWidth(label->width());
            if (height > 0 && label->minimumHeight() != height)
                label->setMinimumHeight(height);
        }
        // Returning false passes the event on, so the label still handles its own resize.
        return false;
    }
};

QString engineTitle(SiteDatabaseEngine engine)
{
    return SiteDatabaseEngines::displayName(engine);
}

} // namespace

// Builds the widgets from top to bottom, connects them, and fills them at the very end. The two
// managers are kept by reference and must outlive the view. No file is loaded here; that waits for
// showEvent().
SiteEnvironmentView::SiteEnvironmentView(SiteEnvironmentManager &environment,
                                         DatabaseManager &databases, const Site &site,
                                         RedisLauncher launchRedis, QWidget *parent)
    : QWidget(parent)
    , m_environment(environment)
    , m_databases(databases)
    , m_site(site)
    , m_launchRedis(std::move(launchRedis))
{
    const QPalette pal = palette();
    const QColor secondary = SystemColors::secondary(pal);
    const QColor blue = SystemColors::color(SystemColor::blue, pal);
    const QColor orange = SystemColors::color(SystemColor::orange, pal);
    const QColor red = SystemColors::color(SystemColor::red, pal);

    // Title of the box.
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    const int titleExtent = QFontMetrics(AppFont::semibold12()).height();
    titleRow->addWidget(symbolLabel(QStringLiteral("curlybraces.square"),
                                    pal.color(QPalette::WindowText), titleExtent));
    QLabel *title = textLabel(QStringLiteral("Environment & Database"), AppFont::semibold12());
    titleRow->addWidget(title);
    titleRow->addStretch();

    // 1. Header row.
    m_fileName = textLabel(QString(), AppFont::monoSemibold11());
    m_fileName->setObjectName(QStringLiteral("fileNameLabel"));
    QLabel *explanation = textLabel(QStringLiteral("Edit the site's local environment safely. "
                                                   "Existing .env files are backed up before "
                                                   "saving."),
                                    AppFont::regular10(), secondary);
    explanation->setWordWrap(true);
    WrappedHeight::install(explanation);
    m_reload = smallButton(QStringLiteral("Reload"), QString(), false, blue,
                           QStringLiteral("reloadButton"));
    m_example = smallButton(QStringLiteral(".env.example"), QString(), false, blue,
                            QStringLiteral("exampleButton"));
    // The file's name and its buttons on one line, the explanation wrapping under them. Where
    // the line has no room for both, the buttons move under the name, still at the right.
    auto *header = new QVBoxLayout;
    header->setSpacing(4);
    auto *buttons = new QWidget;
    buttons->setObjectName(QStringLiteral("fileButtons"));
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    buttonRow->addWidget(m_reload);
    buttonRow->addWidget(m_example);
    auto *fileRow = new FlowLayout(nullptr, 8, 4);
    fileRow->addWidget(m_fileName);
    fileRow->addWidget(buttons, Qt::AlignRight);
    header->addLayout(fileRow);
    header->addWidget(explanation);

    // 2. Redis notice.
    m_redisNotice = new QFrame;
    m_redisNotice->setObjectName(QStringLiteral("redisNotice"));
    // The attribute makes the widget paint the background its style sheet asks for. The rule names
    // the object because QLabel derives from QFrame: a bare QFrame rule would also draw a border
    // around each label inside the notice.
    m_redisNotice->setAttribute(Qt::WA_StyledBackground);
    m_redisNotice->setStyleSheet(
        QStringLiteral("QFrame#redisNotice { background: %1; border: 1px solid %2;"
                       " border-radius: 8px; }")
            .arg(rgba(SystemColors::withOpacity(orange, 0.08)),
                 rgba(SystemColors::withOpacity(orange, 0.3))));
    auto *noticeLayout = new QHBoxLayout(m_redisNotice);
    noticeLayout->setContentsMargins(10, 10, 10, 10);
    noticeLayout->setSpacing(12);
    noticeLayout->addWidget(symbolLabel(QStringLiteral("bolt.horizontal.fill"), orange,
                                        QFontMetrics(AppFont::bold16()).height()));
    auto *noticeText = new QVBoxLayout;
    noticeText->setSpacing(2);
    noticeText->addWidget(
        textLabel(QStringLiteral("Redis Queue & Cache Configured in .env"), AppFont::semibold11()));
    m_redisMessage = textLabel(QString(), AppFont::regular10(), secondary);
    m_redisMessage->setObjectName(QStringLiteral("redisMessage"));
    m_redisMessage->setWordWrap(true);
    WrappedHeight::install(m_redisMessage);
    noticeText->addWidget(m_redisMessage);
    noticeLayout->addLayout(noticeText, 1);
    m_startRedis = smallButton(QStringLiteral("Start Redis"), QStringLiteral("play.fill"), true,
                               orange, QStringLiteral("startRedisButton"));
    noticeLayout->addWidget(m_startRedis);

    // 3. Editor.
    m_editor = new QPlainTextEdit;
    m_editor->setObjectName(QStringLiteral("editor"));
    m_editor->setFont(AppFont::monoRegular10());
    m_editor->setMinimumHeight(190);
    m_editor->setMaximumHeight(260);
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    // A .env file has no use for tab characters, and a keyboard user must be able to leave.
    m_editor->setTabChangesFocus(true);
    m_editor->setAccessibleName(QStringLiteral(".env"));
    m_editor->setAccessibleDescription(
        QStringLiteral("The site's .env file. Tab moves to the next control."));
    m_editor->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: rgba(0, 0, 0, 10); border: 1px solid %1;"
                       " border-radius: 6px; padding: 4px; }")
            .arg(rgba(pal.color(QPalette::Mid))));

    // 4. Action row.
    m_save = smallButton(QStringLiteral("Save .env"), QStringLiteral("square.and.arrow.down"), true,
                         blue, QStringLiteral("saveButton"));
    m_generateKey = smallButton(QStringLiteral("Generate APP_KEY"), QStringLiteral("key.fill"),
                                false, blue, QStringLiteral("generateKeyButton"));
    auto *actions = new FlowLayout(nullptr, 8, 8);
    actions->addWidget(m_save);
    actions->addWidget(m_generateKey);

    // 5. Divider.
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);

    // 6. Provisioning row.
    m_enginePicker = new QComboBox;
    m_enginePicker->setObjectName(QStringLiteral("enginePicker"));
    m_enginePicker->setAccessibleName(QStringLiteral("Engine"));
    m_enginePicker->setToolTip(QStringLiteral("Engine"));
    // Each item carries its engine as an integer, and lookups in both directions use that value,
    // so the order of the items carries no meaning.
    for (const SiteDatabaseEngine engine : SiteDatabaseEngines::all())
        m_enginePicker->addItem(engineTitle(engine), int(engine));
    m_databaseField = new QLineEdit;
    m_databaseField->setObjectName(QStringLiteral("databaseNameField"));
    m_databaseField->setPlaceholderText(QStringLiteral("database name"));
    // A placeholder is gone once the field holds text: a screen reader names the field by this.
    m_databaseField->setAccessibleName(QStringLiteral("Database name"));
    // Room for a typical name in the field's own font, whatever its size.
    m_databaseField->setMinimumWidth(m_databaseField->fontMetrics().averageCharWidth() * 22);
    m_create = smallButton(QStringLiteral("Create & configure"),
                           QStringLiteral("externaldrive.badge.plus"), false, blue,
                           QStringLiteral("createButton"));
    // The controls break onto further lines where the pane is narrow.
    auto *provisioning = new FlowLayout(nullptr, 8, 8);
    provisioning->addWidget(textLabel(QStringLiteral("Provision database"), AppFont::semibold11()));
    provisioning->addWidget(m_enginePicker);
    provisioning->addWidget(m_databaseField);
    provisioning->addWidget(m_create);

    // 7. Engine line.
    m_engineLine = textLabel(QString(), AppFont::regular10(), secondary);
    m_engineLine->setObjectName(QStringLiteral("engineLine"));
    m_engineLine->setWordWrap(true);
    WrappedHeight::install(m_engineLine);

    // 8. Status line.
    m_statusLine = new QWidget;
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    auto *statusLayout = new QHBoxLayout(m_statusLine);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(4);
    const int lineExtent = QFontMetrics(AppFont::regular10()).height();
    m_statusIcon = new QLabel;
    m_statusIcon->setObjectName(QStringLiteral("statusIcon"));
    // refresh() draws the status icon at this label's width, so the fixed size here also decides
    // the size of the icon.
    m_statusIcon->setFixedSize(lineExtent, lineExtent);
    m_statusText = textLabel(QString(), AppFont::regular10());
    m_statusText->setObjectName(QStringLiteral("statusText"));
    // A long status ("Loaded .env.example — save to create .env") wraps in a narrow pane.
    m_statusText->setWordWrap(true);
    WrappedHeight::install(m_statusText);
    statusLayout->addWidget(m_statusIcon, 0, Qt::AlignTop);
    statusLayout->addWidget(m_statusText, 1);

    // 9. Error line.
    m_errorLine = new QWidget;
    m_errorLine->setObjectName(QStringLiteral("errorLine"));
    auto *errorLayout = new QHBoxLayout(m_errorLine);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(4);
    errorLayout->addWidget(
        symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), red, lineExtent), 0,
        Qt::AlignTop);
    m_errorText = textLabel(QString(), AppFont::regular10(), red);
    m_errorText->setObjectName(QStringLiteral("errorText"));
    m_errorText->setWordWrap(true);
    WrappedHeight::install(m_errorText);
    // Error texts can be selected, so that they can be copied.
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLayout->addWidget(m_errorText, 1);

    auto *box = new QGroupBox;
    auto *content = new QVBoxLayout(box);
    content->setContentsMargins(6, 6, 6, 6);
    content->setSpacing(10);
    content->addLayout(header);
    content->addWidget(m_redisNotice);
    content->addWidget(m_editor, 1);
    content->addLayout(actions);
    content->addWidget(divider);
    content->addLayout(provisioning);
    content->addWidget(m_engineLine);
    content->addWidget(m_statusLine);
    content->addWidget(m_errorLine);
    content->addStretch(0);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(titleRow);
    layout->addWidget(box);

    connect(m_reload, &QPushButton::clicked, this, &SiteEnvironmentView::reload);
    connect(m_example, &QPushButton::clicked, this, &SiteEnvironmentView::loadExample);
    connect(m_save, &QPushButton::clicked, this, &SiteEnvironmentView::save);
    connect(m_generateKey, &QPushButton::clicked, this, &SiteEnvironmentView::generateAppKey);
    connect(m_create, &QPushButton::clicked, this, &SiteEnvironmentView::provision);
    connect(m_startRedis, &QPushButton::clicked, this, &SiteEnvironmentView::startRedis);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &SiteEnvironmentView::editorEdited);
    // This signal also fires when setSelectedEngine() moves the picker itself. That second call
    // finds the row already right and stops there. A row of -1 means that no item is current.
    connect(m_enginePicker, &QComboBox::currentIndexChanged, this, [this](int row) {
        if (row >= 0)
            setSelectedEngine(SiteDatabaseEngine(m_enginePicker->itemData(row).toInt()));
    });
    // textEdited reports typing but not setText(), so a name set by setDatabaseName() does not
    // come back through here.
    connect(m_databaseField, &QLineEdit::textEdited, this,
            [this](const QString &text) { setDatabaseName(text); });

    // Connected before the loop below, so on new content the editor is updated first and the other
    // widgets after it.
    connect(&m_environment, &SiteEnvironmentManager::contentChanged, this,
            &SiteEnvironmentView::showContent);
    // The signals can share one loop because their pointers have the same type.
    for (const auto signal :
         {&SiteEnvironmentManager::contentChanged, &SiteEnvironmentManager::loadedFileNameChanged,
          &SiteEnvironmentManager::isLoadingChanged, &SiteEnvironmentManager::isSavingChanged,
          &SiteEnvironmentManager::isProvisioningChanged,
          &SiteEnvironmentManager::statusMessageChanged, &SiteEnvironmentManager::lastErrorChanged})
        connect(&m_environment, signal, this, &SiteEnvironmentView::refresh);
    connect(&m_databases, &DatabaseManager::servicesChanged, this, &SiteEnvironmentView::refresh);

    // These calls touch nearly all the widgets, so they come after everything is built. If nothing
    // is adopted, the name stays as it is until showEvent() suggests one.
    adoptLastProvisioning();
    showContent();
    refresh();
}

// Returns true when the manager's last request was for this site and its engine and name were
// taken over. On false nothing has changed, and setSite() falls back to a suggested name.
bool SiteEnvironmentView::adoptLastProvisioning()
{
    // The outcome shown under the row is about the engine and name it was asked for, also in a
    // view opened since.
    const auto &request = m_environment.lastProvisioning();
    if (!request || request->siteId != m_site.id)
        return false;
    setSelectedEngine(request->engine);
    setDatabaseName(request->databaseName);
    return true;
}

// "My Café-Site!" becomes "my_cafe_site_" in the loop and "my_cafe_site" after trimming. A name
// with no usable characters gives an empty string, and refresh() then keeps the create button
// disabled.
QString SiteEnvironmentView::suggestedDatabaseName(const QString &siteName)
{
    // Accented letters keep their base letter ("Café" suggests "cafe"); any other character
    // outside ASCII letters and digits could never be provisioned, so it becomes "_".
    const QString decomposed = siteName.toLower().normalized(QString::NormalizationForm_KD);
    QString name;
    name.reserve(decomposed.size());
    // The loop goes by UTF-16 units, so a character that takes two of them, such as an emoji,
    // gives two underscores.
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_';
        name.append(plain ? c : QChar(u'_'));
    }
    // Underscores are trimmed at the ends and kept in the middle. The test of begin against end
    // comes first, which stops both loops on a name of nothing but underscores.
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && name.at(begin) == u'_')
        ++begin;
    while (end > begin && name.at(end - 1) == u'_')
        --end;
    return name.mid(begin, end - begin);
}

QString SiteEnvironmentView::engineLine(SiteDatabaseEngine engine, const DatabaseManager &databases)
{
    // An engine without a service kind has no server that could be stopped; it is the one that
    // lives in a file, so the line says which file and setting result.
    const std::optional<DatabaseKind> kind = SiteDatabaseEngines::serviceKind(engine);
    if (!kind)
        return QStringLiteral(
            "Creates database/database.sqlite inside the site and sets DB_CONNECTION=sqlite.");
    const QString title = engineTitle(engine);
    if (!databases.isRunning(*kind))
        return title
            + QStringLiteral(" is stopped. Start it from the Database hub before provisioning.");
    // The engine's default port stands in until a service record of the same kind supplies the
    // actual one. The first matching record decides.
    qint64 port = SiteDatabaseEngines::defaultPort(engine).value_or(0);
    for (const DatabaseServiceModel &service : databases.services()) {
        if (service.kind == *kind) {
            port = service.port;
            break;
        }
    }
    return title + QStringLiteral(" is running on port ") + QString::number(port) + u'.';
}

void SiteEnvironmentView::setSite(const Site &site)
{
    // Compared before m_site is overwritten, since afterwards the two ids would be equal.
    const bool otherSite = site.id != m_site.id;
    m_site = site;
    // Also while hidden (the pane shows its placeholder between two selections): the name
    // typed or suggested for one site must never be provisioned into another.
    if (otherSite && !adoptLastProvisioning())
        setDatabaseName(suggestedDatabaseName(m_site.name));
    // A hidden view does not load; showEvent() does so when it appears. For the same site, even
    // with changed details, the file is not loaded again and text being edited stays.
    if (otherSite && isVisible())
        m_environment.load(m_site);
    refresh();
}

void SiteEnvironmentView::setSelectedEngine(SiteDatabaseEngine engine)
{
    // Stored before the picker moves. Moving it calls this method again through
    // currentIndexChanged, and that inner call must find the new engine in place and the row
    // already matching.
    m_engine = engine;
    // An engine that the picker does not list gives -1, which clears the picker; the handler
    // ignores that row, so m_engine keeps the value.
    const int row = m_enginePicker->findData(int(engine));
    if (row != m_enginePicker->currentIndex())
        m_enginePicker->setCurrentIndex(row);
    refresh();
}

void SiteEnvironmentView::setDatabaseName(const QString &name)
{
    m_databaseName = name;
    // While the user types, the field already holds this text. Setting it again would throw the
    // cursor to the end after each key.
    if (m_databaseField->text() != name)
        m_databaseField->setText(name);
    refresh();
}

void SiteEnvironmentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window restored by the window system has been showing this site all along, so neither the
    // file nor the services are looked at again.
    if (event->spontaneous())
        return;
    // Fills an empty name alone, so one that was typed or adopted survives hiding and showing the
    // pane.
    if (m_databaseName.isEmpty())
        setDatabaseName(suggestedDatabaseName(m_site.name));
    m_environment.load(m_site);
    refresh();
    // Whether a database server runs is looked at now, not taken from whenever it was last
    // looked at; the lines follow the records when the answer comes.
    m_databases.discoverServices(QPointer<QObject>(this));
}

// ActivationChange arrives when the window gains focus and also when it loses it; isActiveWindow()
// picks out the gain.
void SiteEnvironmentView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Coming back to the window is when an artisan file made meanwhile should show.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        refresh();
}

void SiteEnvironmentView::reload()
{
    // Clearing the id first is what sets this apart from the load in showEvent(): no site counts
    // as loaded when load() runs, so the request is for a fresh read.
    m_environment.setLoadedSiteID(std::nullopt);
    m_environment.load(m_site);
}

void SiteEnvironmentView::loadExample()
{
    m_environment.loadExample(m_site);
}

void SiteEnvironmentView::save()
{
    m_environment.save(m_site);
}

void SiteEnvironmentView::generateAppKey()
{
    // The lambda captures nothing and takes parameters instead. Parameters are copied into the
    // coroutine's frame and outlive this statement, while captures would be gone with the
    // temporary lambda once the coroutine suspends. It does not use `this` either, so the view may
    // be closed while the key is being generated.
    [](QPointer<SiteEnvironmentManager> manager, Site site) -> QCoro::Task<void> {
        if (!manager)
            co_return;
        auto generation = manager->generateAppKey(std::move(site));
        co_await std::move(generation);
    }(QPointer<SiteEnvironmentManager>(&m_environment), m_site);
}

// Starts the work and returns without waiting; progress and outcome come back through the
// manager's signals. The arguments are copies made at the click, so choosing another site or
// engine meanwhile does not redirect a running request.
void SiteEnvironmentView::provision()
{
    [](QPointer<SiteEnvironmentManager> manager, Site site, SiteDatabaseEngine engine,
       QString name) -> QCoro::Task<void> {
        if (!manager)
            co_return;
        auto provisioning = manager->provisionDatabase(std::move(site), engine, std::move(name));
        co_await std::move(provisioning);
    }(QPointer<SiteEnvironmentManager>(&m_environment), m_site, m_engine, m_databaseName);
}

// Failures are put into the manager's lastError, so they appear in the same error line as those of
// saving or provisioning, by way of refresh().
void SiteEnvironmentView::startRedis()
{
    const QString prefix = QStringLiteral("Could not start Redis: ");
    // The launcher is optional, and calling an empty one would itself fail, so this case gets its
    // own message.
    if (!m_launchRedis) {
        m_environment.setLastError(prefix
                                   + QStringLiteral("The Redis service can't be started here."));
        return;
    }
    try {
        m_launchRedis();
        // Reached just when the launcher did not throw; it removes the error of an earlier
        // attempt.
        m_environment.setLastError(std::nullopt);
    } catch (const std::exception &error) {
        m_environment.setLastError(prefix + QString::fromUtf8(error.what()));
    }
}

void SiteEnvironmentView::editorEdited()
{
    // showContent() replaces the text in code, which also fires textChanged. Taken as typing, it
    // would clear the last error and write the text back to the manager.
    if (m_writingEditor)
        return;
    // If the manager answers with contentChanged, showContent() finds the editor already holding
    // this text and returns, so the cursor stays where the user types.
    m_environment.setContent(m_editor->toPlainText());
    // An error is about the text as it was before, so an edit takes it away and makes room for the
    // status line.
    m_environment.setLastError(std::nullopt);
    refresh();
}

void SiteEnvironmentView::showContent()
{
    const QString content = m_environment.content();
    // setPlainText() resets the cursor and the undo history, so it is kept for text that really
    // differs.
    if (m_editor->toPlainText() == content)
        return;
    m_writingEditor = true;
    // The cursor returns to its old offset, cut to the new length: from 120 it goes to 80 when the
    // new text has 80 characters, since a position past the end would be refused.
    const int position = m_editor->textCursor().position();
    m_editor->setPlainText(content);
    QTextCursor cursor = m_editor->textCursor();
    cursor.setPosition(std::min<int>(position, int(content.size())));
    m_editor->setTextCursor(cursor);
    m_writingEditor = false;
}

// Derives the state of the widgets from the managers' present values and remembers nothing between
// calls, so many signals can share it and calling it twice does no harm. It leaves the editor's
// text to showContent(), since rewriting that on each status change would disturb typing.
void SiteEnvironmentView::refresh()
{
    const QPalette pal = palette();
    const bool saving = m_environment.isSaving();
    const bool provisioning = m_environment.isProvisioning();

    m_fileName->setText(m_environment.loadedFileName());

    // Looks at the text held by the manager, unsaved edits included, so the notice comes and goes
    // while the user types.
    const RedisDetection redis = SiteEnvironmentManager::detectRedis(m_environment.content());
    const bool redisStopped = !m_databases.isRunning(DatabaseKind::redis);
    // Both conditions are needed: a stopped Redis is of no interest to a site that does not use
    // it, and a running one needs no notice.
    m_redisNotice->setVisible(redis.isConfigured && redisStopped);
    // Where the file names no driver or port, the text falls back to "Redis" and 6379: "Project is
    // configured for Redis, but local Redis service (port 6379) is stopped."
    m_redisMessage->setText(QStringLiteral("Project is configured for ")
                            + redis.driver.value_or(QStringLiteral("Redis"))
                            + QStringLiteral(", but local Redis service (port ")
                            + redis.port.value_or(QStringLiteral("6379"))
                            + QStringLiteral(") is stopped."));

    // Locked while the file is read, saved or changed by provisioning, so that nothing is typed
    // into text that may be replaced at the end of it.
    m_editor->setEnabled(!m_environment.isLoading() && !saving && !provisioning);

    setButtonTitle(m_save, saving ? QStringLiteral("Saving…") : QStringLiteral("Save .env"));
    m_save->setEnabled(!saving && !provisioning);
    // Looked up on disk at each refresh and not remembered, which is why changeEvent() calls
    // refresh() when the window becomes active again.
    m_generateKey->setVisible(QFileInfo::exists(m_site.path + QStringLiteral("/artisan")));
    m_generateKey->setEnabled(!saving && !provisioning);

    setButtonTitle(m_create,
                   provisioning ? QStringLiteral("Provisioning…")
                                : QStringLiteral("Create & configure"));
    // A name of spaces alone counts as empty. The engine is not checked here; a stopped server
    // shows in the engine line below the row.
    m_create->setEnabled(!provisioning && !m_databaseName.trimmed().isEmpty());
    m_engineLine->setText(engineLine(m_engine, m_databases));

    const std::optional<QString> &error = m_environment.lastError();
    const QString status = m_environment.statusMessage();
    // A set error hides the status, and the error line needs one to appear, so the two lines do
    // not show together.
    m_statusLine->setVisible(!error && !status.isEmpty());
    m_statusText->setText(status);
    const bool busy = saving || provisioning;
    // A missing file is no success: it gets the notice's icon, not the check.
    const bool notice = status == SiteEnvironmentManager::noFileMessage;
    // Busy is tested first: while saving a site that had no file the status may still be the
    // missing file message, and the clock is shown then. `tint` follows the same order, and the
    // two must stay matched.
    const QString symbol = busy ? QStringLiteral("clock.arrow.circlepath")
        : notice                ? QStringLiteral("info.circle")
                                : QStringLiteral("checkmark.circle");
    const QColor tint = busy ? SystemColors::color(SystemColor::blue, pal)
        : notice             ? SystemColors::secondary(pal)
                             : SystemColors::color(SystemColor::green, pal);
    // A pixmap does not tell which symbol it was drawn from, so the name is kept beside it as a
    // property.
    m_statusIcon->setProperty("symbol", symbol);
    m_statusIcon->setPixmap(
        Icons::pixmap(symbol, tint, m_statusIcon->width(), devicePixelRatioF()));
    m_errorLine->setVisible(error && !error->isEmpty());
    m_errorText->setText(error.value_or(QString()));
}
