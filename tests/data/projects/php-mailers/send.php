<?php
// Sends one message as a PHP application sends it: with PHPMailer or Symfony Mailer from the
// distribution's packages, over SMTP to the mail catcher's port or through the pool's
// sendmail_path, or with PHP's own mail() and mb_send_mail(). Answers "sent", or why not.
// GET case=<library>-<shape>, port=<the catcher's SMTP port>.

use PHPMailer\PHPMailer\PHPMailer;
use Symfony\Component\Mailer\Mailer;
use Symfony\Component\Mailer\Transport;
use Symfony\Component\Mime\Address;
use Symfony\Component\Mime\Email;

const TO = 'jane@example.test';
const POLISH = 'Zażółć gęślą jaźń';

function phpMailer(int $port): PHPMailer
{
    require_once '/usr/share/php/libphp-phpmailer/autoload.php';
    $mail = new PHPMailer(true);
    $mail->isSMTP();
    $mail->Host = '127.0.0.1';
    $mail->Port = $port;
    $mail->SMTPAuth = false;
    $mail->SMTPAutoTLS = false;
    $mail->CharSet = PHPMailer::CHARSET_UTF8;
    $mail->addAddress(TO);
    return $mail;
}

function symfony(string $dsn, Email $email): void
{
    require_once '/usr/share/php/Symfony/Component/Mailer/autoload.php';
    (new Mailer(Transport::fromDsn($dsn)))->send($email->to(TO));
}

function symfonyEmail(): Email
{
    require_once '/usr/share/php/Symfony/Component/Mailer/autoload.php';
    return new Email();
}

$port = (int) ($_GET['port'] ?? 0);
$smtp = 'smtp://127.0.0.1:' . $port;
try {
    switch ($_GET['case'] ?? '') {
    case 'phpmailer-plain':
        $mail = phpMailer($port);
        $mail->setFrom('shop@example.test', 'Shop');
        $mail->Subject = 'PHPMailer plain';
        $mail->Body = "Hello from PHPMailer.\nSecond line.";
        $mail->send();
        break;
    case 'phpmailer-html':
        $mail = phpMailer($port);
        $mail->setFrom('shop@example.test', 'Shop');
        $mail->Subject = 'PHPMailer HTML';
        $mail->isHTML(true);
        $mail->Body = '<p>Hello <b>HTML</b> from PHPMailer.</p>';
        $mail->AltBody = 'Hello plain from PHPMailer.';
        $mail->send();
        break;
    case 'phpmailer-encoded':
        $mail = phpMailer($port);
        $mail->setFrom('jorg@example.test', 'Jörg Müller');
        $mail->Subject = 'Grüße — Привет — 日本語 🎉';
        $mail->Body = 'Grüße aus Köln.';
        $mail->send();
        break;
    case 'phpmailer-latin2':
        $mail = phpMailer($port);
        $mail->CharSet = 'ISO-8859-2';
        $mail->setFrom('pl@example.test', mb_convert_encoding('Paweł', 'ISO-8859-2', 'UTF-8'));
        $mail->Subject = mb_convert_encoding(POLISH, 'ISO-8859-2', 'UTF-8');
        $mail->Body = mb_convert_encoding(POLISH . ", nie.", 'ISO-8859-2', 'UTF-8');
        $mail->send();
        break;
    case 'symfony-plain':
        symfony($smtp, symfonyEmail()->from(new Address('shop@example.test', 'Shop'))
            ->subject('Symfony plain')->text("Hello from Symfony.\nSecond line."));
        break;
    case 'symfony-html':
        symfony($smtp, symfonyEmail()->from(new Address('shop@example.test', 'Shop'))
            ->subject('Symfony HTML')->text('Hello plain from Symfony.')
            ->html('<p>Hello <b>HTML</b> from Symfony.</p>'));
        break;
    case 'symfony-encoded':
        symfony($smtp, symfonyEmail()->from(new Address('jorg@example.test', 'Jörg Müller'))
            ->subject('Grüße — Привет — 日本語 🎉')->text('Grüße aus Köln.'));
        break;
    case 'symfony-native':
        // The pool's sendmail_path, as the native transport reads it.
        symfony('native://default', symfonyEmail()->from(new Address('shop@example.test', 'Shop'))
            ->subject('Symfony native')->text('Hello through sendmail.'));
        break;
    case 'mail-plain':
        if (!mail(TO, 'mail() plain', "Hello from mail().\nSecond line.", ['From' => 'Shop <shop@example.test>']))
            throw new RuntimeException('mail() failed');
        break;
    case 'mail-html':
        $boundary = 'b-' . bin2hex(random_bytes(8));
        $body = "--$boundary\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nHello plain from mail().\r\n"
            . "--$boundary\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n<p>Hello <b>HTML</b> from mail().</p>\r\n"
            . "--$boundary--\r\n";
        if (!mail(TO, 'mail() HTML', $body, [
            'From' => 'Shop <shop@example.test>',
            'MIME-Version' => '1.0',
            'Content-Type' => "multipart/alternative; boundary=\"$boundary\"",
        ]))
            throw new RuntimeException('mail() failed');
        break;
    case 'mail-encoded':
        mb_internal_encoding('UTF-8');
        if (!mail(TO, mb_encode_mimeheader('Grüße — Привет — 日本語 🎉', 'UTF-8', 'B'), 'Grüße aus Köln.', [
            'From' => mb_encode_mimeheader('Jörg Müller', 'UTF-8', 'Q') . ' <jorg@example.test>',
            'MIME-Version' => '1.0',
            'Content-Type' => 'text/plain; charset=UTF-8',
            'Content-Transfer-Encoding' => '8bit',
        ]))
            throw new RuntimeException('mail() failed');
        break;
    case 'mail-japanese':
        // PHP's own set-up for Japanese mail: ISO-2022-JP in the subject's encoded word and body.
        mb_language('Japanese');
        mb_internal_encoding('UTF-8');
        if (!mb_send_mail(TO, 'ご注文の確認', "ご注文ありがとうございます。\n発送は明日です。", 'From: shop@example.test'))
            throw new RuntimeException('mb_send_mail() failed');
        break;
    default:
        throw new InvalidArgumentException('no such case');
    }
    echo 'sent';
} catch (Throwable $error) {
    http_response_code(500);
    echo get_class($error), ': ', $error->getMessage();
}
