// SPDX-License-Identifier: GPL-3.0-or-later
// The engine detail: header, card choice, the running and external cards and the credentials.
#include "enginedetailview.h"

#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/site.h"
#include "databases/databasemanager.h"
#include "databasespaneview.h"
#include "dbviewparts.h"
#include "platform/desktop.h"
#include "platform/terminal.h"
#include "ui/appfont.h"
#include "ui/copybutton.h"
#include "ui/icons.h"
#include "ui/plainbutton.h"
#include "ui/symbolcircle.h"
#include "ui/systemcolors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace DbViewParts;

namespace {

bool offersAdminer(DatabaseKind kind)
{
    // This list decides only whether actionRow adds the button; the address that openWebAdminer
    // opens does not depend on the kind.
    return kind == DatabaseKind::mysql || kind == DatabaseKind::postgresql
        || kind == DatabaseKind::mariadb;
}

// A tint of the status colour behind the status in that colour, made readable on the tint.
QString pillStyle(const QColor &color, const QColor &window)
{
    // The fill is translucent, so the colour the eye sees is the fill laid over the window colour.
    // The text is therefore chosen against that composite; checked against the bare fill, it could
    // come out unreadable on a very light or very dark window.
    const QColor fill = SystemColors::withOpacity(color, 0.2);
    const QColor text = SystemColors::readableOn(color, SystemColors::composited(fill, window));
    // Each arg() call fills the lowest-numbered marker still left, so the order of the calls
    // matters: the fill's four parts come first, then the text's four.
    return QStringLiteral("QLabel { background: rgba(%1, %2, %3, %4); color: rgba(%5, %6, %7, %8);"
                          " border-radius: 4px; padding: 2px 6px; }")
        .arg(fill.red())
        .arg(fill.green())
        .arg(fill.blue())
        .arg(fill.alphaF())
        .arg(text.red())
        .arg(text.green())
        .arg(text.blue())
        .arg(text.alphaF());
}

} // namespace

// The context holds references, so the objects it names must outlive this view. Nothing is
// displayed until the first refresh; up to then kind() and card() return only the defaults from
// the class declaration.
EngineDetailView::EngineDetailView(Context context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("engineDetail"));
    m_layout = column(this, 0);
}

// The order of the tests is the rule. Running comes first, so an old error never hides a working
// service. Reverb comes before the error test because its project card shows errors itself. An
// error comes before the installed test: a stopped MySQL with an error gets startFailure whether
// or not it is installed, and without an error it gets stopped or install.
EngineDetailView::Card EngineDetailView::cardFor(const DbServicePresentation &state)
{
    if (state.isRunning)
        return state.isExternal ? Card::externalInstance : Card::running;
    if (state.kind() == DatabaseKind::reverb)
        return Card::reverbProject;
    if (state.hasError())
        return Card::startFailure;
    return state.isInstalled ? Card::stopped : Card::install;
}

// Rebuilds everything, even when the kind is unchanged. Pointers to widgets inside the old content
// must not be kept across this call.
void EngineDetailView::refresh(DatabaseKind kind)
{
    m_kind = kind;
    const DbServicePresentation state = DbServicePresentation::of(m_context.databases, kind);
    // Kept so that card() reports the card on display, decided from the same snapshot that fills
    // it.
    m_card = cardFor(state);
    if (m_content) {
        // A button of the old content may be the one whose click led here.
        m_content->hide();
        // Deletion waits for the event loop, so a click handler further up the call stack can
        // finish before its button is destroyed. The pointer is replaced below, so the old content
        // is never touched again.
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    QVBoxLayout *layout = column(m_content, 14);
    layout->addWidget(header(state));
    layout->addWidget(divider());
    // Created without a parent; adding it to the layout of m_content below gives it an owner, so
    // deleting that one widget later frees the whole card.
    auto *cardBox = new QWidget;
    cardBox->setObjectName(QStringLiteral("card"));
    QVBoxLayout *card = column(cardBox, 12);
    switch (m_card) {
    case Card::externalInstance:
        addExternalInstanceCard(card, state);
        break;
    case Card::running:
        addRunningCard(card, state);
        break;
    case Card::reverbProject:
        addReverbCard(card, state);
        break;
    case Card::startFailure:
        card->addWidget(startFailureCard(state));
        break;
    case Card::stopped:
        addStoppedSection(card, state);
        break;
    case Card::install:
        addInstallCard(card, state);
        break;
    }
    layout->addWidget(cardBox);
    m_layout->addWidget(m_content);
    // At once, not on the layout's next turn: the old content is already gone from view.
    m_content->show();
}

QWidget *EngineDetailView::header(const DbServicePresentation &state)
{
    auto *box = new QWidget;
    QHBoxLayout *layout = row(box, 10);
    const QColor color = state.statusColor(palette());
    auto *badge = new SymbolCircle(36, 16);
    badge->setObjectName(QStringLiteral("statusBadge"));
    badge->set(DatabaseKinds::symbol(state.kind()), color);
    layout->addWidget(badge);

    auto *titles = new QWidget;
    QVBoxLayout *titleColumn = column(titles, 2);
    auto *titleRow = new QWidget;
    QHBoxLayout *titleLine = row(titleRow, 8);
    QLabel *title = text(state.name() + QStringLiteral(" Engine"), AppFont::semibold12());
    title->setObjectName(QStringLiteral("engineTitle"));
    titleLine->addWidget(title);
    QLabel *pill = text(state.detailStatusText(), AppFont::bold9());
    pill->setObjectName(QStringLiteral("statusPill"));
    // The state is captured by copy because the reference passed in belongs to refresh and is gone
    // once that returns, while this function can run later. The colours are worked out inside it,
    // from the palette around the pill, so that they match the theme in force at that time.
    SystemColors::followPalette(pill, [pill, state] {
        const QPalette around = SystemColors::surroundingPalette(pill);
        const QString sheet = pillStyle(state.statusColor(around), around.color(QPalette::Window));
        // Setting a style sheet restyles the label and sends it change events. Skipping an
        // identical sheet keeps this function from setting itself off again and again.
        if (pill->styleSheet() != sheet)
            pill->setStyleSheet(sheet);
    });
    titleLine->addWidget(pill);
    titleLine->addStretch(1);
    titleColumn->addWidget(titleRow);
    QLabel *port = text(QStringLiteral("Port ") + QString::number(state.service.port)
                            + QStringLiteral(" • Default Host 127.0.0.1"),
                        AppFont::regular11(), SystemColors::secondary(palette()));
    port->setObjectName(QStringLiteral("portLine"));
    titleColumn->addWidget(port);
    layout->addWidget(titles);
    layout->addStretch(1);
    if (state.isRunning) {
        // The handler captures the manager itself through this reference and copies the kind, so
        // it stays valid after the function returns and the snapshot is gone.
        DatabaseManager &databases = m_context.databases;
        const DatabaseKind kind = state.kind();
        QPushButton *client = button(databases.externalActionTitle(kind), ButtonStyle::bordered,
                                     {}, ControlSize::small, {}, QStringLiteral("clientButton"));
        connect(client, &QPushButton::clicked, this,
                [&databases, kind] { databases.performExternalAction(kind); });
        layout->addWidget(client);
    }
    return box;
}

// One bullet per character up to 12, so the length of a long secret does not show: 5 characters
// give 5 bullets, 40 give 12, and an empty value stays empty.
QString EngineDetailView::mask(const QString &secret)
{
    return QString(std::min<qsizetype>(secret.size(), 12), QChar(0x2022));
}

// Works on the literal text, wherever it stands in the snippet: with the secret "abcd", the line
// "KEY=abcd" becomes "KEY=" and four bullets. The caller's snippet stays unchanged, since the
// replacement is done on a copy.
QString EngineDetailView::maskedSnippet(const QString &snippet, const QStringList &secrets)
{
    QString shown = snippet;
    for (const QString &secret : secrets) {
        // An empty secret has nothing to hide, and QString::replace would match it at every
        // position.
        if (!secret.isEmpty())
            shown.replace(secret, mask(secret));
    }
    return shown;
}

// Uses the same credential list as credentialsPanel, so a value flagged as secret there is also
// masked in the snippet.
QStringList EngineDetailView::secretsOf(DatabaseKind kind)
{
    QStringList secrets;
    for (const DatabaseCredential &credential : m_context.databases.credentials(kind)) {
        if (credential.isSecret)
            secrets << credential.value;
    }
    return secrets;
}

// Only the label gets the masked text. The copy button captures the real value, so a secret can be
// copied without ever being displayed.
QWidget *EngineDetailView::credentialField(const QString &label, const QString &value,
                                           bool secret)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("credential:") + label);
    QVBoxLayout *layout = column(box, 2);
    layout->addWidget(text(label, AppFont::regular10(), SystemColors::secondary(palette())));
    auto *valueRow = new QWidget;
    QHBoxLayout *line = row(valueRow, 4);
    QLabel *shown = text(secret ? mask(value) : value, AppFont::monoRegular10());
    shown->setObjectName(QStringLiteral("credentialValue"));
    // Selecting a masked value would only yield bullets, so selection is switched off for secrets
    // and the copy button is the way to get them.
    shown->setTextInteractionFlags(secret ? Qt::NoTextInteraction : Qt::TextSelectableByMouse);
    line->addWidget(shown);
    if (DatabaseCredential {label, value, secret}.isCopyable()) {
        auto *copy = new PlainButton(
            Icons::icon(QStringLiteral("doc.on.doc"), SystemColors::secondary(palette())), 10);
        copy->setObjectName(QStringLiteral("copyCredential"));
        copy->setToolTip(QStringLiteral("Copy to clipboard"));
        copy->setAccessibleName(QStringLiteral("Copy ") + label);
        // Both strings are captured by copy, as the handler runs long after the caller's
        // credential list is gone.
        connect(copy, &PlainButton::clicked, this,
                [this, value, label] { copyCredential(value, label); });
        line->addWidget(copy);
    }
    line->addStretch(1);
    layout->addWidget(valueRow);
    return box;
}

QWidget *EngineDetailView::credentialsPanel(DatabaseKind kind)
{
    auto *panel = new DbBox;
    panel->setObjectName(QStringLiteral("credentialsPanel"));
    panel->setLook(DbBox::role(QPalette::Base, 0.6), DbBox::role(QPalette::Mid, 0.6), 6);
    QVBoxLayout *layout = column(panel, 8, QMargins(10, 10, 10, 10));
    auto *head = new QWidget;
    QHBoxLayout *headRow = row(head, 6);
    // The symbol takes the height of the regular 10 font, which keeps it in scale with the heading
    // beside it.
    headRow->addWidget(symbol(QStringLiteral("key.fill"), palette().color(QPalette::Highlight),
                              QFontMetrics(AppFont::regular10()).height()));
    headRow->addWidget(
        text(QStringLiteral("Default Connection & Login Credentials"), AppFont::semibold11()));
    headRow->addStretch(1);
    layout->addWidget(head);

    const QList<DatabaseCredential> fields = m_context.databases.credentials(kind);
    // MinIO's four values take two lines: the login, then the addresses.
    const qsizetype perLine = kind == DatabaseKind::minio ? 2 : fields.size();
    for (qsizetype start = 0; start < fields.size(); start += perLine) {
        auto *line = new QWidget;
        QHBoxLayout *lineRow = row(line, 16);
        // The upper bound is capped for a last line that is not full. Four fields at two per line
        // give 0 and 1, then 2 and 3; a fifth would stand alone on a third line.
        for (qsizetype i = start; i < std::min(fields.size(), start + perLine); ++i)
            lineRow->addWidget(
                credentialField(fields.at(i).label, fields.at(i).value, fields.at(i).isSecret));
        lineRow->addStretch(1);
        layout->addWidget(line);
    }
    return panel;
}

QWidget *EngineDetailView::snippetBox(DatabaseKind kind)
{
    // This text is for display only. The copy buttons fetch the snippet from the manager again,
    // because the bullets would be useless in a real .env file.
    QLabel *box = text(maskedSnippet(m_context.databases.envSnippet(kind), secretsOf(kind)),
                       AppFont::monoRegular11());
    box->setObjectName(QStringLiteral("snippetBox"));
    box->setAutoFillBackground(true);
    box->setBackgroundRole(QPalette::Base);
    box->setStyleSheet(QStringLiteral("QLabel { padding: 10px; border-radius: 6px; }"));
    box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return box;
}

void EngineDetailView::addSnippetSection(QVBoxLayout *layout, DatabaseKind kind)
{
    layout->addWidget(credentialsPanel(kind));
    layout->addWidget(text(QStringLiteral("Environment Configuration (.env):"),
                           AppFont::semibold11()));
    layout->addWidget(snippetBox(kind));
}

// Shared by the running and the external card. The flag says whether the service is one that may
// be stopped from here, not merely whether it is up: the external card passes false although its
// service is running.
QWidget *EngineDetailView::actionRow(const DbServicePresentation &state, bool running)
{
    auto *box = new QWidget;
    QHBoxLayout *layout = row(box, 10);
    DatabaseManager &databases = m_context.databases;
    const DatabaseKind kind = state.kind();
    // Takes the unmasked snippet, unlike snippetBox.
    auto *copy = new CopyButton(databases.envSnippet(kind), QStringLiteral("Copy .env Snippet"));
    copy->setObjectName(QStringLiteral("copySnippet"));
    layout->addWidget(copy);
    if (offersAdminer(kind)) {
        QPushButton *adminer = button(adminerTitle(), ButtonStyle::bordered, {},
                                      ControlSize::small, {}, QStringLiteral("adminerButton"));
        connect(adminer, &QPushButton::clicked, this, &EngineDetailView::openWebAdminer);
        layout->addWidget(adminer);
    }
    layout->addStretch(1);
    if (running) {
        QPushButton *stop = button(QStringLiteral("Stop Service"), ButtonStyle::prominent,
                                   SystemColors::color(SystemColor::red, palette()),
                                   ControlSize::small, {}, QStringLiteral("stopServiceButton"));
        // Stop uses the same toggle call as Start Service and Retry Start. The card on display
        // decides which of these buttons exists, so the direction depends on the manager's state
        // at the click.
        connect(stop, &QPushButton::clicked, this, [&databases, kind] { databases.toggle(kind); });
        layout->addWidget(stop);
    }
    return box;
}

void EngineDetailView::addExternalInstanceCard(QVBoxLayout *layout,
                                               const DbServicePresentation &state)
{
    const QString name = state.name();
    layout->addWidget(symbolText(QStringLiteral("checkmark.circle.fill"),
                                 QStringLiteral("Connected to External ") + name
                                     + QStringLiteral(" Instance"),
                                 AppFont::semibold12(),
                                 SystemColors::color(SystemColor::green, palette()), 8));
    QLabel *detection = text(QStringLiteral("Calvora detected an active ") + name
                                 + QStringLiteral(" service running on port ")
                                 + QString::number(state.service.port)
                                 + QStringLiteral(" (started outside Calvora via Docker or a "
                                                  "system daemon). You are connected and ready "
                                                  "to use it."),
                             AppFont::regular11(), SystemColors::secondary(palette()), true);
    detection->setObjectName(QStringLiteral("detectionText"));
    layout->addWidget(detection);
    addSnippetSection(layout, state.kind());
    // False leaves out the stop button, as this service was started elsewhere; the advice below
    // sends the user to its original launcher.
    layout->addWidget(actionRow(state, false));
    auto *advice = new DbBox;
    advice->setObjectName(QStringLiteral("adviceBox"));
    advice->setLook(DbBox::secondary(0.06), {}, 6);
    column(advice, 0, QMargins(8, 8, 8, 8))
        ->addWidget(symbolText(QStringLiteral("info.circle"),
                               QStringLiteral("To manage versions directly inside Calvora, stop "
                                              "your external ")
                                   + name
                                   + QStringLiteral(" service with its original launcher first."),
                               AppFont::regular11(), SystemColors::secondary(palette()), 6, true));
    layout->addWidget(advice);
}

void EngineDetailView::addRunningCard(QVBoxLayout *layout, const DbServicePresentation &state)
{
    addSnippetSection(layout, state.kind());
    layout->addWidget(actionRow(state, true));
}

// Builds its own row instead of using actionRow: a stopped service gets Start in place of Stop and
// no Adminer button. Credentials and snippet are shown all the same, so a project can be
// configured before the first start.
void EngineDetailView::addStoppedSection(QVBoxLayout *layout, const DbServicePresentation &state)
{
    addSnippetSection(layout, state.kind());
    auto *actions = new QWidget;
    QHBoxLayout *actionLine = row(actions, 10);
    DatabaseManager &databases = m_context.databases;
    const DatabaseKind kind = state.kind();
    auto *copy = new CopyButton(databases.envSnippet(kind), QStringLiteral("Copy .env Snippet"));
    copy->setObjectName(QStringLiteral("copySnippet"));
    actionLine->addWidget(copy);
    actionLine->addStretch(1);
    QPushButton *start = button(QStringLiteral("Start Service"), ButtonStyle::prominent,
                                SystemColors::color(SystemColor::green, palette()),
                                ControlSize::small, {}, QStringLiteral("startServiceButton"));
    connect(start, &QPushButton::clicked, this, [&databases, kind] { databases.toggle(kind); });
    actionLine->addWidget(start);
    layout->addWidget(actions);
    // The first start initialises the data directory, which takes a moment.
    if (state.installStatus)
        layout->addWidget(progressBox(*state.installStatus));
}

void EngineDetailView::copyCredential(const QString &value, const QString &label)
{
    // The message names the label only, so a secret never appears on screen through the
    // confirmation.
    m_context.desktop.setClipboardText(value);
    m_context.presenter.showSuccess(QStringLiteral("Copied"),
                                    label + QStringLiteral(" copied to clipboard."));
}

void EngineDetailView::copyHomebrewInstallCommand()
{
    // The command is only placed on the clipboard; running it is left to the user, which is why
    // the notice boxes offer a terminal button next to it.
    m_context.desktop.setClipboardText(DatabaseManager::homebrewInstallCommand());
    m_context.presenter.showSuccess(QStringLiteral("Command Copied"),
                                    QStringLiteral("Paste and run in a terminal to install "
                                                   "Homebrew."));
}

void EngineDetailView::openTerminal()
{
    // Success needs no message, since the terminal window itself is the feedback. Only a false
    // result leads to the error.
    if (Terminal::open(m_context.desktop))
        return;
    m_context.presenter.showError(QStringLiteral("No Terminal Found"),
                                  QStringLiteral("No terminal program could be started. Install "
                                                 "one (for example xterm), or name yours in the "
                                                 "TERMINAL environment variable."));
}

// The site is a temporary that is not stored in the configuration; only its name is set, and the
// address is derived from that and the current settings.
QUrl EngineDetailView::adminerUrl() const
{
    Site adminer;
    adminer.name = QStringLiteral("db");
    return QUrl(adminer.url(m_context.config.config()));
}

// Must use the same site name as adminerUrl, or the button would announce a different domain from
// the one it opens.
QString EngineDetailView::adminerTitle() const
{
    Site adminer;
    adminer.name = QStringLiteral("db");
    return QStringLiteral("Launch Web Adminer (") + adminer.domain(m_context.config.config())
        + u')';
}

void EngineDetailView::openWebAdminer()
{
    // The address is worked out at the click, so it follows settings changed after the button was
    // built.
    m_context.desktop.openUrl(adminerUrl());
}
