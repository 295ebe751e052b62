// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include <functional>

class UserDefaults;

// Every window of the application by its fixed id. A window is built when it is first opened
// and discarded when it is closed, so reopening starts with fresh view state; opening an id that
// is already open brings that window forward instead. A window opens where it was when it was last
// closed (its size and place kept by id in the user defaults, when a store is given, and moved onto
// a screen that is present), or else at its default size in the middle of the screen.
class WindowRegistry final : public QObject
{
    Q_OBJECT

public:
    struct WindowSpec
    {
        QString id;
        QString title;
        QSize defaultSize; // empty: the content's own size
        std::function<QWidget *()> build;
    };

    explicit WindowRegistry(QObject *parent = nullptr);
    ~WindowRegistry() override;

    void registerWindow(WindowSpec spec);
    // Where the windows' sizes and places are kept between runs.
    void keepPlacesIn(UserDefaults *defaults) { m_places = defaults; }
    static QString placeKey(const QString &id) { return QStringLiteral("windowGeometry/") + id; }
    bool isRegistered(const QString &id) const { return m_specs.contains(id); }
    // A window that only its own views open is listed in no menu.
    void keepOutOfMenus(const QString &id) { m_outOfMenus.insert(id); }
    bool isInMenus(const QString &id) const { return !m_outOfMenus.contains(id); }
    // Escape, when no control inside takes it, closes a window as it closes a dialog; not the
    // windows kept open this way.
    void keepOpenOnEscape(const QString &id) { m_openOnEscape.insert(id); }
    QStringList registeredIds() const { return m_order; }
    QString title(const QString &id) const { return m_specs.value(id).title; }

    // Shows the window (building it first when it is not open) and brings it forward.
    // False for an id nobody registered.
    bool open(const QString &id);
    // The open window of this id, or null.
    QWidget *window(const QString &id) const { return m_open.value(id); }

Q_SIGNALS:
    void windowOpened(const QString &id, QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place(const QString &id, QWidget *window, bool sized) const;
    void keepPlace(const QString &id, const QWidget *window) const;

    QHash<QString, WindowSpec> m_specs;
    QStringList m_order;
    QHash<QString, QPointer<QWidget>> m_open;
    QSet<QString> m_outOfMenus;
    QSet<QString> m_openOnEscape;
    UserDefaults *m_places = nullptr;
};
