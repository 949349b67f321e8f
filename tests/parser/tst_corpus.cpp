#include "vesk/parser/parser.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Every input of GAP 4.12.1's own test suite that GAP ran must be accepted as it stands.
class tst_Corpus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void validInputsAreAccepted();
};

void tst_Corpus::validInputsAreAccepted()
{
    QFile file(QStringLiteral(GAP_CORPUS));
    // CI asks for the corpus: there its absence is a failure, not a reason to skip.
    if (!file.exists() && qEnvironmentVariableIsSet("VESK_REQUIRE_GAP_CORPUS"))
        QFAIL(qPrintable(QStringLiteral("VESK_REQUIRE_GAP_CORPUS is set and %1 is missing")
                             .arg(file.fileName())));
    if (!file.exists())
        QSKIP("the GAP input corpus is not beside this checkout");
    QVERIFY(file.open(QIODevice::ReadOnly));

    // Test files that check GAP's handling of a test that ends in the middle of an input: GAP
    // itself would wait for more here (its "> " prompt), and so does the worksheet.
    const QSet<QString> unfinished{
        QStringLiteral("tst/testinstall/testing.tst:20"),
        QStringLiteral("tst/testinstall/testing.tst:25"),
        QStringLiteral("tst/testspecial/broken-test-1.tst:2"),
        QStringLiteral("tst/testspecial/broken-test-6.tst:2"),
    };

    int inputs = 0, rejects = 0, flagged = 0;
    QStringList refused;
    while (!file.atEnd()) {
        const QJsonObject obj = QJsonDocument::fromJson(file.readLine()).object();
        QStringList lines;
        for (const QJsonValue &v : obj.value(QLatin1String("input")).toArray())
            lines.append(v.toString());
        ++inputs;
        vesk::ParseResult result;
        QList<vesk::ParseError> errors;
        const vesk::ParseStatus status =
            vesk::isHelpRequest(lines) ? vesk::Complete : vesk::parse(lines, result, errors);
        const QString where = QStringLiteral("%1:%2")
                                  .arg(obj.value(QLatin1String("file")).toString())
                                  .arg(obj.value(QLatin1String("line")).toInt());
        if (obj.value(QLatin1String("gap_syntax_error")).toBool()) {
            ++rejects;
            flagged += status != vesk::Complete;
        } else if (status != vesk::Complete && !unfinished.contains(where)) {
            refused.append(where + QLatin1String(": ")
                           + lines.join(QLatin1String("\\n")).left(200));
        }
    }
    qInfo("%d inputs; %d of GAP's %d syntax errors flagged", inputs, flagged, rejects);
    QCOMPARE(inputs, 22601);
    QVERIFY2(refused.isEmpty(), qPrintable(refused.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_Corpus)
#include "tst_corpus.moc"
