// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/views/startscreen.h"

#include "databases/browser/views/browserwidgets.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/symbolcircle.h"
#include "ui/systemcolors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Builds the page shown before a connection exists: a badge, a title, a hint and below them a
// block of site buttons. The block is an empty container that setSites clears and fills anew on
// every call, and pressing one of its buttons emits siteChosen with the site it stands for. The
// constructor calls setSites with an empty list, so the block starts out hidden.
QLabel *centredSecondaryLabel(const QString &text, const QFont &font, QWidget *parent)
{
    QLabel *label = secondaryLabel(text, font, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

BrowserStartScreen::BrowserStartScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"startScreen"_s);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(14);
    // This stretch and the equal one at the end of the column keep the content vertically centred.
    column->addStretch(1);
    auto *badge = new SymbolCircle(56, 24, this);
    badge->set(u"externaldrive.badge.plus"_s, SystemColors::color(SystemColor::blue, palette()));
    column->addWidget(badge, 0, Qt::AlignHCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *title = new QLabel(u"Connect to a Database"_s, this);
    title->setFont(AppFont::semibold12());
    title->setAlignment(Qt::AlignCenter);
    auto *text
        = centredSecondaryLabel(u"Select a site or database engine from the toolbar above to "
                                "inspect tables and run queries."_s,
                                AppFont::regular12(), this);
    text->setWordWrap(true);
    text->setFixedWidth(360);
    // Centred in its row, a label gets its one-line height unless told its wrapped one.
    text->setFixedHeight(text->heightForWidth(360));
    texts->addWidget(title);
    texts->addWidget(text, 0, Qt::AlignHCenter);
    column->addLayout(texts);
    m_quickConnect = new QWidget(this);
    m_quickConnect->setObjectName(u"quickConnect"_s);
    column->addWidget(m_quickConnect);
    column->addStretch(1);
    setSites({});
}

void BrowserStartScreen::setSites(const QList<Site> &sites)
{
    // Only direct children are listed, because deleting a widget also deletes what it contains; a
    // recursive list would hold pointers that are already gone.
    qDeleteAll(m_quickConnect->findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    // A widget keeps its first layout and refuses a second, so the old one has to go before the
    // new QVBoxLayout is created on the container.
    delete m_quickConnect->layout();
    m_quickConnect->setVisible(!sites.isEmpty());
    if (sites.isEmpty())
        return;
    auto *quick = new QVBoxLayout(m_quickConnect);
    quick->setContentsMargins(0, 6, 0, 0);
    quick->setSpacing(6);
    quick->addWidget(
        centredSecondaryLabel(u"QUICK CONNECT LINKED SITES"_s, AppFont::bold9(), m_quickConnect));
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    // Two sites give two buttons, five give three. The type is spelled out for qMin because the
    // constant is an int and the size a qsizetype.
    for (qsizetype i = 0; i < qMin<qsizetype>(quickConnectSites, sites.size()); ++i) {
        const Site site = sites.at(i);
        auto *button = smallButton(site.domain(), m_quickConnect);
        button->setObjectName(u"quickConnectButton"_s);
        button->setIcon(Icons::icon(u"globe"_s, palette().color(QPalette::ButtonText)));
        // The site is captured by value, since the local copy ends with this pass of the loop and
        // the list belongs to the caller.
        connect(button, &QPushButton::clicked, this, [this, site] { Q_EMIT siteChosen(site); });
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    quick->addLayout(buttons);
}
