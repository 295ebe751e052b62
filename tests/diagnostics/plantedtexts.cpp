// SPDX-License-Identifier: GPL-3.0-or-later
#include "plantedtexts.h"

using namespace Qt::StringLiterals;

const QList<Planted> &plantedTexts()
{
    using L = QStringList;
    static const QList<Planted> rows = {
        {"pass", u"login pass=hunter2 ok"_s, L {u"hunter2"_s}, L {u"login pass=[REDACTED] ok"_s}},
        {"search key in the environment", u"MEILI_MASTER_KEY=meiliKey0001"_s, L {u"meiliKey0001"_s},
         L {u"MEILI_MASTER_KEY="_s}},
        {"quoted pwd", u"export MYSQL_PWD='mysqlPwd0002'"_s, L {u"mysqlPwd0002"_s},
         L {u"export MYSQL_PWD="_s}},
        {"pass after a time stamp", u"[2026-08-21 12:00:00] DB_PASS=dbPass0003"_s,
         L {u"dbPass0003"_s}, L {u"[2026-08-21 12:00:00] DB_PASS="_s}},
        {"payment key", u"charging with sk_live_51HxAbCdEfGhIjKlMn0004"_s,
         L {u"51HxAbCdEfGhIjKlMn0004"_s}, L {u"charging with "_s}},
        {"cookie header", u"Cookie: laravel_session=sess0005; remember_web=remember0006"_s,
         L {u"sess0005"_s, u"remember0006"_s}, L {u"Cookie: "_s}},
        {"cookie list",
         u"cookies laravel_session=sess0007; remember_web_59ba36addc2b2f94=remember0008; theme=dark"_s,
         L {u"sess0007"_s, u"remember0008"_s}, L {u"cookies laravel_session="_s}},
        {"set-cookie header", u"Set-Cookie: XSRF-TOKEN=xsrf0009; path=/; httponly"_s,
         L {u"xsrf0009"_s}, L {u"Set-Cookie: "_s}},
        {"private key name", u"private_key=pk0010"_s, L {u"pk0010"_s}, L {u"private_key="_s}},
        {"search engine command line",
         u"meilisearch --http-addr 127.0.0.1:7700 --master-key masterKey0011 --no-analytics"_s,
         L {u"masterKey0011"_s},
         L {u"--http-addr 127.0.0.1:7700 --master-key "_s, u" --no-analytics"_s}},
        {"option with =", u"typesense-server --api-key=tsKey0012 --enable-cors=true"_s,
         L {u"tsKey0012"_s}, L {u"--enable-cors=true"_s}},
        {"github token", u"pushed with ghp_abcdefghijklmnopqrstuvwx0013"_s,
         L {u"abcdefghijklmnopqrstuvwx0013"_s}, L {u"pushed with "_s}},
        {"slack token", u"posted by xoxb-1234567890-abcdefgh0014"_s, L {u"abcdefgh0014"_s},
         L {u"posted by "_s}},
        {"aws key id", u"aws AKIAIOSFODNN7EXAMPLE used"_s, L {u"AKIAIOSFODNN7EXAMPLE"_s},
         L {u"aws "_s, u" used"_s}},
        {"certificate", u"-----BEGIN CERTIFICATE-----\nMIIBcert0015\n-----END CERTIFICATE-----"_s,
         L {u"MIIBcert0015"_s}, L {}},
        {"camel-case json", u"{\"apiKey\":\"camel0016\",\"clientSecret\":\"cs0017\",\"n\":1}"_s,
         L {u"camel0016"_s, u"cs0017"_s}, L {u"{\"apiKey\":\"[REDACTED]\","_s, u"\"n\":1}"_s}},
        {"php array", u"'password' => 'arr0018', [remember_token] => arr0019"_s,
         L {u"arr0018"_s, u"arr0019"_s}, L {u"'password' => '[REDACTED]'"_s}},
        {"basic authorization", u"Authorization: Basic YWxhZGRpbjpvcGVuc2VzYW1l"_s,
         L {u"YWxhZGRpbjpvcGVuc2VzYW1l"_s}, L {u"Authorization: "_s}},
        {"api key header", u"X-Api-Key: hdr0020"_s, L {u"hdr0020"_s}, L {u"X-Api-Key: "_s}},
        {"php session cookie", u"PHPSESSID=phpsess0021"_s, L {u"phpsess0021"_s},
         L {u"PHPSESSID="_s}},
        {"credentials before a bare host", u"alias admin:aliasPw0023@shop added"_s,
         L {u"aliasPw0023"_s, u"admin:alias"_s}, L {u"alias "_s, u"@shop added"_s}},
        {"session id in a link's path", u"GET /cart;jsessionid=jsess0024.node1 HTTP/1.1"_s,
         L {u"jsess0024"_s}, L {u"GET /cart;jsessionid="_s, u" HTTP/1.1"_s}},
        {"user and host", u"bobbyprobe@probe-host.example ran it on PROBE-HOST"_s,
         L {u"bobbyprobe"_s, u"probe-host"_s, u"PROBE-HOST"_s}, L {u" ran it on "_s}},
        // A JSON text can carry half a surrogate pair.
        {"lone surrogate", QChar(0xD800) + u" pass=surrogate0022"_s, L {u"surrogate0022"_s},
         L {u" pass=[REDACTED]"_s}},
        // Secrets that no name gives away: arguments of stack-trace frames, the values bound
        // into SQL that an error message shows, and keys known by their shape.
        {"stack-trace frame",
         u"#0 /var/www/blog/vendor/Connector.php(70): PDO->__construct('mysql:host=127....', "
         "'root', 'frameSecret0101', Array)"_s,
         L {u"frameSecret0101"_s, u"mysql:host"_s},
         L {u"#0 /var/www/blog/vendor/Connector.php(70): PDO->__construct('[REDACTED]', "_s,
            u"'[REDACTED]', Array)"_s}},
        {"internal stack-trace frame",
         u"#1 [internal function]: App\\Auth->login('frame'Secret0102', Object(Illuminate\\Http\\Request))"_s,
         L {u"Secret0102"_s}, L {u"#1 [internal function]: App\\Auth->login('[REDACTED]', Object("_s}},
        {"stack-trace frame in a worker's output",
         u"WARNING: [pool blog] child 42 said into stderr: \"#3 /srv/a.php(12): f('frameSecret0103')\""_s,
         L {u"frameSecret0103"_s}, L {u"said into stderr: \"#3 /srv/a.php(12): f('[REDACTED]')\""_s}},
        {"sql update with its bindings",
         u"local.ERROR: SQLSTATE[22001]: String data, right truncated (Connection: mysql, SQL: "
         "update `users` set `remember_token` = rememberTok0104, `users`.`updated_at` = "
         "2026-08-21 12:00:00 where `id` = 1) {\"userId\":1}"_s,
         L {u"rememberTok0104"_s},
         L {u"(Connection: mysql, SQL: update `users` set `remember_token` = [REDACTED], "_s,
            u") {\"userId\":1}"_s}},
        {"sql insert of a reset token",
         u"SQLSTATE[23000]: Integrity constraint violation: 1062 Duplicate entry 'ann@example.test' "
         "for key 'PRIMARY' (Connection: mysql, SQL: insert into `password_reset_tokens` "
         "(`email`, `token`, `created_at`) values (ann@example.test, "
         "$2y$12$resetTok0105abcdefghij, 2026-08-21 12:00:00)) at /var/www/Connection.php:829"_s,
         L {u"resetTok0105"_s, u"ann@example.test"_s},
         L {u"insert into `password_reset_tokens` (`email`, `token`, `created_at`) values ("_s,
            u" at /var/www/Connection.php:829"_s}},
        {"sql insert of a plain password",
         u"(SQL: insert into \"users\" (\"name\", \"password\") values (Ann, plain Pw0106!))"_s,
         L {u"Pw0106"_s}, L {u"(SQL: insert into \"users\" (\"name\", \"password\") values ("_s}},
        {"sql where clause",
         u"(SQL: select * from users where api_token = apiTok0107 and active = 1 limit 1)"_s,
         L {u"apiTok0107"_s}, L {u"(SQL: select * from users where api_token = "_s, u" limit 1)"_s}},
        {"mysql client password", u"ran mysql -uroot -pmysqlCli0108 blog < dump.sql"_s,
         L {u"mysqlCli0108"_s}, L {u"ran mysql -uroot -p"_s, u" blog < dump.sql"_s}},
        {"wordpress constant", u"define( 'DB_PASSWORD', 'wpPass0109' ); define('DB_NAME', 'wp');"_s,
         L {u"wpPass0109"_s}, L {u"define( 'DB_PASSWORD', '[REDACTED]' ); define('DB_NAME', 'wp');"_s}},
        {"short password names", u"pw=pw0110 db_pw=dbpw0111"_s, L {u"pw0110"_s, u"dbpw0111"_s},
         L {u"pw=[REDACTED] db_pw=[REDACTED]"_s}},
        {"webhook signing secret", u"signing with whsec_AbCdEfGhIjKlMnOpQrStUvWx0112"_s,
         L {u"AbCdEfGhIjKlMnOpQrStUvWx0112"_s}, L {u"signing with "_s}},
        {"google api key", u"maps AIzaSyA1b2C3d4E5f6G7h8I9j0KlMnOpQrSt0113 loaded"_s,
         L {u"SyA1b2C3d4E5f6G7h8I9j0KlMnOpQrSt0113"_s}, L {u"maps "_s, u" loaded"_s}},
        {"gitlab token", u"clone with glpat-xYz1234567890AbCdEf0114"_s,
         L {u"xYz1234567890AbCdEf0114"_s}, L {u"clone with "_s}},
        {"mail service key", u"mailer SG.abcdefghij1234567890AB.cdefghijklmnopqrstuvwxyz0115 ok"_s,
         L {u"abcdefghij1234567890AB"_s, u"cdefghijklmnopqrstuvwxyz0115"_s}, L {u"mailer "_s, u" ok"_s}},
        {"package registry token", u"publish npm_abcdefghijklmnopqrstuvwxyz0123450116"_s,
         L {u"abcdefghijklmnopqrstuvwxyz0123450116"_s}, L {u"publish "_s}},
        {"bare jwt", u"got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.jwtSig0117abcdef back"_s,
         L {u"eyJzdWIiOiIxMjM0NTY3ODkwIn0"_s, u"jwtSig0117"_s}, L {u"got "_s, u" back"_s}},
        {"smtp login", u"C: AUTH PLAIN AGFsaWNlAHNtdHBQbGFpbjAxMTg="_s,
         L {u"AGFsaWNlAHNtdHBQbGFpbjAxMTg="_s}, L {u"C: AUTH PLAIN "_s}},
        // Secrets in the path of a link: after a segment that says so, a JWT, a long random run,
        // and every path parameter.
        {"reset link in the access log",
         u"127.0.0.1 - - [21/Aug/2026:12:00:00 +0000] \"GET /reset-password/resetPath0201abc"
         "?email=ann%40example.test HTTP/1.1\" 200 512 \"-\" \"agent\" \"blog.test\" 0.010"_s,
         L {u"resetPath0201"_s, u"ann%40example"_s},
         L {u"\"GET /reset-password/[REDACTED]?[REDACTED_QUERY] HTTP/1.1\" 200 512"_s}},
        {"webhook link", u"\"POST /services/T000/B000/XoXoSlackSecret0202abcd HTTP/1.1\""_s,
         L {u"SlackSecret0202"_s}, L {u"\"POST /services/T000/B000/[REDACTED] HTTP/1.1\""_s}},
        {"jwt in a path",
         u"\"GET /api/verify/eyJhbGciOiJIUzI1NiJ9.eyJ1aWQiOjF9.verifySig0203 HTTP/1.1\""_s,
         L {u"verifySig0203"_s, u"eyJ1aWQiOjF9"_s}, L {u"\"GET /api/verify/"_s, u" HTTP/1.1\""_s}},
        {"path parameter", u"\"GET /c;sid=sidSecret0204 HTTP/1.1\""_s, L {u"sidSecret0204"_s},
         L {u"\"GET /c;sid=[REDACTED] HTTP/1.1\""_s}},
        {"after a token segment", u"\"GET /d/token/tokSecret0205 HTTP/1.1\""_s,
         L {u"tokSecret0205"_s}, L {u"\"GET /d/token/[REDACTED] HTTP/1.1\""_s}},
        {"referring link", u"\"https://blog.test/reset-password/refSecret0206\" \"agent\""_s,
         L {u"refSecret0206"_s}, L {u"\"https://blog.test/reset-password/[REDACTED]\""_s}},
        // A password may hold "/" and "@": the login ends at the last "@" before the host.
        {"alias password with a slash",
         u"Skipping alias root:s3cr/et-43@db of blog: only names under .test are served locally"_s,
         L {u"s3cr"_s, u"et-43"_s}, L {u"Skipping alias [REDACTED]@db of blog: only names"_s}},
        {"alias password with an at sign", u"Skipping alias u:p@ss-44@host of blog"_s,
         L {u"p@ss"_s, u"ss-44"_s}, L {u"Skipping alias [REDACTED]@host of blog"_s}},
        {"link password with an at sign", u"connect mysql://root:p@ss-45@127.0.0.1/blog now"_s,
         L {u"ss-45"_s}, L {u"connect mysql://[REDACTED]@127.0.0.1/blog now"_s}},
        // Ordinary text stays readable.
        {"uuid in a route",
         u"\"GET /orders/123e4567-e89b-12d3-a456-426614174000/edit HTTP/1.1\" 200"_s, L {},
         L {u"\"GET /orders/123e4567-e89b-12d3-a456-426614174000/edit HTTP/1.1\" 200"_s}},
        {"slug and asset in a route",
         u"\"GET /blog/how-to-install-php-on-ubuntu/app-4ed993c7.js HTTP/1.1\""_s, L {},
         L {u"\"GET /blog/how-to-install-php-on-ubuntu/app-4ed993c7.js HTTP/1.1\""_s}},
        {"stack-trace frame without strings", u"#4 /var/www/app.php(9): run(Array, 42, NULL)\n#5 {main}"_s,
         L {}, L {u"#4 /var/www/app.php(9): run(Array, 42, NULL)\n#5 {main}"_s}},
        {"words about passwords", u"the password reset link was sent; verify the token list"_s, L {},
         L {u"the password reset link was sent; verify the token list"_s}},
        {"compiled view path", u"in /var/www/storage/framework/views/4f3a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a.php:12"_s,
         L {}, L {u"/var/www/storage/framework/views/4f3a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a.php:12"_s}},
        {"site named keynote", u"site keynote: started"_s, L {}, L {u"site keynote: started"_s}},
        {"path and line", u"PHP Warning: x in /var/www/keynote/app/Http/Kernel.php:42"_s, L {},
         L {u"/var/www/keynote/app/Http/Kernel.php:42"_s}},
        {"php class", u"Illuminate\\Session\\Store::save() took 3 ms"_s, L {},
         L {u"Illuminate\\Session\\Store::save() took 3 ms"_s}},
        {"settings list", u"workers=4; port=8080"_s, L {}, L {u"workers=4; port=8080"_s}},
        {"names that only hold a word", u"monkey=banana author: Jane passenger=3 keynote=on"_s,
         L {}, L {u"monkey=banana author: Jane passenger=3 keynote=on"_s}},
        // Secrets whose shape no single pattern knows, as the tools and PHP write them: each is
        // found by the name before it in whatever form the line takes, by the program's own
        // options, by a protocol's exchange, or because it looks random.
        {"redis client password",
         u"[2026-12-16 10:00:00] local.ERROR: redis-cli -a S3cr3tPw!0601 ping failed"_s,
         L {u"S3cr3tPw!0601"_s}, L {u"local.ERROR: redis-cli -a "_s, u" ping failed"_s}},
        {"redis client password through error_log",
         u"2026/12/16 10:00:00 [error] 4242#4242: *17 FastCGI sent in stderr: \"PHP message: "
         "redis-cli -a Err0rLogPw0602 --no-auth-warning ping\" while reading response header "
         "from upstream, client: 127.0.0.1, server: blog.test"_s,
         L {u"Err0rLogPw0602"_s},
         L {u"\"PHP message: redis-cli -a "_s,
            u" --no-auth-warning ping\" while reading response header from upstream, client: "
            "127.0.0.1, server: blog.test"_s}},
        {"curl login", u"exec: curl -sS -u deploy:CurlPw0603 https://ci.example.test/api/build"_s,
         L {u"CurlPw0603"_s}, L {u"exec: curl -sS -u deploy:"_s, u" https://ci.example.test/api/build"_s}},
        {"curl long login", u"curl --user admin:CurlUserPw0604 -X POST https://ci.example.test/hook"_s,
         L {u"CurlUserPw0604"_s}, L {u"curl --user admin:"_s, u" -X POST https://ci.example.test/hook"_s}},
        {"sshpass", u"deploy: sshpass -p 'SshPass0605' ssh -p 2222 deploy@web1.example.test"_s,
         L {u"SshPass0605"_s}, L {u"deploy: sshpass -p "_s, u" ssh -p 2222 deploy@web1.example.test"_s}},
        {"docker login", u"docker login -u ci -p DockerPw0606 registry.example.test"_s,
         L {u"DockerPw0606"_s}, L {u"docker login -u ci -p "_s, u" registry.example.test"_s}},
        {"aws configure",
         u"$ aws configure set aws_secret_access_key AwsSecret0607/abc+XYZ --profile ci"_s,
         L {u"AwsSecret0607"_s}, L {u"$ aws configure set aws_secret_access_key "_s}},
        {"php session data",
         u"[2026-12-16 10:00:00] local.DEBUG: payload _token|s:40:\"CsrfTok0608aaaaaaaaaaaaaaaaaaaaaaaaaaaaa\";password|s:12:\"SessPw0609!x\";"
         "login_web_59ba36addc2b2f94|i:1;"_s,
         L {u"CsrfTok0608"_s, u"SessPw0609"_s},
         L {u"local.DEBUG: payload _token|s:40:\""_s, u";login_web_"_s, u"|i:1;"_s}},
        {"php serialized array",
         u"payload a:2:{s:8:\"username\";s:3:\"ann\";s:8:\"password\";s:12:\"Ser\";ial0610\";}"_s,
         L {u"ial0610"_s, u"Ser\""_s},
         L {u"payload a:2:{s:8:\"username\";s:3:\"ann\";s:8:\"password\";s:12:\""_s, u"\";}"_s}},
        {"header bag",
         u"[2026-12-16 10:00:00] local.DEBUG: headers {\"host\":[\"blog.test\"],\"authorization\":"
         "[\"Basic YmFnOkJhZ0Jhc2ljMDYxMQ==\"],\"php-auth-pw\":[\"BagPw0612\"],\"x-api-key\":"
         "[\"BagKey0613\",\"BagKey0613b\"],\"accept\":[\"*/*\"]}"_s,
         L {u"YmFnOkJhZ0Jhc2ljMDYxMQ"_s, u"BagPw0612"_s, u"BagKey0613"_s},
         L {u"headers {\"host\":[\"blog.test\"],\"authorization\":["_s, u",\"accept\":[\"*/*\"]}"_s}},
        {"print_r",
         u"Array\n(\n    [driver] => mysql\n    [username] => forge\n    [password] => Print R 0614 pw\n"
         "    [options] => Array\n        (\n        )\n\n)\n"_s,
         L {u"R 0614"_s},
         L {u"    [driver] => mysql\n    [username] => forge\n    [password] => "_s,
            u"    [options] => Array\n        (\n"_s}},
        {"print_r of an object",
         u"App\\Models\\User Object\n(\n    [api_token:protected] => ObjTok0617 x\n    [name] => Ann\n)"_s,
         L {u"ObjTok0617"_s}, L {u"    [api_token:protected] => "_s, u"\n    [name] => Ann\n)"_s}},
        {"var_export",
         u"array (\n  'username' => 'forge',\n  'password' => 'Exp\\'ort0615',\n  'port' => 3306,\n)"_s,
         L {u"ort0615"_s}, L {u"  'username' => 'forge',\n  'password' => '"_s, u"',\n  'port' => 3306,\n)"_s}},
        {"var_dump",
         u"array(3) {\n  [\"username\"]=>\n  string(5) \"forge\"\n  [\"password\"]=>\n  string(13) \"Dump \"0616 pw\"\n"
         "  [\"secret\":protected]=>\n  string(11) \"Dmp\" 0619xy\"\n}"_s,
         L {u"0616 pw"_s, u"0619xy"_s},
         L {u"  [\"username\"]=>\n  string(5) \"forge\"\n  [\"password\"]=>\n"_s, u"\n}"_s}},
        {"project api key", u"OpenAI error for key sk-proj-AbC123dEf456GhI789jKl012MnO345pQr678StU901vWx0618_yZ-9 (429)"_s,
         L {u"AbC123dEf456GhI789jKl012MnO345pQr678StU901vWx0618"_s}, L {u"OpenAI error for key "_s, u" (429)"_s}},
        {"plain api key", u"using sk-Zx9Yw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0Fe0620Dc for completions"_s,
         L {u"Zx9Yw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0Fe0620Dc"_s}, L {u"using "_s, u" for completions"_s}},
        {"other vendor's key", u"model download with hf_AbCdEfGhIjKlMnOpQrStUvWxYz0621ab started"_s,
         L {u"AbCdEfGhIjKlMnOpQrStUvWxYz0621ab"_s}, L {u"model download with "_s, u" started"_s}},
        {"api key scheme", u"Authorization: ApiKey ApiKey0622Secret"_s, L {u"ApiKey0622Secret"_s},
         L {u"Authorization: "_s}},
        {"api key scheme after text",
         u"[2026-12-16 10:00:00] local.DEBUG: sent Authorization: ApiKey Key0623 Tail0623b"_s,
         L {u"Key0623"_s, u"Tail0623b"_s}, L {u"local.DEBUG: sent Authorization: "_s}},
        {"digest response",
         u"Authorization: Digest username=\"ann\", realm=\"api\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c0624\", "
         "uri=\"/dir/index.html\", response=\"6629fae49393a05397450978507c0625\""_s,
         L {u"f600bfb0c0624"_s, u"97450978507c0625"_s}, L {u"Authorization: "_s}},
        {"smtp login exchange",
         u"[2026-12-16 10:00:00] local.DEBUG: > AUTH LOGIN\n"
         "[2026-12-16 10:00:00] local.DEBUG: < 334 VXNlcm5hbWU6\n"
         "[2026-12-16 10:00:00] local.DEBUG: > YW5uQGV4YW1wbGUudGVzdA==\n"
         "[2026-12-16 10:00:00] local.DEBUG: < 334 UGFzc3dvcmQ6\n"
         "[2026-12-16 10:00:00] local.DEBUG: > U210cFB3MDYyMw==\n"
         "[2026-12-16 10:00:00] local.DEBUG: < 235 2.7.0 Authentication successful"_s,
         L {u"YW5uQGV4YW1wbGUudGVzdA"_s, u"U210cFB3MDYyMw"_s},
         L {u"local.DEBUG: > AUTH LOGIN\n"_s, u"local.DEBUG: < 334 UGFzc3dvcmQ6\n"_s,
            u"local.DEBUG: < 235 2.7.0 Authentication successful"_s}},
        {"bare smtp login exchange", u"AUTH LOGIN\ndXNlcjA2NDA=\nUHcwNjQxc2VjcmV0\nQUIT"_s,
         L {u"dXNlcjA2NDA"_s, u"UHcwNjQxc2VjcmV0"_s}, L {u"AUTH LOGIN\n"_s, u"\nQUIT"_s}},
        {"token in a share link",
         u"\"GET /share/Hh8gISIjJCUm-JygpKissLS4v_MDEyMzQ1Njc4OTo7PD0 HTTP/1.1\" 200 and "
         "https://x.test/share/q3Z_8kLm2-Xv9Tn4Rb7Wc1-Hy6Jd0Fg5_Pa8Ue2Io4Nk"_s,
         L {u"JygpKissLS4v"_s, u"MDEyMzQ1Njc4OTo7PD0"_s, u"Xv9Tn4Rb7Wc1"_s, u"Pa8Ue2Io4Nk"_s},
         L {u"\"GET /share/"_s, u" HTTP/1.1\" 200 and https://x.test/share/"_s}},
        {"key cut by the tail, prefixed",
         u"PHP message:     KeyBodyA0626bm90IGEgcmVhbCBrZXk\nPHP message:     KeyBodyB0627bm90IGEgcmVhbCBrZXk=\n"
         "PHP message:     -----END PRIVATE KEY-----\nafter the key"_s,
         L {u"KeyBodyA0626"_s, u"KeyBodyB0627"_s}, L {u"\nafter the key"_s}},
        {"key cut by the tail, indented",
         u"    MIIEpAIBAAKCAQEAIndent0628\n    bm90IGEgcmVhbCBrZXk=\n    -----END RSA PRIVATE KEY-----\nnext line"_s,
         L {u"Indent0628"_s, u"bm90IGEgcmVhbCBrZXk"_s}, L {u"\nnext line"_s}},
        {"key cut by the tail in a worker's output",
         u"[16-Dec-2026 10:00:00] WARNING: [pool www] child 42 said into stderr: \"KeyBodyC0629bm90IGEgcmVhbA==\"\n"
         "[16-Dec-2026 10:00:00] WARNING: [pool www] child 42 said into stderr: \"-----END EC PRIVATE KEY-----\"\n"
         "[16-Dec-2026 10:00:01] NOTICE: [pool www] child 42 exited"_s,
         L {u"KeyBodyC0629"_s}, L {u"NOTICE: [pool www] child 42 exited"_s}},
        {"key without its END line",
         u"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQNoEnd0630\n"
         "AAAAC3NzaC1lZDI1NTE5AAAAIHNoEnd0631xyz\n[2026-12-16 10:00:01] local.INFO: next entry"_s,
         L {u"NoEnd0630"_s, u"NoEnd0631"_s}, L {u"\n[2026-12-16 10:00:01] local.INFO: next entry"_s}},
        {"prefixed key without its END line",
         u"PHP message:   -----BEGIN RSA PRIVATE KEY-----\nPHP message:   MIIEowIBAAKCAQEAPrefix0632\n"
         "PHP message: loaded"_s,
         L {u"Prefix0632"_s}, L {u"PHP message: loaded"_s}},
        {"password cut at separators",
         u"[2026-12-16 10:00:00] local.INFO: DB_PASSWORD=Cut,Sep0633;pw&Amp0634 loaded"_s,
         L {u"Sep0633"_s, u"Amp0634"_s}, L {u"local.INFO: DB_PASSWORD="_s, u" loaded"_s}},
        {"password in a query cut at separators",
         u"connect postgres://db.example.test/shop?password=Qry,Sep0635;x&Amp0636 failed"_s,
         L {u"Sep0635"_s, u"Amp0636"_s}, L {u"connect postgres://db.example.test/shop?"_s, u" failed"_s}},
        {"password with a slash in a link without a user",
         u"queue amqp://:Rabbit/Pw0637@mq.example.test:5672/vhost down"_s,
         L {u"Rabbit"_s, u"Pw0637"_s}, L {u"queue amqp://"_s, u"@mq.example.test:5672/vhost down"_s}},
        {"password with an escaped quote",
         u"{\"password\":\"Esc\\\"aped0638\",\"user\":\"ann\"}"_s, L {u"aped0638"_s},
         L {u"{\"password\":\""_s, u"\",\"user\":\"ann\"}"_s}},
        {"password with an escaped quote at a line start", u"password: \"Esc\\\"aped0639\" # db"_s,
         L {u"aped0639"_s}, L {u"password: "_s}},
        // Lines that must stay readable beside them: hashes where hashes stand, record ids,
        // versions, times, paths, sentences, stack traces, ports.
        {"built asset", u"\"GET /build/assets/app.3f9a2c4e5b6d7f80a1b2c3d4e5708192.js HTTP/1.1\" 200"_s, L {},
         L {u"\"GET /build/assets/app.3f9a2c4e5b6d7f80a1b2c3d4e5708192.js HTTP/1.1\" 200"_s}},
        {"built asset in text", u"Loaded public/build/app-3f9a2c4e5b6d7f80a1b2c3d4e5708192.css in 3 ms"_s, L {},
         L {u"Loaded public/build/app-3f9a2c4e5b6d7f80a1b2c3d4e5708192.css in 3 ms"_s}},
        {"commit link",
         u"see https://git.example.test/acme/shop/commit/9fceb02d0ae598e95dc970b74767f19372d61af8 for the fix"_s,
         L {}, L {u"see https://git.example.test/acme/shop/commit/9fceb02d0ae598e95dc970b74767f19372d61af8 for the fix"_s}},
        {"commit in text", u"deployed commit 9fceb02d0ae598e95dc970b74767f19372d61af8; HEAD is now at 9fceb02 Fix login"_s,
         L {}, L {u"deployed commit 9fceb02d0ae598e95dc970b74767f19372d61af8; HEAD is now at 9fceb02 Fix login"_s}},
        {"image digest", u"pulled redis@sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s,
         L {}, L {u"pulled redis@sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s}},
        {"csrf mismatch",
         u"[2026-12-16 10:00:00] local.ERROR: CSRF token mismatch. {\"exception\":\"[object] "
         "(Symfony\\\\Component\\\\HttpKernel\\\\Exception\\\\HttpException(code: 419): CSRF token mismatch. "
         "at /var/www/shop/vendor/laravel/framework/src/Illuminate/Foundation/Exceptions/Handler.php:627)"_s,
         L {}, L {u"local.ERROR: CSRF token mismatch. {\"exception\":\"[object] (Symfony\\\\Component"_s,
                 u"HttpException(code: 419): CSRF token mismatch. at /var/www/shop/vendor/laravel/"
                 "framework/src/Illuminate/Foundation/Exceptions/Handler.php:627)"_s}},
        {"csrf exception", u"Illuminate\\Session\\TokenMismatchException: CSRF token mismatch. in /var/www/shop/a.php:9"_s,
         L {}, L {u"Illuminate\\Session\\TokenMismatchException: CSRF token mismatch. in /var/www/shop/a.php:9"_s}},
        {"record ids", u"job 123e4567-e89b-12d3-a456-426614174000 for order 01ARZ3NDEKTSV4RRFFQ69G5FAV done"_s,
         L {}, L {u"job 123e4567-e89b-12d3-a456-426614174000 for order 01ARZ3NDEKTSV4RRFFQ69G5FAV done"_s}},
        {"versions",
         u"PHP 8.3.14 (cli) (built: Nov 21 2026 10:00:00) (NTS); laravel/framework v11.35.1; "
         "Installing symfony/polyfill-php80 (v1.31.0-beta.2): Extracting archive"_s,
         L {}, L {u"PHP 8.3.14 (cli) (built: Nov 21 2026 10:00:00) (NTS); laravel/framework v11.35.1; "
                 "Installing symfony/polyfill-php80 (v1.31.0-beta.2): Extracting archive"_s}},
        {"times", u"[2026-12-16T10:00:00.123456+00:00] 2026/12/16 10:00:00 [16-Dec-2026 10:00:00 UTC] 20261216T100000Z"_s,
         L {}, L {u"[2026-12-16T10:00:00.123456+00:00] 2026/12/16 10:00:00 [16-Dec-2026 10:00:00 UTC] 20261216T100000Z"_s}},
        {"paths",
         u"opened /var/www/shop/storage/logs/laravel-2026-12-16.log and vendor/symfony/http-kernel/HttpKernel.php"_s,
         L {}, L {u"opened /var/www/shop/storage/logs/laravel-2026-12-16.log and vendor/symfony/http-kernel/HttpKernel.php"_s}},
        {"stack trace",
         u"#12 /var/www/shop/vendor/laravel/framework/src/Illuminate/Pipeline/Pipeline.php(183): "
         "Illuminate\\Foundation\\Http\\Middleware\\VerifyCsrfToken->handle(Object(Illuminate\\Http\\Request), "
         "Object(Closure))\n#13 /var/www/shop/app/Http/Middleware/AuthenticateWithBasicAuth.php(41): "
         "App\\Http\\Middleware\\AuthenticateWithBasicAuth->handle()"_s,
         L {}, L {u"#12 /var/www/shop/vendor/laravel/framework/src/Illuminate/Pipeline/Pipeline.php(183): "
                 "Illuminate\\Foundation\\Http\\Middleware\\VerifyCsrfToken->handle(Object(Illuminate\\Http\\Request), "
                 "Object(Closure))\n#13 /var/www/shop/app/Http/Middleware/AuthenticateWithBasicAuth.php(41): "
                 "App\\Http\\Middleware\\AuthenticateWithBasicAuth->handle()"_s}},
        {"identifiers", u"Zend_Controller_Action_Exception_NotFound in ERR_CONNECTION_REFUSED_BY_UPSTREAM_SERVER"_s,
         L {}, L {u"Zend_Controller_Action_Exception_NotFound in ERR_CONNECTION_REFUSED_BY_UPSTREAM_SERVER"_s}},
        {"sentences", u"The session store could not write the password reset token; the key was rotated."_s,
         L {}, L {u"The session store could not write the password reset token; the key was rotated."_s}},
        {"ports and folders", u"ran ssh -p 2222 web1, docker run -p 8080:80 nginx, mkdir -p /var/www/shop/storage"_s,
         L {}, L {u"ran ssh -p 2222 web1, docker run -p 8080:80 nginx, mkdir -p /var/www/shop/storage"_s}},
        {"print_r of plain settings", u"Array\n(\n    [driver] => mysql\n    [port] => 3306\n)"_s,
         L {}, L {u"Array\n(\n    [driver] => mysql\n    [port] => 3306\n)"_s}},
        // Credential files in their own line formats, query bindings, the password options of
        // particular programs, quotes inside another program's quoted message, key material that
        // no marker line frames, and an AWS secret that reads like words.
        {"netrc",
         u"[2026-12-16 10:00:00] local.DEBUG: machine api.example.com login deploy password NetrcPw0rd55"_s,
         L {u"NetrcPw0rd55"_s}, L {u"machine api.example.com login deploy password "_s}},
        {"netrc over several lines",
         u"machine files.example.test\n    login ann\n    password NetrcPw0701\ndefault login anonymous password NetrcPw0702"_s,
         L {u"NetrcPw0701"_s, u"NetrcPw0702"_s},
         L {u"machine files.example.test\n    login ann\n    password "_s,
            u"default login anonymous password "_s}},
        {"pgpass",
         u"[2026-12-16 10:00:00] local.DEBUG: localhost:5432:shop:app:Hw4M98YWGYr9xaMhcs"_s,
         L {u"Hw4M98YWGYr9xaMhcs"_s}, L {u"local.DEBUG: localhost:5432:shop:app:"_s}},
        {"yaml block scalar",
         u"database:\n  password: |\n    YamlBlock0703 with words\n    second0704\n  user: app"_s,
         L {u"YamlBlock0703"_s, u"second0704"_s},
         L {u"database:\n  password: |\n"_s, u"\n  user: app"_s}},
        {"doctrine params",
         u"request.CRITICAL: Uncaught PHP Exception "
         u"Doctrine\\DBAL\\Exception\\UniqueConstraintViolationException: "
         "\"An exception occurred while executing 'INSERT INTO users (email, password) VALUES (?, "
         "?)' with params "
         "[\"bob@example.com\", \"VpIHBJbs5eda1qz3\"]\" at /var/www/shop/vendor/doctrine/dbal/lib/DBALException.php line 47"_s,
         L {u"bob@example.com"_s, u"VpIHBJbs5eda1qz3"_s},
         L {u"\"An exception occurred while executing 'INSERT INTO users (email, password) VALUES ("_s,
            u" with params [REDACTED]\" at /var/www/shop/vendor/doctrine/dbal/lib/DBALException.php line 47"_s}},
        {"query log bindings",
         u"[2026-12-16 10:00:00] local.DEBUG: update `users` set `password` = ?, `remember_token` "
         u"= ? where `id` = ? "
         "[\"$2y$12$Bind0705abcdefghijklmnopqrstu\",\"RememberBind0706\",7] "_s,
         L {u"Bind0705"_s, u"RememberBind0706"_s},
         L {u"local.DEBUG: update `users` set `password` = "_s, u" [REDACTED] "_s}},
        {"named query log bindings",
         u"[2026-12-16 10:00:00] local.DEBUG: query {\"sql\":\"select * from `users` where "
         u"`api_token` = ? limit 1\","
         "\"bindings\":[\"BindTok0707\",1],\"time\":0.41}"_s,
         L {u"BindTok0707"_s},
         L {u"{\"sql\":\"select * from `users` where `api_token` = "_s,
            u"\"bindings\":[REDACTED],\"time\":0.41}"_s}},
        {"passcode and otp", u"verify passcode=Passcode0708 otp: 493817 for ann"_s,
         L {u"Passcode0708"_s, u"493817"_s}, L {u"verify passcode="_s, u" for ann"_s}},
        {"glued option name",
         u"wp core install --dbuser=wp --dbpass=DbPass0709 --dbhost=localhost"_s,
         L {u"DbPass0709"_s}, L {u"--dbuser=wp --dbpass="_s, u" --dbhost=localhost"_s}},
        {"composer login", u"$ composer config http-basic.repo.example.com deploy ComposerPw0710"_s,
         L {u"ComposerPw0710"_s}, L {u"$ composer config http-basic.repo.example.com deploy "_s}},
        {"htpasswd",
         u"htpasswd -b /etc/nginx/.htpasswd admin HtPw0711 && htpasswd -nbB ann HtPw0712 > x"_s,
         L {u"HtPw0711"_s, u"HtPw0712"_s},
         L {u"htpasswd -b /etc/nginx/.htpasswd admin "_s, u" && htpasswd -nbB ann "_s, u" > x"_s}},
        {"zip password", u"zip -P ZipPw0713 -r backup.zip storage"_s, L {u"ZipPw0713"_s},
         L {u"zip -P "_s, u" -r backup.zip storage"_s}},
        {"lftp login", u"lftp -u deploy,LftpPw0714 sftp://files.example.test"_s,
         L {u"LftpPw0714"_s}, L {u"lftp -u deploy,"_s, u" sftp://files.example.test"_s}},
        {"ssh-keygen passphrase", u"ssh-keygen -t ed25519 -N 'KeygenPw0715' -f ~/.ssh/deploy"_s,
         L {u"KeygenPw0715"_s}, L {u"ssh-keygen -t ed25519 -N "_s, u" -f ~/.ssh/deploy"_s}},
        {"glued quoted password", u"mysql -uroot -p'Spaced Pw0716 x' shop < dump.sql"_s,
         L {u"Spaced"_s, u"Pw0716"_s}, L {u"mysql -uroot -p"_s, u" shop < dump.sql"_s}},
        {"sql-doubled quote",
         u"[2026-12-16 10:00:00] local.INFO: DB_PASSWORD='N19 it''s Xq0717' loaded"_s,
         L {u"N19 it"_s, u"s Xq0717"_s}, L {u"local.INFO: DB_PASSWORD="_s, u" loaded"_s}},
        {"digest inside nginx's message",
         u"2026/12/16 10:00:00 [error] 4242#4242: *17 FastCGI sent in stderr: \"PHP message: "
         u"Authorization: Digest "
         "username=\"ann\", realm=\"api\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c0718\", "
         "uri=\"/x\", "
         "response=\"6629fae49393a05397450978507c0719\"\" while reading response header from "
         "upstream, client: "
         "127.0.0.1, server: blog.test"_s,
         L {u"f600bfb0c0718"_s, u"507c0719"_s},
         L {u"FastCGI sent in stderr: \"PHP message: Authorization: "_s,
            u"\" while reading response header from upstream, client: 127.0.0.1, server: blog.test"_s}},
        {"separators inside a worker's message",
         u"[16-Dec-2026 10:00:00] WARNING: [pool www] child 42 said into stderr: \"DB_PASSWORD=Ab0720,b;c&d0721\""_s,
         L {u"Ab0720"_s, u"d0721"_s}, L {u"child 42 said into stderr: \"DB_PASSWORD="_s}},
        {"key without its END line through nginx",
         u"2026/12/16 10:00:00 [error] 4242#4242: *18 FastCGI sent in stderr: \"PHP message: "
         u"-----BEGIN RSA PRIVATE KEY-----\n"
         "UvImZaYMEtKJGF2VDuiBNgkWb2sRPReNbA/TkB/yOaGglfIPk5VlDPk4C47bIkpr\n"
         "JIoekk6P0K4uGpSSozBfGIy2EJAPnjR/rohtxlB3lex0XEw/yy6yxz4Uk0yGfuBX\n"
         "unJJm/oSHoNrKsFXJu59awr2qxPDjpLK4NFQV7FZmH\" while reading response header from upstream, client: 127.0.0.1"_s,
         L {u"UvImZaYMEtKJGF2VDuiBNgkWb2sRPReNbA"_s, u"yOaGglfIPk5VlDPk4C47bIkpr"_s,
            u"JIoekk6P0K4uGpSSozBfGIy2EJAPnjR"_s, u"yy6yxz4Uk0yGfuBX"_s,
            u"oSHoNrKsFXJu59awr2qxPDjpLK4NFQV7FZmH"_s},
         L {u"FastCGI sent in stderr: \"PHP message: "_s,
            u"\" while reading response header from upstream, client: 127.0.0.1"_s}},
        {"key cut by the tail without its END line in a worker's output",
         u"[16-Dec-2026 10:00:00] WARNING: [pool www] child 42 said into stderr: "
         u"\"UvImZaYMEtKJGF2VDuiBNgkWb2sRPReNbA/TkB/yOaGglfIPk5VlDPk4C47bIkpr\"\n"
         "[16-Dec-2026 10:00:00] WARNING: [pool www] child 42 said into stderr: "
         "\"pZP+rtJySLdi46tYBfB2WiucHX4PN8RJIb0/ZWTq338UKnJmjEfiI9Fu3YxHtGr8\"\n"
         "[16-Dec-2026 10:00:00] WARNING: [pool www] child 42 said into stderr: "
         "\"unJJm/oSHoNrKsFXJu59awr2qxPDjpLK4NFQV7FZmH\"\n"
         "[16-Dec-2026 10:00:00] WARNING: [pool www] child 42 said into stderr: "
         "\"W67iYfU7/JhUxq9Zk2LmP4\"\n"
         "[16-Dec-2026 10:00:01] NOTICE: [pool www] child 42 exited"_s,
         L {u"UvImZaYMEtKJGF2VDuiBNgkWb2sRPReNbA"_s, u"TkB"_s, u"yOaGglfIPk5VlDPk4C47bIkpr"_s,
            u"ZWTq338UKnJmjEfiI9Fu3YxHtGr8"_s, u"rtJySLdi46tYBfB2WiucHX4PN8RJIb0"_s, u"unJJm"_s,
            u"oSHoNrKsFXJu59awr2qxPDjpLK4NFQV7FZmH"_s, u"W67iYfU7"_s, u"JhUxq9Zk2LmP4"_s},
         L {u"NOTICE: [pool www] child 42 exited"_s}},
        {"aws example secret after its key id",
         u"s3 client with AKIAIOSFODNN7EXAMPLE wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY us-east-1, "
         "[\"AKIAI44QH8DHBEXAMPLE\", \"je7MtGbClwBF/2Zp9Utk/h3yCo8nvbEXAMPLEKEY\"]"_s,
         L {u"wJalrXUtnFEMI"_s, u"K7MDENG"_s, u"bPxRfiCYEXAMPLEKEY"_s, u"je7MtGbClwBF"_s,
            u"h3yCo8nvbEXAMPLEKEY"_s},
         L {u"s3 client with "_s, u" us-east-1, [\""_s}},
        // What must stay readable beside them: a server's own words about a password, and the
        // words of a reset link's path.
        {"mysql refusal",
         u"SQLSTATE[HY000] [1045] Access denied for user 'shop'@'localhost' (using password: YES)"_s,
         L {},
         L {u"SQLSTATE[HY000] [1045] Access denied for user 'shop'@'localhost' (using password: YES)"_s}},
        {"words beside the rules for them",
         u"listening on fe80:0:0:0:202:b3ff:fe1e:8329 port 8080 since 10:00:00:123; wp "
         u"--bypass-cache=true --compass=north; "
         "copied resources/views/vendor/mail/html/themes/default into storage; (using password: NO)"_s,
         L {},
         L {u"listening on fe80:0:0:0:202:b3ff:fe1e:8329 port 8080 since 10:00:00:123; wp "
            u"--bypass-cache=true --compass=north; "
            "copied resources/views/vendor/mail/html/themes/default into storage; (using password: NO)"_s}},
        {"query log entry before the next",
         u"[2026-12-16 10:00:00] local.INFO: select * from `users` where `email` = ?\n[2026-12-16 10:00:01] local.INFO: next entry"_s,
         L {}, L {u"[2026-12-16 10:00:01] local.INFO: next entry"_s}},
        {"reset link's words",
         u"127.0.0.1 - - [16/Dec/2026:10:00:00 +0000] \"GET /password/reset/ResetTok0723abc?email=a%40b.test HTTP/1.1\" 200"_s,
         L {u"ResetTok0723"_s},
         L {u"\"GET /password/reset/[REDACTED]?[REDACTED_QUERY] HTTP/1.1\" 200"_s}},
    };
    return rows;
}

