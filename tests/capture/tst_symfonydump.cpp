// SPDX-License-Identifier: GPL-3.0-or-later
// The frames of Symfony's dump client: PHP's serialized text read into a tree, a cloned value
// written out as a developer reads a dump, and frames taken from a connection however the bytes
// are cut. The serialized values are what Symfony 5.4's cloner makes; '~' stands for the NUL
// bytes of PHP's private and protected property names.
#include "capture/dumps/phpserialized.h"
#include "capture/dumps/symfonydump.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using PhpSerialized::Node;
using PhpSerialized::Tree;

namespace {

// Each '~' becomes one NUL byte, so the lengths written in the serialized texts hold before and
// after: "~*~b" is four bytes either way. A text passed through here cannot hold a literal tilde.
QByteArray withNuls(QByteArray text)
{
    return text.replace('~', '\0');
}

// The tree in a short form: [key=>value,...] for arrays, Class{name=>value,...} for objects.
QString described(const Tree &tree, const Node &given, int depth = 0)
{
    // References are followed first, so a shared value prints as the value itself. One that points
    // at nothing comes back as a reference and reaches the "&" case below.
    const Node &node = tree.resolved(given);
    // A value may refer to something that contains it; the depth bound ends such a walk with an
    // ellipsis.
    if (depth > 8)
        return u"\u2026"_s;
    switch (node.kind) {
    case Node::Kind::null:
        return u"null"_s;
    case Node::Kind::boolean:
        return node.boolean ? u"true"_s : u"false"_s;
    case Node::Kind::integer:
        return QString::number(node.integer);
    case Node::Kind::floating:
        // A float's text is kept in the node, so it prints as the input wrote it and is not
        // reformatted.
        return QString::fromLatin1(node.bytes);
    case Node::Kind::string:
        return u'"' + QString::fromUtf8(node.bytes) + u'"';
    case Node::Kind::reference:
        return u"&"_s + QString::number(node.integer);
    case Node::Kind::array:
    case Node::Kind::object:
        break;
    }
    QStringList members;
    // Members are pairs of indices into the tree, which at() turns into nodes. Only the value goes
    // through resolved(), in the recursive call.
    for (const auto &[key, value] : node.members) {
        const Node &k = tree.at(key);
        // Property names lose their NUL-delimited visibility prefix here, so "~*~b" and "~Foo~c"
        // print as b and c.
        const QString name = k.kind == Node::Kind::string
            ? QString::fromUtf8(PhpSerialized::bareName(k.bytes).toByteArray())
            : QString::number(k.integer);
        members << name + u"=>"_s + described(tree, tree.at(value), depth + 1);
    }
    if (node.kind == Node::Kind::array)
        return u'[' + members.join(u',') + u']';
    // For an object, bytes holds the class name.
    return QString::fromUtf8(node.bytes) + u'{' + members.join(u',') + u'}';
}

// A cloned value: the cloner's item lists under the data property of its Data object.
QByteArray clonedValue(const QByteArray &items)
{
    return withNuls(
        R"(O:39:"Symfony\Component\VarDumper\Cloner\Data":1:{s:45:"~Symfony\Component\VarDumper\Cloner\Data~data";)"
        + items + "}");
}

// One frame as the client sends it, line break included.
QByteArray frame(const QByteArray &items, const QByteArray &context)
{
    return QByteArray("a:2:{i:0;" + clonedValue(items) + "i:1;" + withNuls(context) + "}")
               .toBase64()
        + '\n';
}

// What the served page of the Laravel test application dumps, with the context the client adds
// under the web server.
const QByteArray pageItems
    = R"(a:4:{i:0;a:1:{i:0;a:1:{i:1;i:1;}}i:1;a:3:{s:4:"site";s:4:"lara";s:7:"numbers";a:1:{i:2;i:2;}s:6:"nested";a:1:{i:1;i:3;}}i:2;a:2:{i:0;i:1;i:1;d:2.5;}i:3;a:2:{s:4:"deep";b:1;s:4:"none";N;}})";
// The entry's file and line come from "source", and its site name is the host within the request's
// "uri".
const QByteArray pageContext
    = R"(a:3:{s:9:"timestamp";d:1797506490.23604;s:7:"request";a:4:{s:3:"uri";s:21:"http://lara.test/dump";s:6:"method";s:3:"GET";s:10:"controller";N;s:10:"identifier";s:32:"00000000000000ac0000000000000000";}s:6:"source";a:4:{s:4:"name";s:7:"web.php";s:4:"file";s:24:"/srv/lara/routes/web.php";s:4:"line";i:10;s:12:"file_excerpt";b:0;}})";
// In pageItems an array stands as a small map whose value is the number of the list holding its
// entries. The root points to list 1 with three entries, "numbers" to list 2 and "nested" to list
// 3, which gives the counts and the nesting here.
const QString pageDump = u"array:3 [\n"
                         u"  \"site\" => \"lara\"\n"
                         u"  \"numbers\" => array:2 [\n"
                         u"    0 => 1\n"
                         u"    1 => 2.5\n"
                         u"  ]\n"
                         u"  \"nested\" => array:2 [\n"
                         u"    \"deep\" => true\n"
                         u"    \"none\" => null\n"
                         u"  ]\n"
                         u"]"_s;

} // namespace

// QtTest runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name. The tests go from the parser to the renderer, then to single frames
// and last to the stream.
class TstSymfonyDump : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsSerializedText_data();
    void readsSerializedText();
    void theNumberOfValuesIsBounded();
    void writesClonedValues_data();
    void writesClonedValues();
    void aFrameOfAServedPage();
    void framesWhateverTheCuts();
    void linesThatAreNoFrames_data();
    void linesThatAreNoFrames();
    void anEndlessFrameIsTooLarge();
};

// Rows that must parse come first, rows that must be refused after them. A refused row leaves the
// tree empty, since there is nothing to compare.
void TstSymfonyDump::readsSerializedText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    // The tree in short, when it is worth comparing.
    QTest::addColumn<QString>("tree");

    QTest::newRow("null") << QByteArray("N;") << true << u"null"_s;
    QTest::newRow("booleans") << QByteArray("a:2:{i:0;b:1;i:1;b:0;}") << true
                              << u"[0=>true,1=>false]"_s;
    // Both ends of the signed 64-bit range must fit; the row with 9223372036854775808 below is one
    // past the upper end and is refused.
    QTest::newRow("integers at the limits")
        << QByteArray("a:2:{i:0;i:-9223372036854775808;i:1;i:9223372036854775807;}") << true
        << u"[0=>-9223372036854775808,1=>9223372036854775807]"_s;
    QTest::newRow("floats as written") << QByteArray("a:3:{i:0;d:0.5;i:1;d:-INF;i:2;d:1.0E+25;}")
                                       << true << u"[0=>0.5,1=>-INF,2=>1.0E+25]"_s;
    // The five bytes are a";"b, so the parser has to go by the length: a search for the closing
    // quote would stop after the a.
    QTest::newRow("a string holding quotes and semicolons")
        << QByteArray(R"(s:5:"a";"b";)") << true << uR"("a";"b")"_s;
    // The letter is one character but two bytes in UTF-8, hence the length of 2.
    QTest::newRow("a length counts bytes")
        << QByteArray("s:2:\"\xc3\xa9\";") << true << u"\"\u00e9\""_s;
    QTest::newRow("string keys") << QByteArray(R"(a:1:{s:4:"name";s:4:"lara";})") << true
                                 << uR"([name=>"lara"])"_s;
    QTest::newRow("properties by their bare names")
        << withNuls(R"(O:3:"Foo":3:{s:1:"a";i:1;s:4:"~*~b";i:2;s:6:"~Foo~c";i:3;})") << true
        << u"Foo{a=>1,b=>2,c=>3}"_s;
    // Values are numbered from 1 with the outer array, and keys are not counted: the array is 1
    // and "x" is 2, so r:2 means "x".
    QTest::newRow("a reference to an earlier value")
        << QByteArray(R"(a:2:{i:0;s:1:"x";i:1;r:2;})") << true << uR"([0=>"x",1=>"x"])"_s;
    QTest::newRow("a PHP reference")
        << QByteArray("a:2:{i:0;i:7;i:1;R:2;}") << true << u"[0=>7,1=>7]"_s;
    // A dangling number is no parse error; the node stays a reference.
    QTest::newRow("a reference to nothing stays one")
        << QByteArray("a:1:{i:0;r:9;}") << true << u"[0=>&9]"_s;
    // The three payload bytes are in the class's own format, so they are skipped by their length
    // and the object has no members.
    QTest::newRow("an object of its own form keeps its class")
        << QByteArray(R"(C:3:"Bar":3:{abc})") << true << u"Bar{}"_s;
    QTest::newRow("an enumeration case")
        << QByteArray(R"(E:7:"Suit:Up";)") << true << uR"("Suit:Up")"_s;
    // The opening and closing parts are repeated equally often around one null. The tree is left
    // empty because described stops long before 63 levels.
    QTest::newRow("nested within the limit")
        << QByteArray(QByteArray("a:1:{i:0;").repeated(63) + "N;" + QByteArray("}").repeated(63))
        << true << QString();

    QTest::newRow("nothing") << QByteArray() << false << QString();
    QTest::newRow("a length past the end") << QByteArray(R"(s:9:"abc";)") << false << QString();
    // A count is only what the text claims: 100000 entries are announced and one is there.
    QTest::newRow("a count past the end") << QByteArray("a:100000:{i:0;N;}") << false << QString();
    QTest::newRow("an object count past the end")
        << QByteArray(R"(O:3:"Foo":5:{})") << false << QString();
    QTest::newRow("a negative length") << QByteArray(R"(s:-1:"";)") << false << QString();
    // This is 2 to the power of 63; it must be refused, not wrapped to a negative number.
    QTest::newRow("an integer past 64 bits")
        << QByteArray("i:9223372036854775808;") << false << QString();
    // One text is one value, so a complete value followed by more bytes is refused as a whole.
    QTest::newRow("more after the value") << QByteArray("N;N;") << false << QString();
    QTest::newRow("a boolean of 2") << QByteArray("b:2;") << false << QString();
    QTest::newRow("an unknown kind") << QByteArray("X:1;") << false << QString();
    QTest::newRow("no semicolon") << QByteArray("i:1") << false << QString();
    // PHP array keys are integers or strings; a null in that place is an error.
    QTest::newRow("a key that is no key") << QByteArray("a:1:{N;i:1;}") << false << QString();
    // Floats are kept as text, but the text must still be a number.
    QTest::newRow("a float with letters") << QByteArray("d:1x;") << false << QString();
    QTest::newRow("nested past the limit")
        << QByteArray(QByteArray("a:1:{i:0;").repeated(100) + "N;" + QByteArray("}").repeated(100))
        << false << QString();
}

void TstSymfonyDump::readsSerializedText()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    QFETCH(QString, tree);
    const std::optional<Tree> read = Tree::parse(text);
    QCOMPARE(read.has_value(), accepted);
    // A refused text has no root to describe, and an empty expectation means the row checks
    // acceptance alone.
    if (read && !tree.isEmpty())
        QCOMPARE(described(*read, read->root()), tree);
}

void TstSymfonyDump::theNumberOfValuesIsBounded()
{
    const QByteArray text = "a:2:{i:0;N;i:1;N;}"; // five values, keys included
    // The second limit is inclusive: the array, two keys and two nulls make five, which passes at
    // 5 and fails at 4.
    QVERIFY(Tree::parse(text, {64, 5}));
    QVERIFY(!Tree::parse(text, {64, 4}));
}

// Each row gives the item lists, which the test wraps in the Data object, and the text expected
// from them. List 0 holds the dumped value itself.
void TstSymfonyDump::writesClonedValues_data()
{
    QTest::addColumn<QByteArray>("items");
    QTest::addColumn<QString>("shown");

    QTest::newRow("nested arrays") << pageItems << pageDump;
    QTest::newRow("a scalar") << QByteArray("a:1:{i:0;a:1:{i:0;i:42;}}") << u"42"_s;
    // An empty array stands in place with no list to point to, and prints without a count.
    QTest::newRow("an empty array") << QByteArray("a:1:{i:0;a:1:{i:0;a:0:{}}}") << u"[]"_s;
    // Position 1 points to the list of properties and handle 15 becomes #15. The key's prefix
    // picks the mark: none gives +, "~*~" gives # and a class name gives -. The file and line in
    // attr are not shown.
    QTest::newRow("an object with each visibility") << QByteArray(
        R"(a:2:{i:0;a:1:{i:0;O:39:"Symfony\Component\VarDumper\Cloner\Stub":5:{s:4:"type";i:4;s:5:"class";s:3:"Foo";s:6:"handle";i:15;s:8:"position";i:1;s:4:"attr";a:2:{s:4:"file";s:8:"/foo.php";s:4:"line";i:4;}}}i:1;a:3:{s:1:"a";i:1;s:4:"~*~b";s:1:"x";s:6:"~Foo~c";a:0:{}}})")
                                                    << u"Foo {#15\n  +a: 1\n  #b: \"x\"\n  -c: []\n}"_s;
    // Numbering starts at the wrapper: the Data object is 1, its lists 2, list 0 is 3 and the stub
    // 4, so r:4 is the object being written. Meeting it again inside itself must give the short
    // form, not endless recursion.
    QTest::newRow("an object holding itself") << QByteArray(
        R"(a:2:{i:0;a:1:{i:0;O:39:"Symfony\Component\VarDumper\Cloner\Stub":5:{s:4:"type";i:4;s:5:"class";s:8:"stdClass";s:6:"handle";i:16;s:8:"refCount";i:1;s:8:"position";i:1;}}i:1;a:1:{s:5:"~+~me";r:4;}})")
                                              << u"stdClass {#16\n  +me: stdClass {#16 \u2026}\n}"_s;
    // Here r:7 is the stub under "ref": wrapper, lists, list 0, root array, its list number and
    // list 1 come before it. The stub is looked through to its value, and unlike an object within
    // itself the array is written out both times.
    QTest::newRow("one array through two references")
        << QByteArray(
               R"(a:3:{i:0;a:1:{i:0;a:1:{i:1;i:1;}}i:1;a:2:{s:3:"ref";O:39:"Symfony\Component\VarDumper\Cloner\Stub":3:{s:5:"value";a:1:{i:2;i:2;}s:6:"handle";i:1;s:8:"refCount";i:1;}s:4:"same";r:7;}i:2;a:1:{i:0;i:1;}})")
        << u"array:2 [\n  \"ref\" => array:1 [\n    0 => 1\n  ]\n  \"same\" => array:1 [\n    0 => 1\n  ]\n]"_s;
    // Class 1 marks the string as binary, which gives the b prefix and \x escapes for bytes that
    // are not printable. The '~' becomes a NUL and shows as \x00.
    QTest::newRow("a binary string")
        << QByteArray("a:1:{i:0;a:1:{i:0;O:39:\"Symfony\\Component\\VarDumper\\Cloner\\Stub\":3:{s:"
                      "4:\"type\";i:2;s:5:\"class\";i:1;s:5:\"value\";s:4:\"\xff~ok\";}}}")
        << uR"(b"\xFF\x00ok")"_s;
    // The 13 is what was cut off and follows the closing quote. The line break inside is written
    // as a backslash and an n, so the string stays on one line.
    QTest::newRow("a cut string with a line break") << QByteArray(
        "a:1:{i:0;a:1:{i:0;O:39:\"Symfony\\Component\\VarDumper\\Cloner\\Stub\":4:{s:4:\"type\";i:"
        "2;s:5:\"class\";i:2;s:5:\"value\";s:5:\"two\nl\";s:3:\"cut\";i:13;}}}")
                                                    << u"\"two\\nl\"\u202613"_s;
    // A whole float gains ".0" so that it cannot be read as an integer; the others keep their
    // text.
    QTest::newRow("floats")
        << QByteArray("a:2:{i:0;a:1:{i:0;a:1:{i:2;i:1;}}i:1;a:5:{i:0;d:1;i:1;d:0.1;i:2;d:-INF;i:3;"
                      "d:NAN;i:4;d:1.5E+300;}}")
        << u"array:5 [\n  0 => 1.0\n  1 => 0.1\n  2 => -INF\n  3 => NAN\n  4 => 1.5E+300\n]"_s;
    // Key 0 holds the number of entries cut, here 3. The header counts them with the one that is
    // left, so it says 4.
    QTest::newRow("an array whose items were cut")
        << QByteArray("a:2:{i:0;a:1:{i:0;a:2:{i:0;i:3;i:2;i:1;}}i:1;a:1:{i:0;s:1:\"a\";}}")
        << u"array:4 [\n  0 => \"a\"\n  \u20263\n]"_s;
}

void TstSymfonyDump::writesClonedValues()
{
    QFETCH(QByteArray, items);
    QFETCH(QString, shown);
    // The Data object is parsed on its own, without a frame around it; an outer array would shift
    // the reference numbers used in the rows by one.
    const std::optional<Tree> tree = Tree::parse(clonedValue(withNuls(items)));
    QVERIFY(tree);
    QCOMPARE(SymfonyDump::renderedValue(*tree, tree->root()), shown);
}

void TstSymfonyDump::aFrameOfAServedPage()
{
    QByteArray line = frame(pageItems, pageContext);
    // entryFromFrame takes the bare line, so the break that frame added goes first.
    line.chop(1);
    const std::optional<DumpEntry> entry = SymfonyDump::entryFromFrame(line);
    QVERIFY(entry);
    QCOMPARE(entry->content, pageDump);
    QCOMPARE(entry->file, u"/srv/lara/routes/web.php"_s);
    QCOMPARE(entry->line, 10);
    // The host the page was asked for, which the console matches against the sites.
    QCOMPARE(entry->siteName, u"lara.test"_s);
    QCOMPARE(entry->category, DumpCategory::dump);
}

void TstSymfonyDump::framesWhateverTheCuts()
{
    // Two frames, a command-line one without a request, and a line that is no frame between.
    const QByteArray cli
        = frame("a:1:{i:0;a:1:{i:0;s:5:\"hello\";}}",
                R"(a:1:{s:6:"source";a:2:{s:4:"file";s:8:"/cli.php";s:4:"line";i:3;}})");
    const QByteArray bytes = frame(pageItems, pageContext) + "not a frame\n" + cli;
    // Steps of 7 keep the run short, while the cuts still fall in both frames.
    for (qsizetype cut = 1; cut < bytes.size(); cut += 7) {
        SymfonyDump::FrameStream stream(1 << 20);
        // The last line break is always in the second part, so this call can yield the first entry
        // at most. Collecting from all three calls in order makes the result independent of the
        // cut.
        QList<DumpEntry> entries = stream.append(QByteArrayView(bytes).first(cut));
        entries += stream.append(QByteArrayView(bytes).sliced(cut));
        entries += stream.finish();
        // The line between the frames gives no entry and must not swallow the frame after it.
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).content, pageDump);
        QCOMPARE(entries.at(1).content, u"\"hello\""_s);
        QCOMPARE(entries.at(1).file, u"/cli.php"_s);
        QCOMPARE(entries.at(1).line, 3);
        // Without a request in the context there is no host to take the name from.
        QCOMPARE(entries.at(1).siteName, u"unknown"_s);
    }
    // The last frame without its line break arrives when the connection ends; CR LF is a break.
    SymfonyDump::FrameStream stream(1 << 20);
    QByteArray unended = cli;
    unended.chop(1);
    // The break at the end is the only '\n' in a frame, so the replacement touches nothing else.
    const QByteArray crlf = frame(pageItems, pageContext).replace("\n", "\r\n") + unended;
    QCOMPARE(stream.append(crlf).size(), 1);
    QCOMPARE(stream.finish().size(), 1);
}

void TstSymfonyDump::linesThatAreNoFrames_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain text") << QByteArray("hello");
    QTest::newRow("base64 of text") << QByteArray("aGVsbG8=");
    // The '*' is outside the base64 alphabet; such a line must be refused, not decoded around the
    // stray character.
    QTest::newRow("broken base64") << QByteArray("YTox*jp7fQ==");
    QTest::newRow("a serialized value that is no array") << QByteArray("i:1;").toBase64();
    // Element 0 is there but is an integer where the Data object should be.
    QTest::newRow("an array without a cloned value")
        << QByteArray("a:2:{i:0;i:1;i:1;a:0:{}}").toBase64();
    // The class and property are right, but without a list 0 there is no value to show.
    QTest::newRow("a cloned value without items")
        << withNuls(
               R"(a:1:{i:0;O:39:"Symfony\Component\VarDumper\Cloner\Data":1:{s:45:"~Symfony\Component\VarDumper\Cloner\Data~data";a:0:{}}})")
               .toBase64();
}

void TstSymfonyDump::linesThatAreNoFrames()
{
    QFETCH(QByteArray, line);
    QVERIFY(!SymfonyDump::entryFromFrame(line));
}

void TstSymfonyDump::anEndlessFrameIsTooLarge()
{
    // The limit is in bytes held without a line break: 40 are within 64, and the next 40 make 80.
    SymfonyDump::FrameStream stream(64);
    QVERIFY(stream.append(QByteArray(40, 'Q')).isEmpty());
    QVERIFY(!stream.tooLarge());
    QVERIFY(stream.append(QByteArray(40, 'Q')).isEmpty());
    QVERIFY(stream.tooLarge());
    // Being too large is final: even a complete, valid frame gives nothing afterwards.
    QVERIFY(stream.append(frame(pageItems, pageContext)).isEmpty());
}

// The tests need an application object but no display, so the main without a GUI is enough.
QTEST_GUILESS_MAIN(TstSymfonyDump)
#include "tst_symfonydump.moc"
