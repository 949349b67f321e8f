// The input check: one block of 10,000 typical lines, and every input of GAP's own test suite.
//   bench_parser [CORPUS.jsonl]
#include "vesk/parser/parser.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>

namespace {

// Returns exactly `count` lines: whole copies of the 18-line unit, then simple assignments as
// filler.
QStringList typicalBlock(int count)
{
    const QStringList unit{
        "# the orders of the elements of a group",
        "OrderStatistics := function(G)",
        "  local counts, g, o;",
        "  counts := rec();",
        "  for g in G do",
        "    o := Order(g);",
        "    if IsBound(counts.(o)) then",
        "      counts.(o) := counts.(o) + 1;",
        "    else",
        "      counts.(o) := 1;",
        "    fi;",
        "  od;",
        "  return counts;",
        "end;",
        "G := Group((1,2,3,4,5), (1,2));; H := SylowSubgroup(G, 2);;",
        "L := List([1..20], i -> i^2 mod 7);; M := [[1,2],[3,4]] * Z(5)^0;;",
        "s := Sum(Filtered(L, x -> x > 2 and not IsPrime(x)));",
        "Print(\"size: \", Size(G), \"\\n\"); f := {a, b} -> a * b + 1.5;",
    };
    QStringList lines;
    while (lines.size() < count)
        lines += unit;
    // Cutting at `count` itself could end inside the function and leave the block incomplete,
    // which main() rejects. For 10,000 the loop above reaches 10,008 lines, and this keeps 9,990,
    // or 555 whole units.
    lines = lines.mid(0, count - count % unit.size());
    // The current size serves as the number, so 10,000 lines end with "x := 9990;" to "x :=
    // 9999;".
    while (lines.size() < count)
        lines.append(QStringLiteral("x := %1;").arg(lines.size()));
    return lines;
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList block = typicalBlock(10000);
    double best = 1e9;
    for (int round = 0; round < 10; ++round) {
        // New in each round, so no round starts with the results or errors of the one before; they
        // are made before the clock starts.
        vesk::ParseResult result;
        QList<vesk::ParseError> errors;
        QElapsedTimer t;
        t.start();
        const vesk::ParseStatus status = vesk::parse(block, result, errors);
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
        // A block not parsed as complete would make the time meaningless, so no figure is printed.
        if (status != vesk::Complete) {
            std::fprintf(stderr, "the typical block is not complete\n");
            return 1;
        }
    }
    std::printf("parser_10k_lines_ms: %.2f\n", best);

    if (argc < 2)
        return 0;
    QFile file(QString::fromLocal8Bit(argv[1]));
    // The corpus is optional: a missing file still ends with 0, as the first figure is already
    // out.
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no corpus at %s\n", argv[1]);
        return 0;
    }
    // All inputs are read and decoded before the rounds, which keeps file and JSON work out of the
    // time.
    QList<QStringList> inputs;
    while (!file.atEnd()) {
        QStringList lines;
        // One JSON object a line. A line that does not decode gives an empty object and so an
        // input without lines, not a failure.
        const QJsonObject obj = QJsonDocument::fromJson(file.readLine()).object();
        for (const QJsonValue &v : obj.value(QLatin1String("input")).toArray())
            lines.append(v.toString());
        inputs.append(lines);
    }
    double bestCorpus = 1e9;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        for (const QStringList &lines : inputs) {
            vesk::ParseResult result;
            QList<vesk::ParseError> errors;
            // Help requests are not parsed, but the test for them is timed. The status is ignored,
            // so inputs with errors count too.
            if (!vesk::isHelpRequest(lines))
                vesk::parse(lines, result, errors);
        }
        // Divided by 1e9 for seconds, where the block above is given in milliseconds.
        bestCorpus = std::min(bestCorpus, double(t.nsecsElapsed()) / 1e9);
    }
    std::printf("parser_corpus_s: %.3f\n", bestCorpus);
    return 0;
}
