#pragma once
// Helpers shared by the XML tests: reading and writing documents in memory, and a compact text form of a
// tree for comparing trees in one assertion.

#include "xXML.h"

#include <QBuffer>
#include <vector>

// A byte string literal that may hold NUL bytes.
template <size_t N> QByteArray Bytes(const char (&s)[N])
{
    return QByteArray(s, qsizetype(N - 1));
}

inline std::unique_ptr<TxmlNode> ParseXml(const QByteArray& text, AnsiString* encoding = nullptr,
                                          QString* damage = nullptr)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    TxmlParser parser;
    parser.LoadFromStream(buffer);
    if (encoding)
        *encoding = parser.Encoding();
    if (damage)
        *damage = parser.Damage();
    return parser.ReleaseRoot();
}

inline QByteArray SaveXml(TxmlNode& root)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    root.SaveToStream(buffer);
    return buffer.data();
}

// Children of a node, in order: an element as its name ("<>" when it has none), "{name=value,...}" for its
// attribute list, "='value'" when its value is not empty and "(children)"; a comment as "#'value'".
// Values are read as the program reads them (prepared). Iterative, so deep trees can be dumped.
inline QByteArray DumpXml(const TxmlNode& node)
{
    QByteArray out;
    struct Frame {
        const TxmlNode* node;
        int next;
    };
    std::vector<Frame> pending{{&node, 0}};
    while (!pending.empty()) {
        Frame& f = pending.back();
        if (f.next >= f.node->Count()) {
            const bool top = pending.size() == 1;
            pending.pop_back();
            if (!top)
                out.append(')');
            continue;
        }
        if (f.next > 0)
            out.append(' ');
        const TxmlNode* c = f.node->Nodes(f.next++);
        if (c->NodeType() == xnComment) {
            out.append("#'").append(c->Value()).append('\'');
            continue;
        }
        out.append(c->Name().isEmpty() ? QByteArray("<>") : c->Name());
        if (TStrAttrHash* attr = c->Attributes()) {
            c->Value(); // prepares the attribute values too
            out.append('{');
            for (int i = 0; i < attr->Count(); ++i) {
                if (i > 0)
                    out.append(',');
                out.append(attr->Items(i).Name).append('=').append(WideToAnsi(attr->Items(i).Value));
            }
            out.append('}');
        }
        if (!c->Value().isEmpty())
            out.append("='").append(c->Value()).append('\'');
        if (c->Count() > 0) {
            out.append('(');
            pending.push_back({c, 0});
        }
    }
    return out;
}
