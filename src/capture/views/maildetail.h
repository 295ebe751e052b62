// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/mail/email.h"
#include "capture/views/mailhtmlview.h"

#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

class CopyButton;
class Desktop;
class QLabel;

class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class SegmentedControl;
class PhoneFrame;

// The right-hand pane of the mailbox: one message's subject, sender, recipients and date, and
// its body as plain text, as rendered HTML (at desktop width or in a phone-sized frame, remote
// images and styles blocked until the user lets them in) or as HTML source. A web link clicked
// in the rendered mail is opened in the browser only after the user confirms it. The pane reads
// the message only; it never marks it read or changes the store.
class MailDetail final : public QWidget
{
    Q_OBJECT

public:
    enum class ViewMode { rich, plain, source };
    enum class DeviceViewport { desktop, mobile };

    static constexpr int phoneWidth = 375;
    static constexpr int phoneHeight = 580;
    static constexpr int phoneMinimumHeight = 160;

    MailDetail(const Email &email, Desktop &desktop, MailHtmlViewFactory htmlViews,
               QWidget *parent = nullptr);
    ~MailDetail() override;

    const Email &email() const { return m_email; }
    // Another message (by id) puts the remote-content gate back to blocked and picks the mode
    // again; the viewport and a pending link confirmation stay.
    void setEmail(const Email &email);

    ViewMode viewMode() const { return m_viewMode; }
    void setViewMode(ViewMode mode);
    DeviceViewport deviceViewport() const { return m_viewport; }
    void setDeviceViewport(DeviceViewport viewport);
    bool loadsRemoteContent() const { return m_loadsRemoteContent; }
    void setLoadsRemoteContent(bool loads);

    bool isHtmlPresent() const;
    bool hasRemoteContent() const { return m_hasRemoteContent; }

    // A clicked web link waiting for the user's answer.
    const std::optional<QUrl> &pendingExternalURL() const { return m_pendingURL; }
    void requestExternalNavigation(const QUrl &url);
    void openPendingURL();
    void dismissPendingURL();
    QMessageBox *linkConfirmation() const { return m_confirmation; }

    // The HTML view on screen, if any.
    MailHtmlView *htmlView() const { return m_htmlView; }

    static QString recipientsText(const Email &email);

private:
    void selectDefaultViewMode();
    void buildHeader(QWidget *header);
    void loadMessage();
    void refreshHeader();
    void refreshBody();
    void refreshRenderingBar();
    void placeHtmlView();
    void closeConfirmation();

    Email m_email;
    // The HTML body of the message shown, decoded.
    QString m_html;
    Desktop &m_desktop;
    MailHtmlViewFactory m_htmlViews;
    ViewMode m_viewMode = ViewMode::plain;
    DeviceViewport m_viewport = DeviceViewport::desktop;
    bool m_loadsRemoteContent = false;
    bool m_hasRemoteContent = false;
    std::optional<QUrl> m_pendingURL;

    QLabel *m_subject = nullptr;
    QLabel *m_from = nullptr;
    QLabel *m_to = nullptr;
    QLabel *m_date = nullptr;
    SegmentedControl *m_modeSwitch = nullptr;
    QWidget *m_renderingBar = nullptr;
    QWidget *m_remoteStatus = nullptr;
    QLabel *m_remoteSymbol = nullptr;
    QLabel *m_remoteText = nullptr;
    QPushButton *m_remoteButton = nullptr;
    QPushButton *m_desktopButton = nullptr;
    QPushButton *m_mobileButton = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_desktopPage = nullptr;
    QWidget *m_mobilePage = nullptr;
    PhoneFrame *m_phone = nullptr;
    QWidget *m_plainPage = nullptr;
    QLabel *m_plainCaption = nullptr;
    QPlainTextEdit *m_plainText = nullptr;
    QWidget *m_sourcePage = nullptr;
    CopyButton *m_copyHtml = nullptr;
    QPlainTextEdit *m_sourceText = nullptr;
    QPointer<MailHtmlView> m_htmlView;
    QPointer<QMessageBox> m_confirmation;
};
