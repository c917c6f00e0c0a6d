// The writer: one fixed layout for every file, and atomic saving.
#include "xXML.h"

#include "Exceptions.h"
#include "xXMLText.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

using namespace xXMLImpl;

namespace {

// The text of the comment line every file begins with; a comment of that text read back is not written
// again.
const char kFixedComment[] = "created by Bracklin XML package";

// An element name that the reader takes back as the same name of a start tag: no delimiter, no "?"
// (which turns the name into a processing instruction), and no "!" start except "!-" that does not
// open a comment.
bool ElementNameReadsBack(const AnsiString& name)
{
    for (const char c : name)
        if (IsDelimiter(c) || c == '?')
            return false;
    if (name.startsWith('!'))
        return name.size() >= 2 && name.at(1) == '-' && !name.startsWith("!--");
    return true;
}

bool AttributeNameReadsBack(const AnsiString& name)
{
    return std::none_of(name.begin(), name.end(), [](char c) { return IsDelimiter(c) || c == '='; });
}

// A write the device refused, with the device's reason; a file's save names the file in its message.
class EStreamWriteError : public Exception {
public:
    explicit EStreamWriteError(const QString& Reason)
        : Exception(QStringLiteral("Stream write error: %1").arg(Reason)), FReason(Reason)
    {
    }
    const QString& Reason() const { return FReason; }

private:
    QString FReason;
};

// Writes all of Data. A device may take only part of a block (a disk that fills up does): the rest is
// offered again, and the write that then fails carries the system's reason.
void WriteFully(QIODevice& Stream, const AnsiString& Data)
{
    qsizetype done = 0;
    while (done < Data.size()) {
        const qint64 written = Stream.write(Data.constData() + done, Data.size() - done);
        if (written <= 0)
            throw EStreamWriteError(Stream.errorString());
        done += qsizetype(written);
    }
}

int CountLineBreaks(const AnsiString& s)
{
    int breaks = 0;
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (s.at(i) == '\n')
            ++breaks;
        else if (s.at(i) == '\r' && (i + 1 >= n || s.at(i + 1) != '\n'))
            ++breaks;
    }
    return breaks;
}

} // namespace

void TxmlNode::WriteDocument(QIODevice& Stream)
{
    // First pass, children before parents: which nodes leave no line. A comment equal to the fixed line
    // of every file or empty; an element without name, attributes, value and written children. An
    // element whose children all leave no line is written as one without children, so the text reads
    // back to a tree that is written the same way again.
    {
        struct Frame {
            const TxmlNode* node;
            size_t next;
        };
        std::vector<Frame> pending{{this, 0}};
        while (!pending.empty()) {
            Frame& f = pending.back();
            if (f.next < f.node->FNodes.size()) {
                const TxmlNode* c = f.node->FNodes[f.next++].get();
                pending.push_back({c, 0});
                continue;
            }
            const TxmlNode* n = f.node;
            pending.pop_back();
            n->Prepare();
            if (n->FNodeType == xnComment) {
                n->FSkip = n->FValue.isEmpty() || n->FValue == kFixedComment;
            } else {
                const bool children =
                    std::any_of(n->FNodes.begin(), n->FNodes.end(), [](const auto& c) { return !c->FSkip; });
                n->FSkip = !children && n->FName.isEmpty() && (!n->FAttr || n->FAttr->Count() == 0) &&
                           n->FValue.isEmpty();
            }
        }
    }

    AnsiString out;
    out.reserve(1 << 16);
    int lines = 0;
    auto flush = [&]() {
        WriteFully(Stream, out);
        out.clear();
    };
    auto emitLine = [&](const AnsiString& line) {
        lines += 1 + CountLineBreaks(line);
        out.append(line).append("\r\n");
        if (out.size() >= (1 << 16))
            flush();
    };

    emitLine("<?xml version=\"1.0\"?>");
    emitLine(AnsiString("<!-- ") + kFixedComment + " -->");
    FLineNumber = 0;

    struct Frame {
        const TxmlNode* node;
        size_t next;
        int level; // of the node's children
    };
    std::vector<Frame> pending{{this, 0, 1}};
    while (!pending.empty()) {
        Frame& f = pending.back();
        if (f.next >= f.node->FNodes.size()) {
            const TxmlNode* n = f.node;
            const int level = f.level - 1;
            pending.pop_back();
            if (n != this)
                emitLine(AnsiString(2 * level, ' ') + "</" + n->FName + '>');
            continue;
        }
        TxmlNode* c = f.node->FNodes[f.next++].get();
        const int level = f.level;
        if (c->FSkip)
            continue;
        AnsiString line(2 * level, ' ');
        c->FLineNumber = lines;
        if (c->FNodeType == xnComment) {
            emitLine(line + "<!--" + c->FValue + "-->");
            continue;
        }
        if (!ElementNameReadsBack(c->FName))
            throw Exception(QStringLiteral("The element name \"%1\" cannot be written to an XML file")
                                .arg(AnsiToWide(c->FName)));
        line.append('<').append(c->FName);
        if (c->FAttr) {
            for (int i = 0; i < c->FAttr->Count(); ++i) {
                const TAttrRec& rec = c->FAttr->Items(i);
                if (!AttributeNameReadsBack(rec.Name))
                    throw Exception(
                        QStringLiteral("The attribute name \"%1\" cannot be written to an XML file")
                            .arg(AnsiToWide(rec.Name)));
                line.append(' ')
                    .append(rec.Name)
                    .append("=\"")
                    .append(EscapeAttributeValue(rec.Value))
                    .append('"');
            }
        }
        const bool children =
            std::any_of(c->FNodes.begin(), c->FNodes.end(), [](const auto& n) { return !n->FSkip; });
        if (children) {
            line.append(c->FAttr ? " >" : ">").append(XmlEscape(c->FValue));
            emitLine(line);
            pending.push_back({c, 0, level + 1});
        } else if (c->FValue.isEmpty()) {
            emitLine(line.append(" />"));
        } else {
            emitLine(line.append('>').append(XmlEscape(c->FValue)).append("</").append(c->FName).append('>'));
        }
    }
    flush();
}

void TxmlNode::SaveToStream(QIODevice& Stream, const AnsiString& Encoding)
{
    // Files are always UTF-8, which the bare declaration states; naming another encoding would not match
    // the bytes written.
    if (!Encoding.isEmpty())
        throw Exception(QStringLiteral("XML files are written in UTF-8; the encoding \"%1\" is not supported")
                            .arg(AnsiToWide(Encoding)));
    WriteDocument(Stream);
}

void TxmlNode::SaveToFile(const QString& FileName, const AnsiString& Encoding)
{
    // Written to a temporary file that replaces the old one only once complete: a failure leaves the old
    // file whole. A new file is readable by its owner only (it may hold logins and passwords); an
    // existing one keeps its permissions.
    const bool existed = QFileInfo::exists(FileName);
    QSaveFile file(FileName);
    // Unbuffered: the writer hands over large blocks itself, and every refused write reports its reason
    // at once instead of in a later flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw Exception(QStringLiteral("Cannot create file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(FileName), file.errorString()));
    if (!existed)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    try {
        SaveToStream(file, Encoding);
    } catch (const EStreamWriteError& e) {
        throw Exception(QStringLiteral("Cannot write file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(FileName), e.Reason()));
    }
    if (!file.commit())
        throw Exception(QStringLiteral("Cannot create file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(FileName), file.errorString()));
}
