// Typing one character into a 5 MB profile in the editor's document: the edit, its colouring and
// the layout of the changed line, with the editor's YAML highlighter and, as the baseline, the
// same document without one.

#include "ui/views/editor/code_highlighter.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// About 5 MB of a profile: settings, proxies with quoted and numeric values, and rules with comments.
QString profileText() {
    QString text;
    text.reserve(5'300'000);
    text += QStringLiteral("mixed-port: 7890\nallow-lan: false\nmode: rule\nproxies:\n");
    int i = 0;
    while (text.size() < 2'500'000) {
        text += QStringLiteral("  - name: \"node-%1\"\n    type: ss\n    server: 10.0.%2.%3\n    port: %4\n"
                               "    cipher: aes-128-gcm\n    password: 'secret-%1'\n    udp: true\n")
                    .arg(i).arg(i % 250).arg(i % 200).arg(10000 + i % 50000);
        ++i;
    }
    text += QStringLiteral("rules:\n");
    while (text.size() < 5'000'000) {
        text += QStringLiteral("  - DOMAIN-SUFFIX,host%1.example.com,node-%2 # rule %1\n").arg(i).arg(i % 997);
        ++i;
    }
    return text;
}

const QString &profile() {
    static const QString text = profileText();
    return text;
}

void typeOneCharacter(benchmark::State &state, bool highlighted) {
    QTextDocument document;
    document.setDefaultFont(QFont(QStringLiteral("monospace"), 14));
    // As in the page: the highlighter is attached to the empty document, then the text arrives.
    std::unique_ptr<CodeHighlighter> highlighter;
    if (highlighted)
        highlighter = std::make_unique<CodeHighlighter>(&document, CodeLanguage::yaml);
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    document.setPlainText(profile());
    // The first colouring pass and the first layout are not part of typing.
    QCoreApplication::processEvents();
    layout->documentSize();
    const int line = document.blockCount() / 2;
    for (auto _ : state) {
        QTextCursor cursor(document.findBlockByNumber(line));
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.insertText(QStringLiteral("x"));
        // The typed line laid out, as the view needs it to draw.
        benchmark::DoNotOptimize(layout->blockBoundingRect(cursor.block()));
    }
    state.counters["blocks"] = document.blockCount();
}

void BM_TypeWithHighlighter(benchmark::State &state) { typeOneCharacter(state, true); }
void BM_TypeWithoutHighlighter(benchmark::State &state) { typeOneCharacter(state, false); }

BENCHMARK(BM_TypeWithoutHighlighter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypeWithHighlighter)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
