// Loading and saving a document of about 10 MB: the reader must stay linear in the input and the writer in
// the output. The baseline is one pass of memchr over the same bytes, the least any reader must do.
#include "xXML.h"

#include <QBuffer>
#include <benchmark/benchmark.h>
#include <cstring>

namespace {

// Server-list-like entries, a few levels deep, with attributes, escaped text and long values.
const QByteArray& Document()
{
    // Built on first use and kept in a function-local static, the document is shared by every
    // benchmark below, so the cost of building it falls outside all timed loops.
    static const QByteArray text = [] {
        TxmlNode root;
        TxmlNode* servers = root.Add("servers");
        // The loop ends on the child count of the servers node, which grows by one each pass, so
        // the document holds 40,000 server entries.
        for (int i = 0; servers->Count() < 40000; ++i) {
            TxmlNode* s = servers->Add("server");
            s->SetValues("server", QStringLiteral("host-%1.example.net").arg(i));
            s->SetValues("login", QStringLiteral("user%1").arg(i));
            s->SetValues("password",
                         AnsiToWide(QByteArray("\x8e\x0a\x79 scrambled \x89 ") + QByteArray::number(i)));
            s->SetValues("caption", QStringLiteral("R&D <test> \"%1\"").arg(i));
            TxmlNode* note = s->Add("note");
            note->Value();
            note->SetValue("Line one & two\r\n    line three " + QByteArray::number(i));
            s->Add("options")->WriteList({"a=1", "b=2", "c=3"}, 0);
        }
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        root.SaveToStream(buffer);
        return buffer.data();
    }();
    return text;
}

void ScanBaseline(benchmark::State& state)
{
    const QByteArray& text = Document();
    for (auto _ : state) {
        size_t tags = 0;
        const char* p = text.constData();
        const char* end = p + text.size();
        // Each '<' found moves p one byte past it, so the next search starts after that tag; the
        // loop ends when memchr finds no '<' left in [p, end) and returns null.
        while ((p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)))) != nullptr) {
            ++tags;
            ++p;
        }
        // The count is kept alive so that the scan cannot be dropped as unused work.
        benchmark::DoNotOptimize(tags);
    }
    // Throughput is taken over the whole document each iteration, the same measure as Load and
    // LoadAndReadAll, so their bytes-per-second figures compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

void Load(benchmark::State& state)
{
    const QByteArray& text = Document();
    for (auto _ : state) {
        QBuffer buffer;
        // A fresh buffer over the shared bytes each iteration, so every parse starts at offset
        // zero.
        buffer.setData(text);
        buffer.open(QIODevice::ReadOnly);
        TxmlParser parser;
        parser.LoadFromStream(buffer);
        benchmark::DoNotOptimize(parser.Root()->Count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
    state.counters["MB"] = double(text.size()) / 1e6;
}

// Loading and then reading every value and attribute, as a caller walking the whole file would.
void LoadAndReadAll(benchmark::State& state)
{
    const QByteArray& text = Document();
    for (auto _ : state) {
        QBuffer buffer;
        buffer.setData(text);
        buffer.open(QIODevice::ReadOnly);
        TxmlParser parser;
        parser.LoadFromStream(buffer);
        size_t total = 0;
        // An explicit stack replaces recursion; every node is visited once, depth first, with each
        // node's last child taken first.
        std::vector<const TxmlNode*> pending{parser.Root()};
        while (!pending.empty()) {
            const TxmlNode* n = pending.back();
            pending.pop_back();
            total += size_t(n->Value().size() + n->GetValues("password").size());
            for (int i = 0; i < n->Count(); ++i)
                pending.push_back(n->Nodes(i));
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

void Save(benchmark::State& state)
{
    // The document is parsed once before the loop, so only writing the tree is timed.
    QBuffer input;
    input.setData(Document());
    input.open(QIODevice::ReadOnly);
    TxmlParser parser;
    parser.LoadFromStream(input);
    qint64 size = 0;
    for (auto _ : state) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        parser.Root()->SaveToStream(buffer);
        size = buffer.size();
        benchmark::DoNotOptimize(size);
    }
    // Bytes here are the size of the last output, so the writer is measured against what it writes
    // rather than what was read.
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

} // namespace

BENCHMARK(ScanBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(Load)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadAndReadAll)->Unit(benchmark::kMillisecond);
BENCHMARK(Save)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
