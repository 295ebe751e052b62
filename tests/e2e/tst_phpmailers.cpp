// SPDX-License-Identifier: GPL-3.0-or-later
// Mail as PHP applications send it, from a site the running stack serves: PHPMailer and Symfony
// Mailer from the distribution's packages over SMTP to the catcher, Symfony's native transport
// and PHP's mail() and mb_send_mail() through the pool's sendmail_path. Each message, plain,
// HTML with a plain alternative, with encoded words, or in a legacy charset, is shown in the
// Mailbox as its sender wrote it.
#include "services/servicestack.h"
#include "waiting.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// All rows share one running stack and one mailbox, which is not emptied between them. Each row
// therefore has to tell its own message from those of earlier rows.
class TstPhpMailers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void theMailboxShowsWhatWasSent_data();
    void theMailboxShowsWhatWasSent();
    void cleanupTestCase();

private:
    // Made in initTestCase(), so it stays null when a needed program is missing.
    std::unique_ptr<ServiceStack> m_stack;
};

void TstPhpMailers::initTestCase()
{
    // A failure here keeps Qt Test from running any row, so a missing package is reported once and
    // not once per message.
    for (const QString &program :
         {u"/usr/sbin/nginx"_s, u"/usr/sbin/php-fpm8.2"_s, u"/usr/bin/msmtp"_s,
          u"/usr/share/php/libphp-phpmailer/autoload.php"_s,
          u"/usr/share/php/Symfony/Component/Mailer/autoload.php"_s}) {
        if (!requireProgram(program))
            QFAIL(qPrintable(program + u" is not installed: run scripts/install-deps.sh"_s));
    }
    m_stack = std::make_unique<ServiceStack>();
    m_stack->onboardingComplete = true;
    // The script is in place before the stack starts. Its folder name becomes the host name: with
    // the domain "test" the site is asked for as mailer.test.
    QVERIFY(TestFiles::write(
        m_stack->sitesDir() + u"/mailer/send.php"_s,
        TestFiles::read(TestFiles::sourcePath(u"data/projects/php-mailers/send.php"_s))));
    m_stack->start();
    QVERIFY2(m_stack->startStack(), qPrintable(m_stack->systemLog().join(u'\n')));
    QCOMPARE(m_stack->manager->globalState(), ServiceState::running);
}

void TstPhpMailers::theMailboxShowsWhatWasSent_data()
{
    // Goes into the request as the "case" parameter and selects what send.php sends. The other
    // columns hold what the mailbox must show, already decoded to Unicode.
    QTest::addColumn<QString>("sending");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("text");
    // Null: the message has no HTML body.
    QTest::addColumn<QString>("html");

    const QString shop = u"Shop <shop@example.test>"_s;
    const QString jorg = u"Jörg Müller <jorg@example.test>"_s;
    // Mixes Latin, Cyrillic and Japanese with an emoji outside the basic plane, which takes two
    // UTF-16 units in a QString. No single legacy charset covers it.
    const QString worldwide = u"Grüße — Привет — 日本語 🎉"_s;
    QTest::newRow("PHPMailer, plain") << u"phpmailer-plain"_s << u"PHPMailer plain"_s << shop
                                      << u"Hello from PHPMailer.\nSecond line."_s << QString();
    QTest::newRow("PHPMailer, HTML and text")
        << u"phpmailer-html"_s << u"PHPMailer HTML"_s << shop << u"Hello plain from PHPMailer."_s
        << u"<p>Hello <b>HTML</b> from PHPMailer.</p>"_s;
    QTest::newRow("PHPMailer, encoded words")
        << u"phpmailer-encoded"_s << worldwide << jorg << u"Grüße aus Köln."_s << QString();
    QTest::newRow("PHPMailer, ISO-8859-2")
        << u"phpmailer-latin2"_s << u"Zażółć gęślą jaźń"_s << u"Paweł <pl@example.test>"_s
        << u"Zażółć gęślą jaźń, nie."_s << QString();
    QTest::newRow("Symfony SMTP, plain") << u"symfony-plain"_s << u"Symfony plain"_s << shop
                                         << u"Hello from Symfony.\nSecond line."_s << QString();
    QTest::newRow("Symfony SMTP, HTML and text")
        << u"symfony-html"_s << u"Symfony HTML"_s << shop << u"Hello plain from Symfony."_s
        << u"<p>Hello <b>HTML</b> from Symfony.</p>"_s;
    QTest::newRow("Symfony SMTP, encoded words")
        << u"symfony-encoded"_s << worldwide << jorg << u"Grüße aus Köln."_s << QString();
    QTest::newRow("Symfony native://default") << u"symfony-native"_s << u"Symfony native"_s << shop
                                              << u"Hello through sendmail."_s << QString();
    QTest::newRow("mail(), plain") << u"mail-plain"_s << u"mail() plain"_s << shop
                                   << u"Hello from mail().\nSecond line."_s << QString();
    QTest::newRow("mail(), HTML and text")
        << u"mail-html"_s << u"mail() HTML"_s << shop << u"Hello plain from mail()."_s
        << u"<p>Hello <b>HTML</b> from mail().</p>"_s;
    QTest::newRow("mail(), encoded words")
        << u"mail-encoded"_s << worldwide << jorg << u"Grüße aus Köln."_s << QString();
    // The sender here is a bare address, so the expected text has no display name and no angle
    // brackets.
    QTest::newRow("mb_send_mail(), ISO-2022-JP")
        << u"mail-japanese"_s << u"ご注文の確認"_s << u"shop@example.test"_s
        << u"ご注文ありがとうございます。\n発送は明日です。"_s << QString();
}

void TstPhpMailers::theMailboxShowsWhatWasSent()
{
    QFETCH(QString, sending);
    QFETCH(QString, subject);
    QFETCH(QString, from);
    QFETCH(QString, text);
    QFETCH(QString, html);
    QVERIFY(m_stack && m_stack->manager);
    MailStore &mailbox = m_stack->mailStore;
    // Remembers the messages already there. The subject could not identify the new one, since
    // three rows send the same worldwide subject.
    QSet<QUuid> before;
    for (const Email &email : mailbox.emails())
        before.insert(email.id);

    const quint16 web = quint16(NginxManager::httpListenPort(m_stack->config()));
    // For the row "mail(), plain" the path begins /send.php?case=mail-plain&port= and ends with
    // the catcher's configured port.
    const Waiting::HttpReply sent = Waiting::httpGet(
        web, u"mailer."_s + m_stack->config().tld.text(),
        u"/send.php?case=%1&port=%2"_s.arg(sending).arg(m_stack->config().mailSmtpPort), 60s);
    // Checked before the mailbox, so that a script that fails is reported with its own output and
    // not as a message that never came.
    QVERIFY2(sent.status == 200 && sent.body == "sent",
             qPrintable(QString::number(sent.status) + u' ' + QString::fromUtf8(sent.body)));

    // The message may reach the store after the page has answered, hence the retry. The copy stays
    // valid when the list changes later.
    std::optional<Email> arrived;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const Email &email : mailbox.emails())
                if (!before.contains(email.id))
                    arrived = email;
            return arrived.has_value();
        }(),
        20000);
    // A listed message may have its bodies in a file; complete() then supplies them. Its result is
    // optional, so a body that cannot be had fails the next check.
    const std::optional<Email> shown
        = arrived->bodiesInFile ? mailbox.bodies().complete(*arrived) : arrived;
    QVERIFY(shown);
    QCOMPARE(shown->subject, subject);
    QCOMPARE(shown->from, from);
    QCOMPARE(shown->to, QStringList {u"jane@example.test"_s});
    // Only whitespace at the ends is forgiven. Line breaks inside the text, as in "Hello from
    // mail().\nSecond line.", must arrive unchanged.
    QCOMPARE(shown->body.toString().trimmed(), text);
    // Works both ways: a lost HTML part fails, and so does one that appears in a plain message. An
    // empty but non-null string would count as HTML expected.
    QCOMPARE(shown->htmlBody.has_value(), !html.isNull());
    if (shown->htmlBody)
        QCOMPARE(shown->htmlBody->toString().trimmed(), html);
}

void TstPhpMailers::cleanupTestCase()
{
    // Stops the stack before the test object goes away. Does nothing if initTestCase() gave up
    // before creating it.
    m_stack.reset();
}

QTEST_GUILESS_MAIN(TstPhpMailers)
#include "tst_phpmailers.moc"
