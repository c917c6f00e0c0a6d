// The XML dialect: the writer's exact layout, escaping, the reader's handling of any text, and files.
#include "Exceptions.h"
#include "XmlTestSupport.h"
#include "xXMLReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Tests for the XML dialect's writer, reader, escaping helpers, buffered string, charset table and
// file handling, each checked against exact bytes or a compact tree dump. In the expected dumps,
// elements are separated by blanks, braces hold attributes, ='...' holds the value, parentheses
// hold children and #'...' is a comment. kHeader is the pair of CRLF-ended lines that every save
// begins with, so expected output is written as kHeader plus the body. The anonymous-namespace
// helpers read and write whole files and read permission bits for the file tests.
const QByteArray kHeader = "<?xml version=\"1.0\"?>\r\n<!-- created by Bracklin XML package -->\r\n";

// Returns an empty array when the file cannot be opened, so a missing file compares equal to empty
// content rather than failing here.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // A fatal assertion inside a void helper returns only from the helper; the calling test keeps
    // running after a failed open.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Returns only the permission bits, masked with 0777, so file-type bits do not spoil comparisons
// with 0600 or 0640. It returns 0 when stat fails, which matches no expected mode.
unsigned FileMode(const QString& path)
{
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

} // namespace

TEST(XmlWriter, GoldenLayoutAndStableSecondSave)
{
    TxmlNode root;
    root.SetName("Root");
    TxmlNode* a = root.Add("a");
    a->SetValues("x", "1");
    a->Add("b")->SetValue("t &amp; u"); // as read from a file
    a->Add("c");
    // The root writes no tag of its own and its children start at a two-space indent. An element
    // with attributes opens with " >" and a childless one closes as " />". The '&' of the
    // reference already in b's value appears once in the expected bytes.
    const QByteArray expected = kHeader + "  <a x=\"1\" >\r\n"
                                          "    <b>t &amp; u</b>\r\n"
                                          "    <c />\r\n"
                                          "  </a>\r\n";
    const QByteArray first = SaveXml(root);
    EXPECT_EQ(first, expected);
    // A second save of the same tree must give the same bytes, so saving leaves the tree unchanged
    // apart from line numbers.
    EXPECT_EQ(SaveXml(root), first);
    // Saving assigns zero-based line numbers. The root is 0, the two header lines are 0 and 1, a
    // is 2, b is 3 and c (Nodes(1)) is 4.
    EXPECT_EQ(root.LineNumber(), 0);
    EXPECT_EQ(a->LineNumber(), 2);
    EXPECT_EQ(a->Nodes(1)->LineNumber(), 4);

    // Read back, the fixed comment line is not repeated and the text is the same.
    auto again = ParseXml(first);
    // The header's comment is read as a node in front of a. b's text comes back unescaped as 't &
    // u', and escaping it again gives the same bytes as the first save.
    EXPECT_EQ(DumpXml(*again), "#'created by Bracklin XML package' a{x=1}(b='t & u' c)");
    // The read tree saves to the first save's bytes, so the fixed comment line is not written a
    // second time.
    EXPECT_EQ(SaveXml(*again), first);
}

TEST(XmlWriter, LayoutRules)
{
    // Each case builds children under a fresh root. body holds only the lines after kHeader.
    struct Case {
        const char* what;
        void (*build)(TxmlNode&);
        QByteArray body; // the lines after the two header lines
    } cases[] = {
        {"nameless element with an attribute is written, an empty one is not",
         [](TxmlNode& r) {
             r.Add()->SetValues("x", "1");
             // A nameless element with no attributes and no value leaves no line at all.
             r.Add();
         },
         "  < x=\"1\" />\r\n"},
        {"children without attributes open with '>', with attributes ' >'",
         [](TxmlNode& r) {
             r.Add("p")->Add("q");
             TxmlNode* s = r.Add("s");
             s->SetValues("k", "v");
             s->Add("t");
         },
         "  <p>\r\n    <q />\r\n  </p>\r\n  <s k=\"v\" >\r\n    <t />\r\n  </s>\r\n"},
        {"text is escaped; apostrophes and tabs stay",
         [](TxmlNode& r) {
             r.Add("a");
             r.Nodes(0)->Value();
             r.Nodes(0)->SetValue("<\"it's\"> & \tx");
         },
         "  <a>&lt;&quot;it's&quot;&gt; &amp; \tx</a>\r\n"},
        {"comments: written unescaped; empty and the fixed line left out",
         [](TxmlNode& r) {
             // Of these three comments only the first is written. The empty one and the one equal
             // to the header's fixed text are left out.
             for (const char* text : {"a & b", "", "created by Bracklin XML package"}) {
                 TxmlNode* c = r.Add();
                 c->SetNodeType(xnComment);
                 c->SetValue(text);
             }
         },
         "  <!--a & b-->\r\n"},
        {"an element holding the fixed comment text is still written",
         [](TxmlNode& r) { r.Add("note")->SetValue("created by Bracklin XML package"); },
         "  <note>created by Bracklin XML package</note>\r\n"},
        {"an element whose children all leave no line is written without children",
         [](TxmlNode& r) {
             // The only child is a comment without text, which leaves no line, so a is written as
             // if it had no children.
             TxmlNode* c = r.Add("a")->Add();
             c->SetNodeType(xnComment);
         },
         "  <a />\r\n"},
        {"a NUL inside text is kept as a reference",
         [](TxmlNode& r) {
             TxmlNode* a = r.Add("a");
             a->Value();
             a->SetValue(Bytes("x\0y"));
         },
         "  <a>x&#0;y</a>\r\n"},
        {"text beside children opens the element's line",
         [](TxmlNode& r) {
             TxmlNode* a = r.Add("a");
             a->SetValue("t");
             // The text follows the open tag on a's own line, the child comes next, and the
             // element closes on its own line.
             a->Add("b");
         },
         "  <a>t\r\n    <b />\r\n  </a>\r\n"},
    };
    // Each case is read back and saved again, and that second save must equal the first. This
    // proves that every layout rule reads back to the same bytes.
    for (const Case& c : cases) {
        TxmlNode root;
        c.build(root);
        const QByteArray first = SaveXml(root);
        EXPECT_EQ(first, kHeader + c.body) << c.what;
        auto back = ParseXml(first);
        EXPECT_EQ(SaveXml(*back), first) << c.what;
    }
}

TEST(XmlWriter, TextBesideChildrenSurvivesARoundTrip)
{
    TxmlNode root;
    TxmlNode* a = root.Add("a");
    a->SetValue("kept");
    a->Add("b")->SetValue("inner");
    auto back = ParseXml(SaveXml(root));
    // The value written before the children is kept on reading, even though the reader's rule lets
    // later non-blank text replace earlier text.
    EXPECT_EQ(DumpXml(*back), "#'created by Bracklin XML package' a='kept'(b='inner')");
}

TEST(XmlWriter, RefusesNamesThatWouldNotReadBack)
{
    // Element names holding a blank, '?', '/', '>', NUL or tab, or starting with '!', are refused.
    // A name like these would be read back differently or not at all.
    const QByteArray badElements[] = {"a b",  "x?y", "?",   "!x",          "!",
                                      "!--c", "a/b", "a>b", Bytes("a\0b"), "a\tb"};
    for (const QByteArray& name : badElements) {
        TxmlNode root;
        root.Add(name);
        // Each name gets a fresh buffer, and the save must throw Exception, not write a broken
        // tag.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        EXPECT_THROW(root.SaveToStream(buffer), Exception) << name.constData();
    }
    // Attribute names are refused for a blank, '=', '/', '>' or CR. An element name may hold '=',
    // as the next block shows.
    const QByteArray badAttributes[] = {"a b", "a=b", "a/b", "a>b", "a\rb"};
    for (const QByteArray& name : badAttributes) {
        TxmlNode root;
        root.Add("e")->SetValues(name, "1");
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        EXPECT_THROW(root.SaveToStream(buffer), Exception) << name.constData();
    }
    // Unusual names that do read back are written.
    TxmlNode root;
    // These names hold a quote, '<' or '=', or start "!-", and each reads back unchanged. The
    // quoted attribute name is also kept.
    for (const char* name : {"!-x", "a\"b", "a<b", "a=b", "x-y.z:w"})
        root.Add(name)->SetValues("\"q\"", "1");
    auto back = ParseXml(SaveXml(root));
    EXPECT_EQ(DumpXml(*back), "#'created by Bracklin XML package' !-x{\"q\"=1} a\"b{\"q\"=1} a<b{\"q\"=1} "
                              "a=b{\"q\"=1} x-y.z:w{\"q\"=1}");
}

TEST(XmlWriter, RefusesADeclaredEncoding)
{
    TxmlNode root;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // Any encoding argument is refused. The buffer stays empty, so the throw comes before even the
    // header is written.
    EXPECT_THROW(root.SaveToStream(buffer, "windows-1251"), Exception);
    EXPECT_TRUE(buffer.data().isEmpty());
}

TEST(XmlWriter, AttributeValuesKeepTheirExactForm)
{
    struct Case {
        QString value;
        QByteArray written;
    } cases[] = {
        // Values that always came back are written exactly as plain escaping writes them.
        {"plain", "plain"},
        {"a \"q\" & <t>", "a &quot;q&quot; &amp; &lt;t&gt;"},
        {"it's\tin side", "it's\tin side"},
        {QString::fromUtf8("\xc3\xbcnicode \xe2\x82\xac"), "\xc3\xbcnicode \xe2\x82\xac"},
        {"&#1025;", "&amp;#1025;"},
        // The rest is written as references so it reads back unchanged.
        {AnsiToWide(Bytes("\x8e\x00")), "&#142;&#0;"},
        {AnsiToWide(Bytes("\x89\x20")), "&#137;&#32;"},
        {AnsiToWide(Bytes("\x8e\x0a\x79")), "&#142;&#10;y"},
        {" lead", "&#32;lead"},
        {"trail\t\x01", "trail&#9;&#1;"},
        {"a\r\nb", "a&#13;&#10;b"},
        {AnsiToWide(Bytes("x\0y")), "x&#0;y"},
        {"\x01mid\x02", "&#1;mid&#2;"},
        {"   ", "&#32;&#32;&#32;"},
    };
    // Each value is written, compared byte for byte, then read back. The read value must equal the
    // original both as wide text and after WideToAnsi.
    for (const Case& c : cases) {
        TxmlNode root;
        root.Add("e")->SetValues("v", c.value);
        const QByteArray text = SaveXml(root);
        EXPECT_EQ(text, kHeader + "  <e v=\"" + c.written + "\" />\r\n") << c.written.constData();
        // AttrText gives exactly the attribute text that the file holds, with the same references.
        EXPECT_EQ(root.Nodes(0)->AttrText(), "v=\"" + c.written + "\"");
        auto back = ParseXml(text);
        // Nodes(1) is the element, because Nodes(0) is the comment read from the header.
        EXPECT_EQ(back->Nodes(1)->GetValues("v"), c.value) << c.written.constData();
        EXPECT_EQ(WideToAnsi(back->Nodes(1)->GetValues("v")), WideToAnsi(c.value));
    }
}

TEST(XmlReader, ReadsAnyTextByTheRules)
{
    // An empty tree means the root got no children. The root is named "Root" whatever the input
    // holds.
    struct Case {
        QByteArray text;
        QByteArray tree;
    } cases[] = {
        {"", ""},
        {"<?xml version=\"1.0\"?>\r\n", ""},
        {"<?xml version=\"1.0\"?><a/>", "a"},
        {"<a b=1 c=\"x y\" d>", "a{b=1,c=x y}"},
        {"<a b='xy' c='x y'/>", "a{b='xy',c='x}"},
        {"<a b=\"x\r\ny\"/>", "a{b=x  y}"},
        {"<a b= >", "a{b=}"},
        {"<a b = \"1\" c=2/>", "a{b=1,c=2}"},
        {"<a x=1 x=2/>", "a{x=1,x=2}"},
        {"<a u=x/y v=\"<=/>\"/>", "a{u=x/y,v=<=/>}"},
        {"<a b=\"1\"c=\"2\"/>", "a{b=1,c=2}"},
        {"<a\tb=\"1\"\r\n/>", "a{b=1}"},
        {"<a b=\" y \" c=\"&#32;x\" d=\"&quot;&amp;&#x41;\"/>", "a{b=y,c= x,d=\"&A}"},
        {"<a><b></a><c/>", "a(b) c"},
        {"<a><b></x><c/>", "a(b) c"},
        {"</a><a/>", "a"},
        {"<A><a>x</A></a>", "A(a='x')"},
        {"<a>x<b/>y</a>", "a='y'(b)"},
        {"<a>x<b/>\r\n  </a>", "a='x'(b)"},
        {"<a>1/2</a>", "a='1/2'"},
        {"<a>x/</a><b/>", "a='x/' b"},
        {"<a>&amp;lt;</a>", "a='&lt;'"},
        {"<a>&#65;&#x42;&#$43;&#1025;&#-1;</a>", "a='ABC&#1025;&#-1;'"},
        {"<a>R&D &apos; &AMP;</a>", "a='RD apos; AMP;'"},
        {"<a>&#68</a>", "a='D'"},
        {"<a>&#32;x&nbsp;</a>", "a='x'"},
        {"<a> <b/> </a>", "a(b)"},
        {"<a>\t</a>", "a"},
        {"<a>x", "a='x'"},
        {"<!----><a/>", "#'' a"},
        {"<!-- a---><b/>", "#'a-' b"},
        {"<a><!-- x &amp; y --></a>", "a(#'x &amp; y')"},
        {"<!-- open", "#'open'"},
        {"<!DOCTYPE a><a/>", "a"},
        {"<?xml version=\"1.0\" encoding=\"x\"?><?pi a=1?><a/>", "a"},
        {"< x=1/>", "<>{x=1}"},
        {"<", "<>"},
        {"<a><!x><b/></a>", "a(b)"},
        {"<!-y/>", "!-y"},
        {"<a?b x=1><c/>", "c"},
    };
    // Reading never fails here. Case by case, single-quoted values are read word by word, so c='x
    // y' keeps "'x" and loses "y'". CR and LF in a value each become a blank. Duplicate attributes
    // are kept. A mismatched end tag closes the open element. Tags with '?' are dropped. Later
    // non-blank text replaces earlier text. Numeric references accept decimal, x or $ forms.
    // Unknown entities lose only their '&'.
    for (const Case& c : cases) {
        auto root = ParseXml(c.text);
        EXPECT_EQ(root->Name(), "Root");
        EXPECT_EQ(DumpXml(*root), c.tree) << c.text.constData();
    }
}

// The reader tells a file that was cut short or damaged from one that is whole, however unusual, and reads
// both exactly as before.
TEST(XmlReader, ReportsInputThatWasCutShortOrDamaged)
{
    // An empty damage string means the input counts as whole, however unusual. Otherwise the
    // string is the reader's first complaint.
    struct Case {
        QByteArray text;
        QString damage;
    } cases[] = {
        // whole, however unusual
        {"\xEF\xBB\xBF<a/>", ""},
        {"\xEF\xBB\xBF \r\n<a/>\r\n", ""},
        {"<!----><!DOCTYPE a><a b='x y'/>", ""},
        {"<a v=\"\x8e\x0a\">x/</a>", ""},
        {"<?xml version=\"1.0\"?>\r\n<!-- c -->\r\n<A>\r\n  <b/>\r\n</a>\r\n<!-- d -->\r\n<?pi x?>\r\n", ""},
        {"<a>1 > 0<![CDATA[ x ]]></a>", ""},
        {"<a b='p b=q' c=\"'\"/>", ""}, // one "b" to XML; read word by word
        {"<a B=\"1\" b=\"2\"/>", ""},   // names differ as written
        {"<a><b></b><b/>text</a>", ""},
        {"<a/>\r\n<!-- x -->\r\n<b/>", ""}, // several top-level elements, as the scheme file has
        {"<?xml version=\"1.0\"?><!DOCTYPE a SYSTEM \"a.dtd\"><?pi x y?><a/>",
         ""}, // names without values there
        // damaged
        {"", "it holds no element"},
        {"<?xml version=\"1.0\"?>\r\n<!-- c -->\r\n", "it holds no element"},
        {"just a line of text\n", "it holds text outside the top-level element"},
        {"<a/>\r\ntail", "it holds text outside the top-level element"},
        {"<a><b></a>", "the end tag \"a\" does not match the open element \"b\""},
        {"<a></b></a>", "the end tag \"b\" closes no open element"},
        {"</x>text", "the end tag \"x\" closes no open element"},
        {"<a/>/>", "it holds a \"/>\" outside a tag"},
        {"<a><b>-b x=\"1\" /></a>", "it holds a \"/>\" outside a tag"},
        {"<a b=\"1\" c=\"2\" b=\"3\"/>", "the element \"a\" has the attribute \"b\" twice"},
        {"<a b=1 c=\"x y\" d></a>", "the element \"a\" has a name without a value: d"},
        {"<s><server class\"MSSQL\" server=\"a\"/></s>",
         "the element \"server\" has a name without a value: class\"MSSQL\""},
        {"<s><server class \"MSSQL\" x/></s>", "the element \"server\" has a name without a value: class"},
        {"<a p=1 q=1 r=1 s=1 t=1 u=1 v=1 w=1 x=1 y=1 q=2 z=1/>",
         "the element \"a\" has the attribute \"q\" twice"},
        {"<a p=\"1\" q=\"1\" r=\"1\" s=\"1\" t=\"1\" u=\"1\" v=\"1\" w=\"1\" x=\"1\" y=\"1\" Q=\"2\" "
         "z=\"1\"/>",
         ""},
        {"<a><b x=\"1\" /\\\r\n<b y=\"2\"/></a>", "the tag \"b\" is not closed before the next \"<\""},
        {"<a><b x=1<c/></a>", "the tag \"b\" is not closed before the next \"<\""},
        {"<a><!erver x=\"1\"/></a>", "it holds a \"<!\" that starts no comment or declaration"},
        {"<a><?erver x=\"1\"/></a>", "it holds a \"<?\" that does not end with \"?>\""},
        {"<a b=\"x", "it ends inside a quoted value"},
        {"<a b=\"x\"", "it ends inside a tag"},
        {"<a/", "it ends inside a tag"},
        {"<a/><", "it ends inside a tag"},
        {"<a></a", "it ends inside a tag"},
        {"<?xml version=\"1.0\"", "it ends inside a tag"},
        {"<a/><!-- x --", "it ends inside a comment"},
        {"<servers>\r\n  <server a=\"1\" />\r\n", "it ends before the element \"servers\" is closed"},
        {"<s><t><u>", "it ends before the element \"s\" is closed"},
        {Bytes("<a>\0</a>"), "it holds NUL bytes"},
        {Bytes("\xFF\xFE<\0a\0/\0>\0"), "it is stored as UTF-16 text"},
        {Bytes("\xFE\xFF\0<\0a\0/\0>"), "it is stored as UTF-16 text"},
    };
    for (const Case& c : cases) {
        QString damage = QStringLiteral("unset");
        // damage starts as "unset", so a whole file must overwrite it with an empty string, not
        // leave it untouched.
        ParseXml(c.text, nullptr, &damage);
        EXPECT_EQ(damage, c.damage) << c.text.toStdString();
    }

    // A written file cut at every length: whole exactly where the cut follows the end of the list.
    TxmlNode root;
    TxmlNode* servers = root.Add("servers");
    for (int i = 0; i < 3; ++i) {
        TxmlNode* server = servers->Add("server");
        server->SetValues("server", QStringLiteral("host %1").arg(i));
        server->SetValues("password", AnsiToWide("\x8e\x0a\x79 \""));
    }
    servers->Add("note")->SetValue("a &amp; b");
    const QByteArray text = SaveXml(root);
    // Every prefix of a saved file is read, from empty to complete. Only prefixes ending, after
    // trimming, with "</servers>" count as whole. Dropping the final CRLF still leaves it whole,
    // but one more byte cuts the '>' and must be reported.
    for (qsizetype n = 0; n <= text.size(); ++n) {
        const QByteArray cut = text.left(n).trimmed();
        const bool whole = cut.endsWith("</servers>");
        QString damage;
        // The untrimmed prefix is read, so trailing blanks or a lone CR after the close must not
        // count as damage.
        ParseXml(text.left(n), nullptr, &damage);
        EXPECT_EQ(damage.isEmpty(), whole) << n << ": " << damage.toStdString();
    }
}

// A start tag that XML does not allow is one a damaged byte gave another reading (a lost quotation mark, a
// blank or "=" out of place): the reader says so, naming the element and the attribute, and reads the tag by
// its own rules as before. A tag that is XML says nothing, whatever its names, marks and layout.
TEST(XmlReader, StartTagsThatAreNotXmlAreReportedAndReadAsBefore)
{
    // tag is wrapped in a servers list before reading. damage is the expected report, empty for
    // valid XML, and read is the element as the dump shows it.
    struct Case {
        QByteArray tag; // a "server" element in a list
        QString damage;
        QByteArray read; // the element as read
    } cases[] = {
        {R"(<server login=sa" password="x"/>)",
         R"(the element "server" has the attribute "login" with a value not in quotation marks)",
         R"(server{login=sa",password=x})"},
        {R"(<server login=sa password="x"/>)",
         R"(the element "server" has the attribute "login" with a value not in quotation marks)",
         "server{login=sa,password=x}"},
        {R"(<server login=="sa" password="x"/>)",
         R"(the element "server" has the attribute "login" with a value not in quotation marks)",
         R"(server{login=="sa",password=x})"},
        {R"(<server login="sa"password="x"/>)",
         R"(the element "server" has no blank between the attributes "login" and "password")",
         "server{login=sa,password=x}"},
        {R"(<server login='sa password='x'/>)",
         R"(the element "server" has no blank between the attributes "login" and "x")",
         "server{login='sa,password='x'}"},
        {R"(<server login="sa"#password="x"/>)",
         R"(the element "server" has "#" out of place after the value of the attribute "login")",
         "server{login=sa,#password=x}"},
        {R"(<server login="sa" / password="x"/>)",
         R"(the element "server" has "/" out of place after the value of the attribute "login")",
         "server{login=sa,password=x}"},
        {Bytes("<server login=\"sa\"\x0bpassword=\"x\"/>"),
         R"(the element "server" has the character U+000B out of place after the value of the attribute "login")",
         "server{login=sa,\x0bpassword=x}"},
        {R"(<server log"n="sa" password="x"/>)",
         R"(the element "server" has a quotation mark out of place after the attribute name "log")",
         R"(server{log"n=sa,password=x})"},
        {"<server log\xe9n=\"sa\" password=\"x\"/>",
         R"(the element "server" has the byte 0xE9 out of place after the attribute name "log")",
         "server{log\xe9n=sa,password=x}"},
        {R"(<server login='sa' winauth/>)",
         R"(the element "server" has "/" out of place after the attribute name "winauth")",
         "server{login='sa'}"},
        {R"(<server login="sa" password="a&b"/>)",
         R"(the element "server" has an "&" that starts no reference in the value of the attribute "password")",
         "server{login=sa,password=ab}"},
        {R"(<server login="sa" password="&#x;"/>)",
         R"(the element "server" has an "&" that starts no reference in the value of the attribute "password")",
         Bytes("server{login=sa,password=\0}")},
        {R"(<server login="sa" password="&xmp;"/>)",
         R"(the element "server" has the unknown entity "&xmp;" in the value of the attribute "password")",
         "server{login=sa,password=xmp;}"},
        {R"(<server login='a' login='b'/>)", R"(the element "server" has the attribute "login" twice)",
         "server{login='a',login='b'}"},
        // XML: nothing to report
        {"<server\r\n  login = 'sa'\r\n\tpassword=\"&amp;&lt;&gt;&quot;&#65;&#x42;&#0;\" x:y.z-1=\"a>b\" "
         "\xc3\xa9\xc2\xb7=\"'\" q='\"' e=\"\"\r\n/>",
         "", Bytes("server{login='sa',password=&<>\"AB\0,x:y.z-1=a>b,\xc3\xa9\xc2\xb7=',q='\"',e=}")},
        {"<server login=\"sa\" password=\"a\x01\x8e b\"></server>", "",
         "server{login=sa,password=a\x01\x8e b}"},
        {"<server   >text</server>", "", "server='text'"},
        {R"(<server login='it&apos;s'/>)", "", "server{login='itapos;s'}"},
    };
    for (const Case& c : cases) {
        QString damage = QStringLiteral("unset");
        // Wrapping each tag in a whole servers element leaves the tag as the only possible source
        // of damage.
        const auto root = ParseXml("<servers>" + c.tag + "</servers>", nullptr, &damage);
        EXPECT_EQ(damage.toStdString(), c.damage.toStdString()) << c.tag.constData();
        EXPECT_EQ(DumpXml(*root).toStdString(), ("servers(" + c.read + ")").toStdString())
            << c.tag.constData();
    }
}

// An attribute name without "=" and a value is not kept, as the dialect reads it, but the reader says which
// element lost it, so that a reader of the tree can tell the element's attributes are not all there.
TEST(XmlReader, NamesWithoutValueAreToldByElement)
{
    // The first item has a name glued to a quoted value, and the third has two bare names. Both
    // forms are names without values.
    const QByteArray text = "<list>\r\n  <item class\"x\" name=\"a\" />\r\n  <item name=\"b\" />\r\n"
                            "  <item name=\"c\" flag other />\r\n  <item v='1 2' />\r\n</list>\r\n";
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    TxmlParser parser;
    parser.LoadFromStream(buffer);
    const TxmlNode* list = parser.Root()->FindNode("list");
    ASSERT_NE(list, nullptr);
    // The bare names are gone from the tree. The last item keeps only "'1" of its single-quoted
    // value, by the word-by-word rule.
    EXPECT_EQ(DumpXml(*list), "item{name=a} item{name=b} item{name=c} item{v='1}");
    // DroppedNames holds one entry per lost name, in document order, each pointing at its element.
    // Damage reports only the first one.
    ASSERT_EQ(parser.DroppedNames().size(), 2u);
    EXPECT_EQ(parser.DroppedNames()[0].Element, list->Nodes(0));
    EXPECT_EQ(parser.DroppedNames()[0].Name, "class\"x\"");
    EXPECT_EQ(parser.DroppedNames()[1].Element, list->Nodes(2));
    EXPECT_EQ(parser.DroppedNames()[1].Name, "flag");
    EXPECT_EQ(parser.Damage(), QStringLiteral("the element \"item\" has a name without a value: class\"x\""));

    // The next read starts afresh.
    QBuffer whole;
    whole.setData("<list><item name=\"a\" /></list>");
    whole.open(QIODevice::ReadOnly);
    // Loading again with the same parser clears both the dropped names and the damage before
    // reading.
    parser.LoadFromStream(whole);
    EXPECT_TRUE(parser.DroppedNames().empty());
    EXPECT_EQ(parser.Damage(), QString());
}

TEST(XmlReader, ValidMarksElementsWhoseEndWasSeen)
{
    // The input ends with d and e still open, so neither of their end tags is ever seen.
    auto root = ParseXml("<a><b/><!--c--></a><d><e>");
    TxmlNode* a = root->Nodes(0);
    // The root, the closed a, the self-closing b and the comment are all valid. d and e are not,
    // because input ended inside them.
    EXPECT_TRUE(root->Valid());
    EXPECT_TRUE(a->Valid());
    EXPECT_TRUE(a->Nodes(0)->Valid());
    EXPECT_TRUE(a->Nodes(1)->Valid());
    EXPECT_FALSE(root->Nodes(1)->Valid());
    EXPECT_FALSE(root->Nodes(1)->Nodes(0)->Valid());
    // Parsed nodes carry -1 as their line number. The zero-based numbers appear only after a save.
    EXPECT_EQ(a->LineNumber(), -1);
}

TEST(XmlReader, EncodingComesFromTheDeclarationOnly)
{
    struct Case {
        QByteArray text;
        AnsiString encoding;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><a/>", "windows-1251"},
        {"<?XML ENCODING=\"utf-8\"?>", "utf-8"},
        {"<a encoding=\"x\"/>", ""},
        {"<?style encoding=\"x\"?><a/>", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        AnsiString encoding = "unset";
        ParseXml(c.text, &encoding);
        EXPECT_EQ(encoding, c.encoding) << c.text.constData();
    }
}

TEST(XmlEscaping, EscapeUnescapeAndBlank)
{
    // Quotes, '&', '<' and '>' become entities and NUL becomes &#0;. Apostrophes and tabs are left
    // as they are.
    EXPECT_EQ(XmlEscape(Bytes("a\"&<>'\t\0z")), "a&quot;&amp;&lt;&gt;'\t&#0;z");
    struct Case {
        QByteArray in, out;
    } cases[] = {
        {"&amp;&lt;&gt;&quot;&nbsp;", "&<>\" "},
        {"&amp;lt;", "&lt;"},
        {"&#65;&#x41;&#0x41;&#$41;", "AAAA"},
        {"&#255;", "\xff"},
        {"&#256;", "&#256;"},
        {"&#12ab;", "\x0c"},
        {"&#;", Bytes("\0")},
        {"&#65 tail", "A"},
        {"&#999 tail", "&#999 tail"},
        {"R&D", "RD"},
        {"x&", "x"},
        {"&Amp;", "Amp;"},
        {"&apos;", "apos;"},
        {"no refs", "no refs"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XmlUnescape(c.in), c.out) << c.in.constData();
    // Only spaces count as blank; a tab, CR or LF makes the text not blank.
    EXPECT_TRUE(IsBlankText(""));
    EXPECT_TRUE(IsBlankText("   "));
    EXPECT_FALSE(IsBlankText(" \t "));
    EXPECT_FALSE(IsBlankText("\r\n"));
}

TEST(XmlBufferedString, AppendsAndCompares)
{
    // The buffer size given is only a starting size. Fourteen bytes are appended to a 4-byte
    // buffer and all are kept.
    xXMLImpl::TBufferedString s(4);
    EXPECT_EQ(s.Buffer(), 4);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_TRUE(s.IsString(""));
    s.WriteChar('<');
    EXPECT_TRUE(s.IsChar('<'));
    s.WriteString("abcdefghij");
    s.WriteString("");
    s.Write("xyz", 3);
    EXPECT_EQ(s.Data(), "<abcdefghijxyz");
    EXPECT_FALSE(s.IsChar('<'));
    xXMLImpl::TBufferedString t;
    // A default-constructed string has a 16384-byte buffer.
    EXPECT_EQ(t.Buffer(), 16384);
    t.WriteString("0");
    t.CopyBuf(s);
    // Copying a string onto itself appends its current contents, doubling t from 15 to 30 bytes.
    t.CopyBuf(t);
    EXPECT_EQ(t.Data(), "0<abcdefghijxyz0<abcdefghijxyz");
    // Clear returns the string itself, so the empty check can be chained.
    EXPECT_TRUE(s.Clear().IsEmpty());
    EXPECT_EQ(s.Data(), "");
}

TEST(XmlCharsets, TableAndConversion)
{
    // The table has 14 rows, and its first and last encodings are fixed. Charset numbers map to
    // code pages, and a number without a row maps to 0.
    EXPECT_EQ(EncodingCharsets.size(), 14u);
    EXPECT_STREQ(EncodingCharsets.front().Encoding, "windows-1251");
    EXPECT_STREQ(EncodingCharsets.back().Encoding, "windows-950");
    EXPECT_EQ(CharsetToCodePage(204), 1251);
    EXPECT_EQ(CharsetToCodePage(0), 1252);
    EXPECT_EQ(CharsetToCodePage(130), 1361);
    EXPECT_EQ(CharsetToCodePage(1), 0);
    EXPECT_EQ(AnsiToWideByCharset("\xc0\xff", 204), QString::fromUtf8("\xd0\x90\xd1\x8f"));
    EXPECT_EQ(AnsiToWideByCharset("\x80", 0), QString::fromUtf8("\xe2\x82\xac"));
    EXPECT_EQ(AnsiToWideByCharset("a\x82\xa0", 128), QString::fromUtf8("a\xe3\x81\x82"));
    // A lead byte with no second byte converts to the replacement character rather than being
    // dropped.
    EXPECT_EQ(AnsiToWideByCharset("a\x82", 128), QString::fromUtf8("a\xef\xbf\xbd"));
    // The program's own code page for charsets without a row: lossless UTF-8.
    EXPECT_EQ(AnsiToWideByCharset("\xc3\xa9\x8e", 1), AnsiToWide("\xc3\xa9\x8e"));
}

TEST(XmlFiles, SaveLoadAndMissingFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.xml");
    TxmlNode root;
    root.Add("servers")->Add("server")->SetValues("name", QString::fromUtf8("h\xc3\xb6st"));
    root.SaveToFile(path);
    // The file holds exactly the bytes that a save to memory produces.
    EXPECT_EQ(ReadAll(path), SaveXml(root));

    auto loaded = LoadXMLFile(path);
    EXPECT_EQ(loaded->Name(), "Root");
    // Paths use backslashes between names. GetNodeAttr finds the element whose attribute has the
    // given value, which here is the same node as the plain path lookup.
    EXPECT_EQ(loaded->GetNodeAttr("servers\\server", "name", "h\xc3\xb6st"),
              loaded->GetNode("servers\\server"));
    EXPECT_EQ(loaded->GetNode("servers\\server")->Path(), "Root\\servers\\server");

    // A missing file gives an empty Root node, not a null pointer.
    auto missing = LoadXMLFile(dir.filePath("none.xml"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->Name(), "Root");
    EXPECT_EQ(missing->Count(), 0);

    // Loading into a node keeps its name and attributes, replaces its children; top-level text becomes
    // its value. A missing file changes nothing.
    WriteAll(dir.filePath("top.xml"), "first<x/>second<y/>");
    TxmlNode target;
    target.SetName("keep");
    target.SetValues("k", "v");
    target.Add("old");
    // Loading a missing file into a node leaves its name, attributes and children unchanged.
    target.LoadFromFile(dir.filePath("none.xml"));
    EXPECT_EQ(DumpXml(target), "old");
    // The old child is replaced by x and y. The name and attributes stay, and the later top-level
    // text "second" becomes the value.
    target.LoadFromFile(dir.filePath("top.xml"));
    EXPECT_EQ(target.Name(), "keep");
    EXPECT_EQ(target.GetValues("k"), "v");
    EXPECT_EQ(DumpXml(target), "x y");
    EXPECT_EQ(target.Value(), "second");
    EXPECT_EQ(target.FindNode("x")->Parent(), &target);

    // A parser given no root makes one and hands it over; a second load makes a fresh one.
    TxmlParser parser;
    // With no root given, the parser makes its own. ReleaseRoot hands ownership over and leaves
    // Root null.
    parser.LoadFromFile(path);
    std::unique_ptr<TxmlNode> taken = parser.ReleaseRoot();
    // The two children are the header comment and servers.
    EXPECT_EQ(taken->Count(), 2);
    EXPECT_EQ(parser.Root(), nullptr);
    // A second load makes a fresh root, and the released tree keeps its own two children.
    parser.LoadFromFile(dir.filePath("top.xml"));
    ASSERT_NE(parser.Root(), nullptr);
    EXPECT_EQ(parser.Root()->Count(), 2);
    EXPECT_EQ(taken->Count(), 2);
}

TEST(XmlFiles, AddFileMergesTheDocument)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("more.xml");
    WriteAll(path, "<m><i name=\"a\">new</i><i name=\"c\"/></m><extra/>");
    auto target = ParseXml("<m><i name=\"a\">old</i><i name=\"b\"/></m>");
    // Children are merged by the "name" attribute. The existing i named a keeps its value 'old',
    // the new i named c is appended, and the extra top-level element is added.
    target->AddFile(path, "name");
    EXPECT_EQ(DumpXml(*target), "m(i{name=a}='old' i{name=b} i{name=c}) extra");
}

TEST(XmlFiles, NewFilesArePrivateAndExistingModesKept)
{
    QTemporaryDir dir;
    TxmlNode root;
    root.Add("a");
    const QString fresh = dir.filePath("fresh.xml");
    root.SaveToFile(fresh);
    // A file that did not exist is created with owner-only read and write permissions.
    EXPECT_EQ(FileMode(fresh), 0600u);

    const QString shared = dir.filePath("shared.xml");
    WriteAll(shared, "old");
    ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 0640), 0);
    // Overwriting an existing file keeps its mode, 0640 here, while its content is replaced.
    root.SaveToFile(shared);
    EXPECT_EQ(FileMode(shared), 0640u);
    EXPECT_EQ(ReadAll(shared), SaveXml(root));
}

TEST(XmlFiles, FailedSavesRaiseAndLeaveTheOldFileWhole)
{
    QTemporaryDir dir;
    // A regular file used as the parent folder: the file cannot be created.
    WriteAll(dir.filePath("plain"), "x");
    TxmlNode root;
    root.Add("a");
    // A regular file named as a folder makes creating the file fail, and the save must throw.
    EXPECT_THROW(root.SaveToFile(dir.filePath("plain/doc.xml")), Exception);

    // A save that fails after much has been written leaves the old file as it was and nothing else.
    const QString path = dir.filePath("doc.xml");
    WriteAll(path, "OLD CONTENT");
    TxmlNode big;
    // About 3000 items of 60-byte values come before the refused name, so much is written before
    // the failure is found.
    for (int i = 0; i < 3000; ++i)
        big.Add("item")->SetValues("text", QString(60, u'x'));
    big.Add("bad name");
    EXPECT_THROW(big.SaveToFile(path), Exception);
    EXPECT_EQ(ReadAll(path), "OLD CONTENT");
    // Only the two files made by the test remain, hidden ones included, so a failed save leaves
    // nothing behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"doc.xml", "plain"}));
}

// A device that refuses more data (a full disk; here the file size limit, which fails the same way) is
// reported with the system's reason, and the old file stays.
TEST(XmlFiles, AWriteTheSystemRefusesIsReportedWithItsReason)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.xml");
    WriteAll(path, "OLD CONTENT");
    TxmlNode big;
    for (int i = 0; i < 3000; ++i)
        big.Add("item")->SetValues("text", QString(60, u'x'));

    // The signal is ignored so that a write past the size limit fails with EFBIG instead of ending
    // the process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // At 50000 bytes the limit is well below the roughly 3000 lines of over 60 bytes each that
    // this save needs, so the write is refused partway.
    small.rlim_cur = 50000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString message;
    try {
        big.SaveToFile(path);
    } catch (const Exception& e) {
        message = e.Message();
    }
    // The old limit is restored before the checks, so ReadAll and later tests run without it.
    setrlimit(RLIMIT_FSIZE, &old);
    // The message must carry the system's text for EFBIG and the file's path in native form, not a
    // generic unknown error.
    EXPECT_TRUE(message.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << message.toStdString();
    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(path))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("Unknown error"))) << message.toStdString();
    EXPECT_EQ(ReadAll(path), "OLD CONTENT");
}
