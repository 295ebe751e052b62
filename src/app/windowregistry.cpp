// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/windowregistry.h"

#include <QWidget>

WindowRegistry::WindowRegistry(QObject *parent)
    : QObject(parent)
{ }

WindowRegistry::~WindowRegistry()
{
    for (const QPointer<QWidget> &window : std::as_const(m_open))
        delete window.data();
}

void WindowRegistry::registerWindow(WindowSpec spec)
{
    if (!m_specs.contains(spec.id))
        m_order.append(spec.id);
    m_specs.insert(spec.id, std::move(spec));
}

bool WindowRegistry::open(const QString &id)
{
    const auto spec = m_specs.constFind(id);
    if (spec == m_specs.cend())
        return false;

    QWidget *window = m_open.value(id);
    if (!window) {
        window = spec->build();
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setObjectName(id);
        window->setWindowTitle(spec->title);
        if (!spec->defaultSize.isEmpty())
            window->resize(spec->defaultSize.expandedTo(window->minimumSize()));
        m_open.insert(id, window);
        window->show();
        Q_EMIT windowOpened(id, window);
    } else {
        if (window->isMinimized())
            window->showNormal();
        window->show();
    }
    window->raise();
    window->activateWindow();
    return true;
}
