// SPDX-License-Identifier: GPL-3.0-or-later
#include "projects/views/projectdashboardview.h"

#include "projects/views/labels.h"

#include "sites/sitemanager.h"
#include "ui/appfont.h"
#include "ui/emptystateview.h"
#include "ui/icons.h"
#include "ui/stablescrollarea.h"
#include "ui/systemcolors.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

using ProjectLabels::symbol;
using ProjectLabels::text;

std::pair<QString, QColor> frameworkLook(const std::optional<QString> &framework,
                                         const QPalette &palette)
{
    const QString label = framework.value_or(QString());
    if (label == u"Laravel"_s)
        return {u"building.2.fill"_s, SystemColors::color(SystemColor::red, palette)};
    if (label == u"Symfony"_s)
        return {u"cube.fill"_s, Qt::black};
    if (label == u"WordPress"_s)
        return {u"w.circle.fill"_s, SystemColors::color(SystemColor::blue, palette)};
    if (label == u"Slim"_s)
        return {u"line.3.horizontal"_s, SystemColors::secondary(palette)};
    return {u"doc.fill"_s, SystemColors::secondary(palette)};
}

std::optional<QString> readUtf8(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

MetricCard::MetricCard(const QString &title, const QString &value, const QString &icon,
                       const QColor &color, MetricStatus status, QWidget *parent)
    : QFrame(parent)
    , m_title(title)
    , m_value(value)
    , m_color(color)
    , m_status(status)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 12, 4, 12);
    layout->setSpacing(6);
    layout->addWidget(symbol(icon, 16, color, this), 0, Qt::AlignHCenter);
    layout->addWidget(text(value, AppFont::semibold12(), this), 0, Qt::AlignHCenter);
    QLabel *caption = text(title, AppFont::regular10(), this);
    SystemColors::setTextColor(caption, SystemColors::secondary(palette()));
    layout->addWidget(caption, 0, Qt::AlignHCenter);
    const QColor fill = background();
    setStyleSheet(u"MetricCard { background: rgba(%1,%2,%3,%4); border-radius: 8px; }"_s
                      .arg(fill.red())
                      .arg(fill.green())
                      .arg(fill.blue())
                      .arg(fill.alphaF()));
}

QColor MetricCard::background() const
{
    switch (m_status) {
    case MetricStatus::ok:
        return SystemColors::withOpacity(m_color, 0.08);
    case MetricStatus::warning:
        return SystemColors::withOpacity(SystemColors::color(SystemColor::orange, palette()), 0.08);
    case MetricStatus::error:
        return SystemColors::withOpacity(SystemColors::color(SystemColor::red, palette()), 0.08);
    case MetricStatus::info:
    default:
        return SystemColors::withOpacity(SystemColors::secondary(palette()), 0.10);
    }
}

ProjectDashboardView::ProjectDashboardView(SiteManager *sites, QString logDir, QWidget *parent)
    : QWidget(parent)
    , m_sites(sites)
    , m_logDir(std::move(logDir))
{
    setMinimumSize(600, 500);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(14, 8, 14, 8);
    header->setSpacing(10);
    header->addWidget(symbol(u"heart.text.square.fill"_s, 14,
                             SystemColors::color(SystemColor::red, palette()), this));
    header->addWidget(text(u"Project Health"_s, AppFont::semibold12(), this));
    header->addStretch();
    m_picker = new QComboBox(this);
    m_picker->setFixedWidth(200);
    header->addWidget(m_picker);
    auto *refreshButton = new QPushButton(u"Refresh"_s, this);
    header->addWidget(refreshButton);
    layout->addLayout(header);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    m_body = new QStackedWidget(this);
    m_empty = new EmptyStateView(u"rectangle.and.text.magnifyingglass"_s,
                                 u"Select a site to view project health"_s);
    m_scroll = new StableScrollArea;
    m_scroll->setWidgetResizable(true);
    m_body->addWidget(m_empty);
    m_body->addWidget(m_scroll);
    layout->addWidget(m_body, 1);

    fillPicker();
    if (m_sites)
        connect(m_sites, &SiteManager::sitesChanged, this, &ProjectDashboardView::fillPicker);
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const QUuid id = m_picker->itemData(index).toUuid();
        std::optional<Site> site;
        if (m_sites)
            for (const Site &candidate : m_sites->sites())
                if (candidate.id == id)
                    site = candidate;
        selectSite(site);
    });
    connect(refreshButton, &QPushButton::clicked, this, &ProjectDashboardView::refresh);
}

QString ProjectDashboardView::maskedLine(const QString &line)
{
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0)
        return line;
    const QString before = line.left(equals);
    QString key = before;
    while (!key.isEmpty() && (key.front() == u' ' || key.front() == u'\t'))
        key.remove(0, 1);
    while (!key.isEmpty() && (key.back() == u' ' || key.back() == u'\t'))
        key.chop(1);
    key = key.toUpper();
    static const QStringList secrets = {u"PASSWORD"_s, u"KEY"_s, u"SECRET"_s, u"TOKEN"_s,
                                        u"PWD"_s,      u"CERT"_s, u"SALT"_s,  u"CREDENTIALS"_s,
                                        u"PRIVATE"_s,  u"SSH"_s, u"PASS"_s};
    if (!key.isEmpty()
        && std::any_of(secrets.begin(), secrets.end(),
                       [&](const QString &word) { return key.contains(word); }))
        return before + u"=********"_s;
    // A URL or DSN value carries its password in the clear: scheme://user:password@host.
    static const QRegularExpression userinfo(u"([A-Za-z][A-Za-z0-9+.-]*://[^:/@\\s]*:)[^@\\s]*@"_s);
    QString value = line.mid(equals + 1);
    value.replace(userinfo, u"\\1********@"_s);
    return before + u'=' + value;
}

void ProjectDashboardView::fillPicker()
{
    const QUuid current = m_selected ? m_selected->id : QUuid();
    m_picker->clear();
    m_picker->addItem(u"Select a site"_s, QUuid());
    if (m_sites)
        for (const Site &site : m_sites->sites()) {
            // Its files can be checked all the same; the mark says why its address is dead.
            m_picker->addItem(site.isServed() ? site.name : site.name + u" \u2014 not served"_s,
                              site.id);
            m_picker->setItemData(m_picker->count() - 1, site.unservedMessage(), Qt::ToolTipRole);
        }
    const int index = m_picker->findData(current);
    m_picker->setCurrentIndex(index < 0 ? 0 : index);
}

void ProjectDashboardView::selectSite(const std::optional<Site> &site)
{
    if (site == m_selected)
        return;
    m_selected = site;
    const int index = m_picker->findData(site ? site->id : QUuid());
    m_picker->setCurrentIndex(index < 0 ? 0 : index);
    if (!site) {
        m_health.reset();
        rebuild();
        return;
    }
    scan(*site);
}

void ProjectDashboardView::refresh()
{
    if (m_selected)
        scan(*m_selected);
}

void ProjectDashboardView::scan(const Site &site)
{
    QPointer<ProjectDashboardView> self(this);
    [](QPointer<ProjectDashboardView> view, Site site, QString logDir) -> QCoro::Task<void> {
        QCoro::Task<ProjectHealth> scanning = ProjectHealthScanner::scan(site, logDir);
        const ProjectHealth health = co_await std::move(scanning);
        if (!view)
            co_return;
        view->m_health = health;
        view->rebuild();
        Q_EMIT view->healthChanged();
    }(self, site, m_logDir);
}

void ProjectDashboardView::rebuild()
{
    if (!m_health) {
        m_body->setCurrentWidget(m_empty);
        return;
    }
    const ProjectHealth &health = *m_health;
    const QPalette pal = palette();
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    auto *card = new QFrame(content);
    card->setObjectName(u"healthHeader"_s);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    const auto [icon, colour] = frameworkLook(health.framework, pal);
    row->addWidget(symbol(icon, 24, colour, card));
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    QFont title = AppFont::bold16();
    names->addWidget(text(health.siteName, title, card));
    if (health.framework) {
        auto *line = new QHBoxLayout;
        line->setSpacing(6);
        QLabel *framework = text(*health.framework, AppFont::regular11(), card);
        SystemColors::setTextColor(framework, SystemColors::secondary(pal));
        line->addWidget(framework);
        if (health.gitBranch) {
            QLabel *branch = text(u"\u00b7 git:"_s + *health.gitBranch, AppFont::regular11(), card);
            branch->setObjectName(u"gitBranch"_s);
            SystemColors::setTextColor(branch, SystemColors::color(SystemColor::blue, pal));
            line->addWidget(branch);
        }
        line->addStretch();
        names->addLayout(line);
    }
    row->addLayout(names);
    row->addStretch();
    auto *right = new QVBoxLayout;
    right->setSpacing(2);
    QLabel *disk = text(health.diskUsage, AppFont::regular11(), card);
    SystemColors::setTextColor(disk, SystemColors::secondary(pal));
    right->addWidget(disk, 0, Qt::AlignRight);
    QLabel *status = text(health.gitStatus, AppFont::regular11(), card);
    status->setObjectName(u"gitStatus"_s);
    SystemColors::setTextColor(status, health.gitStatus == u"Clean"_s
                                           ? SystemColors::color(SystemColor::green, pal)
                                           : SystemColors::color(SystemColor::orange, pal));
    right->addWidget(status, 0, Qt::AlignRight);
    row->addLayout(right);
    column->addWidget(card);

    auto *grid = new QGridLayout;
    grid->setVerticalSpacing(10);
    const QList<MetricCard *> cards = {
        new MetricCard(u"PHP"_s, health.phpVersion, u"curlybraces"_s,
                       SystemColors::color(SystemColor::blue, pal), MetricStatus::ok),
        new MetricCard(u"Composer"_s, health.composerLock ? u"Locked"_s : u"Missing"_s,
                       u"shippingbox"_s, SystemColors::color(SystemColor::purple, pal),
                       health.composerLock ? MetricStatus::ok : MetricStatus::warning),
        new MetricCard(u".env"_s, health.envExists ? u"Present"_s : u"Missing"_s, u"doc.text"_s,
                       SystemColors::color(SystemColor::green, pal),
                       health.envExists ? MetricStatus::ok : MetricStatus::warning),
        new MetricCard(u"Database"_s, health.databaseConfigured ? u"Configured"_s : u"No"_s,
                       u"externaldrive"_s, SystemColors::color(SystemColor::orange, pal),
                       health.databaseConfigured ? MetricStatus::ok : MetricStatus::warning),
        new MetricCard(u"Git"_s, health.gitBranch.value_or(u"None"_s),
                       u"arrow.trianglehead.branch"_s, SystemColors::color(SystemColor::teal, pal),
                       health.gitBranch ? MetricStatus::ok : MetricStatus::info),
        new MetricCard(u"Node"_s, health.nodeVersion.value_or(u"N/A"_s), u"circle.hexagongrid"_s,
                       health.nodeVersion ? SystemColors::color(SystemColor::green, pal)
                                          : SystemColors::secondary(pal),
                       health.nodeVersion ? MetricStatus::ok : MetricStatus::info),
    };
    for (int i = 0; i < cards.size(); ++i)
        grid->addWidget(cards.at(i), i / 3, i % 3);
    column->addLayout(grid);

    if (!health.phpErrors.isEmpty()) {
        auto *box = new QGroupBox(u"PHP Error Log"_s, content);
        auto *lines = new QVBoxLayout(box);
        lines->setSpacing(4);
        for (const QString &error : health.phpErrors) {
            QLabel *label = text(error, AppFont::monoRegular10(), box);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            label->setWordWrap(true);
            SystemColors::setTextColor(label, SystemColors::color(SystemColor::red, pal));
            lines->addWidget(label);
        }
        column->addWidget(box);
    }

    if (m_selected) {
        if (const std::optional<QString> env =
                readUtf8(QDir(m_selected->path).filePath(u".env"_s))) {
            static const QRegularExpression breaks(u"\r|\n|\v|\f|\u0085|\u2028|\u2029"_s);
            const QStringList pieces = env->split(breaks);
            QStringList shown;
            for (const QString &piece : pieces)
                if (!piece.isEmpty() && !piece.startsWith(u'#'))
                    shown.append(piece);
            auto *box = new QGroupBox(u".env Preview"_s, content);
            box->setObjectName(u"envPreview"_s);
            auto *lines = new QVBoxLayout(box);
            lines->setSpacing(2);
            for (const QString &line : shown.mid(0, previewLines)) {
                QLabel *label = text(maskedLine(line), AppFont::monoRegular10(), box);
                SystemColors::setTextColor(label, SystemColors::secondary(pal));
                lines->addWidget(label);
            }
            if (pieces.size() > previewLines) {
                QLabel *more = text(u"... and more"_s, AppFont::regular10(), box);
                SystemColors::setTextColor(more, SystemColors::secondary(pal));
                lines->addWidget(more);
            }
            column->addWidget(box);
        }
    }
    column->addStretch();
    m_scroll->setWidget(content);
    m_body->setCurrentWidget(m_scroll);
}
