#include "sarnws/richtext.h"
#include "sarnws/worksheet.h"
#include "sarnws/worksheet_p.h"
#include "sarnws/wsblock.h"
#include "sarnws/wsdiag_p.h"
#include "sarnws/wstextdocument.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTextBlock>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <atomic>
#include <thread>

namespace sarn::ws {

namespace {
constexpr int KeptHistory = 1000;

// A worksheet file as read, before anything of the worksheet changes.
struct LoadedBlock {
    enum Kind { Input, Output, Text } kind = Text;
    int outputType = 0;
    OutputBlock::RunInfo run;
    QString id, stdoutId, stderrId;
    rt::Fragment content;
};

struct LoadedSheet {
    QList<LoadedBlock> blocks;
    qsizetype paragraphsLeft = Worksheet::MaxParagraphs;
    QStringList history;
    bool hasHistory = false;
    // Read on a thread of its own: how far (per mille of `size` bytes), and whether to stop.
    qint64 size = 0;
    std::atomic<int> perMille{0};
    std::atomic<bool> stop{false};
};

// The share of a load's progress that reading the file takes; adding its blocks, the rest.
constexpr int ReadPercent = 40;
// A step of a load adds blocks for about this long before the event loop runs again.
constexpr int StepMsecs = 16;
// While the file is read, progress is looked at this often.
constexpr int ReadTickMsecs = 50;

QString tr(const char *text)
{
    return QCoreApplication::translate("sarn::ws::Worksheet", text);
}

// The version attribute must be "2.0" or "2.1"; empty when it is, else why not.
QString checkVersion(const QString &version)
{
    if (version.isEmpty())
        return tr("document version attribute missing");
    const QStringList parts = version.split(QLatin1Char('.'));
    bool ok1 = false, ok2 = false;
    const int major = parts.size() == 2 ? parts.at(0).toInt(&ok1) : 0;
    const int minor = parts.size() == 2 ? parts.at(1).toInt(&ok2) : 0;
    auto digits = [](const QString &s) {
        if (s.isEmpty())
            return false;
        for (QChar c : s) {
            if (!c.isDigit() || c.unicode() > 127)
                return false;
        }
        return true;
    };
    if (parts.size() != 2 || !digits(parts.at(0)) || !digits(parts.at(1)) || !ok1 || !ok2
        || major < 1 || major > 1000000 || minor < 0 || minor > 1000000)
        return tr("bad version '%1'").arg(version);
    if (major != 2)
        return tr("incompatible version '%1'").arg(version);
    if (minor > 1)
        return tr("file was saved with newer version of vesk");
    return QString();
}

// Steps over the content of the element the reader stands on, nesting still counted.
void skipElement(QXmlStreamReader &xml, int &depth)
{
    for (const int own = depth; depth >= own && !xml.hasError();)
        rt::readNextBounded(xml, depth);
}

// The results an output's "result" attribute names, in the order of OutputBlock::RunResult.
const char *const resultNames[] = {"", "ok", "error", "interrupted"};

// A count of an attribute: a small number, or `fallback` for anything else.
int smallNumber(const QXmlStreamAttributes &attributes, const char *name, int max, int fallback)
{
    bool ok = false;
    const int n = attributes.value(QLatin1String(name)).toInt(&ok);
    return ok && n >= 0 && n <= max ? n : fallback;
}

// What an older file lacks, or a value out of range, stays unknown.
void readRunAttributes(const QXmlStreamAttributes &attributes, LoadedBlock &b)
{
    OutputBlock::RunInfo &run = b.run;
    run.width = smallNumber(attributes, "width", 100000, 0);
    const QStringView result = attributes.value(QLatin1String("result"));
    for (int r = OutputBlock::Succeeded; r <= OutputBlock::Interrupted; ++r) {
        if (result == QLatin1String(resultNames[r]))
            run.result = OutputBlock::RunResult(r);
    }
    run.endBreaks = smallNumber(attributes, "end-breaks", 1000000, -1);
    run.escapes = attributes.value(QLatin1String("escapes")) == QLatin1String("1");
}

// Only what is known: an output no run recorded has none of these.
void writeRunAttributes(QXmlStreamWriter &writer, const OutputBlock *o)
{
    const OutputBlock::RunInfo run = o->runInfo();
    if (run.width > 0)
        writer.writeAttribute(QStringLiteral("width"), QString::number(run.width));
    if (run.result != OutputBlock::ResultUnknown)
        writer.writeAttribute(QStringLiteral("result"), QLatin1String(resultNames[run.result]));
    if (run.endBreaks >= 0)
        writer.writeAttribute(QStringLiteral("end-breaks"), QString::number(run.endBreaks));
    if (run.escapes)
        writer.writeAttribute(QStringLiteral("escapes"), QStringLiteral("1"));
}

void readBlocks(QXmlStreamReader &xml, int &depth, LoadedSheet &sheet)
{
    for (const int own = depth; depth >= own && !xml.hasError();) {
        if (rt::readNextBounded(xml, depth) != QXmlStreamReader::StartElement)
            continue;
        sheet.paragraphsLeft -= Worksheet::BlockCost;
        if (sheet.paragraphsLeft < 0) {
            xml.raiseError(tr("too many paragraphs"));
            return;
        }
        if (sheet.stop.load(std::memory_order_relaxed)) {
            xml.raiseError(tr("cancelled"));
            return;
        }
        if (sheet.size > 0)
            sheet.perMille.store(
                int(std::min<qint64>(1000, xml.characterOffset() * 1000 / sheet.size)),
                std::memory_order_relaxed);
        const QStringView tag = xml.qualifiedName();
        const QXmlStreamAttributes attributes = xml.attributes();
        LoadedBlock b;
        if (tag == QLatin1String("input")) {
            b.kind = LoadedBlock::Input;
            b.stdoutId = attributes.value(QLatin1String("stdout")).toString();
            b.stderrId = attributes.value(QLatin1String("stderr")).toString();
        } else if (tag == QLatin1String("output")) {
            b.kind = LoadedBlock::Output;
            QString type = attributes.value(QLatin1String("type")).toString();
            if (type.isEmpty()) {
                qCritical("%s: %s property missing", SARNWS_FUNC.constData(), "type");
                type = QStringLiteral("out");
            }
            b.outputType = type == QLatin1String("out") ? 0 : 1;
            readRunAttributes(attributes, b);
        } else if (tag == QLatin1String("text")) {
            b.kind = LoadedBlock::Text;
        } else {
            qCritical("%s: unknown element %s", SARNWS_FUNC.constData(),
                      qPrintable(tag.toString()));
            skipElement(xml, depth);
            continue;
        }
        b.id = attributes.value(QLatin1String("id")).toString();
        b.content = rt::WsXmlLoader::load(xml, depth, sheet.paragraphsLeft);
        sheet.blocks.append(b);
    }
}

void readHistory(QXmlStreamReader &xml, int &depth, LoadedSheet &sheet)
{
    QStringList items;
    for (const int own = depth; depth >= own && !xml.hasError();) {
        if (rt::readNextBounded(xml, depth) != QXmlStreamReader::StartElement)
            continue;
        if (xml.qualifiedName() != QLatin1String("item")) {
            qCritical("%s: unknown element %s", SARNWS_FUNC.constData(),
                      qPrintable(xml.qualifiedName().toString()));
            skipElement(xml, depth);
            continue;
        }
        QString item;
        for (const int itemDepth = depth; depth >= itemDepth && !xml.hasError();) {
            if (rt::readNextBounded(xml, depth) == QXmlStreamReader::Characters)
                item += xml.text();
        }
        // The worksheet keeps the first few hundred; more are read over, not kept.
        if (items.size() < KeptHistory)
            items.append(item);
    }
    sheet.history = items;
    sheet.hasHistory = true;
}

// Reads the whole file into `sheet`. Elements and attributes of other kinds are reported and
// passed over; what is not well-formed XML, nests too deeply or declares a document type is
// refused.
bool readSheet(QXmlStreamReader &xml, LoadedSheet &sheet, QString &error)
{
    int depth = 0;
    while (!xml.atEnd() && rt::readNextBounded(xml, depth) != QXmlStreamReader::StartElement) {
    }
    if (!xml.hasError() && !xml.atEnd()) {
        if (xml.qualifiedName() != QLatin1String("vesk-worksheet")) {
            error = tr("vesk-worksheet element missing");
            return false;
        }
        error = checkVersion(xml.attributes().value(QLatin1String("version")).toString());
        if (!error.isEmpty())
            return false;
        for (const int root = depth; depth >= root && !xml.hasError();) {
            if (rt::readNextBounded(xml, depth) != QXmlStreamReader::StartElement)
                continue;
            if (xml.qualifiedName() == QLatin1String("content")) {
                readBlocks(xml, depth, sheet);
            } else if (xml.qualifiedName() == QLatin1String("history")) {
                readHistory(xml, depth, sheet);
            } else {
                qCritical("%s: unknown element %s", SARNWS_FUNC.constData(),
                          qPrintable(xml.qualifiedName().toString()));
                skipElement(xml, depth);
            }
        }
    }
    // The rest must be well-formed too.
    while (!xml.atEnd())
        rt::readNextBounded(xml, depth);
    if (xml.hasError()) {
        error = tr("Invalid file: %1 (line %2, column %3)")
                    .arg(xml.errorString())
                    .arg(xml.lineNumber())
                    .arg(xml.columnNumber());
        return false;
    }
    return true;
}
} // namespace

void Worksheet::format(QXmlStreamWriter &writer)
{
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(1);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("vesk-worksheet"));
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("2.1"));

    QHash<const Block *, int> ids;
    int n = 0;
    for (Block *b = d->doc.firstBlock(); b; b = b->next())
        ids.insert(b, ++n);

    writer.writeStartElement(QStringLiteral("content"));
    writer.writeAttribute(QStringLiteral("content-type"), QStringLiteral("richtext"));
    for (Block *b = d->doc.firstBlock(); b; b = b->next()) {
        const QString id = QString::number(ids.value(b));
        if (auto *p = dynamic_cast<PromptBlock *>(b)) {
            writer.writeStartElement(QStringLiteral("input"));
            writer.writeAttribute(QStringLiteral("id"), id);
            if (OutputBlock *o = p->outputBlock(0))
                writer.writeAttribute(QStringLiteral("stdout"), QString::number(ids.value(o)));
            if (OutputBlock *o = p->outputBlock(1))
                writer.writeAttribute(QStringLiteral("stderr"), QString::number(ids.value(o)));
        } else if (auto *o = dynamic_cast<OutputBlock *>(b)) {
            writer.writeStartElement(QStringLiteral("output"));
            writer.writeAttribute(QStringLiteral("id"), id);
            writer.writeAttribute(QStringLiteral("type"), o->outputType() == 0
                                                              ? QStringLiteral("out")
                                                              : QStringLiteral("err"));
            writeRunAttributes(writer, o);
        } else if (isTextBlock(b)) {
            writer.writeStartElement(QStringLiteral("text"));
            writer.writeAttribute(QStringLiteral("id"), id);
        } else {
            qCritical("%s: unknown block", SARNWS_FUNC.constData());
            continue;
        }
        QTextCharFormat base;
        base.setForeground(b->pen().brush());
        auto *folded = dynamic_cast<OutputBlock *>(b);
        if (folded && folded->isFolded())
            folded->writeContent(writer, base);
        else
            rt::writeParagraphs(writer, b->startCursor().block(), b->endCursor().block(), base);
        writer.writeEndElement();
    }
    writer.writeEndElement();

    writer.writeStartElement(QStringLiteral("history"));
    for (const QString &item : d->history)
        writer.writeTextElement(QStringLiteral("item"), item);
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
}

// Reads the file on a thread of its own while the event loop runs here; false when it is
// refused (`error` says why) or the load was cancelled (`error` empty).
static bool readInBackground(WorksheetPrivate *d, QIODevice *device, LoadedSheet &sheet,
                             QString &error)
{
    sheet.size = device->isSequential() ? 0 : device->size();
    std::atomic<bool> finished{false};
    bool read = false;
    QString why;
    // Outlives the thread: what it posts to this object is dropped with it.
    QObject wake;
    const QPointer<Worksheet> alive(d->q);
    // Only this thread touches the device and the sheet until it has ended.
    std::thread reader([&] {
        QXmlStreamReader xml(device);
        // Names are taken as written, prefixes and all.
        xml.setNamespaceProcessing(false);
        read = readSheet(xml, sheet, why);
        finished.store(true);
        // The next step at once, not at the next progress tick.
        QMetaObject::invokeMethod(
            &wake,
            [&alive, d] {
                if (alive && d->steps)
                    d->steps->timer.start(0);
            },
            Qt::QueuedConnection);
    });
    const bool waited = d->runSteps(ReadTickMsecs, [&] {
        d->reportLoad(sheet.perMille.load(std::memory_order_relaxed) * ReadPercent / 1000);
        return finished.load();
    });
    sheet.stop.store(true);
    reader.join();
    if (!waited) {
        error.clear();
        return false;
    }
    error = why;
    return read;
}

bool Worksheet::loadXml(QIODevice *device, QString &error)
{
    if (isBusy()) {
        error = tr("the worksheet is busy");
        return false;
    }
    const QPointer<Worksheet> alive(this);
    d->loadPercent = -1;
    d->reportLoad(0);
    LoadedSheet sheet;
    const bool read = readInBackground(d, device, sheet, error);
    if (!alive)
        return false;
    if (!read) {
        d->reportLoad(100);
        return false;
    }
    QHash<QString, Block *> byId;
    QList<QPair<PromptBlock *, const LoadedBlock *>> links; // in the order of the blocks
    qsizetype linked = 0;
    const int foldLines = d->doc.outputFoldLines();
    const auto make = [&](qsizetype i) -> std::pair<Block *, rt::Fragment> {
        const LoadedBlock &b = sheet.blocks.at(i);
        Block *block = nullptr;
        rt::Fragment content = b.content;
        if (b.kind == LoadedBlock::Input) {
            auto *p = new PromptBlock;
            if (!b.stdoutId.isEmpty() || !b.stderrId.isEmpty())
                links.append({p, &b});
            block = p;
        } else if (b.kind == LoadedBlock::Output) {
            auto *o = new OutputBlock(b.outputType);
            content = o->foldForLoading(b.content, foldLines);
            o->setRunInfo(b.run);
            block = o;
        } else {
            block = new TextBlock;
        }
        if (!b.id.isEmpty())
            byId.insert(b.id, block);
        return {block, content};
    };
    // An input's outputs may come after it: it is linked to them once every block is made,
    // as it joins the document.
    const auto link = [&](Block *block) {
        if (linked >= links.size() || links.at(linked).first != block)
            return;
        const LoadedBlock *b = links.at(linked++).second;
        const QString ids[2] = {b->stdoutId, b->stderrId};
        for (int type = 0; type < 2; ++type) {
            if (ids[type].isEmpty())
                continue;
            if (auto *o = dynamic_cast<OutputBlock *>(byId.value(ids[type])))
                static_cast<PromptBlock *>(block)->setOutputBlock(type, o);
        }
    };
    if (!d->replaceInSteps(sheet.blocks.size(), make, ReadPercent, link))
        return false;
    if (sheet.hasHistory)
        setHistory(sheet.history);
    d->reportLoad(100);
    return true;
}

bool Worksheet::replaceBlocks(qsizetype count, const BlockMaker &make)
{
    if (isBusy())
        return false;
    const QPointer<Worksheet> alive(this);
    d->loadPercent = -1;
    d->reportLoad(0);
    const bool done = d->replaceInSteps(count, make, 0);
    if (alive)
        d->reportLoad(100);
    return done;
}

void WorksheetPrivate::reportLoad(int percent)
{
    if (percent == loadPercent)
        return;
    loadPercent = percent;
    Q_EMIT q->loadProgress(percent);
}

bool WorksheetPrivate::replaceInSteps(qsizetype count, const Worksheet::BlockMaker &make,
                                      int fromPercent, const std::function<void(Block *)> &joined)
{
    const QPointer<Worksheet> alive(q);
    q->clear();
    BlockAppender adding(&doc);
    appender = &adding;
    qsizetype next = 0;
    bool attaching = false;
    bool allJoined = false;
    // The text's own share of a step: the layout of what went in follows at its end.
    qint64 textMsecs = StepMsecs / 2;
    const auto step = [&] {
        // The layout resumes in a step of its own: it goes through every paragraph once.
        if (allJoined) {
            adding.finish();
            return true;
        }
        QElapsedTimer t;
        t.start();
        adding.beginStep();
        // In small groups, for about StepMsecs: one file's blocks may be much larger than
        // another's. First every block's text goes in, then the blocks join the document.
        while (!attaching && next < count && t.elapsed() < textMsecs) {
            for (const qsizetype end = std::min(count, next + 16); next < end; ++next) {
                auto [block, content] = make(next);
                adding.add(block, content);
            }
        }
        if (next >= count && !attaching) {
            // A document opens at its top. Inserting the text carried the cursor to the end;
            // showing that would lay out the whole document at once instead of in steps.
            q->setTextCursor(QTextCursor(doc.textDocument()));
            attaching = true;
        }
        while (attaching && !allJoined && t.elapsed() < StepMsecs) {
            for (int i = 0; i < 256 && !allJoined; ++i) {
                Block *block = adding.attachNext();
                allJoined = !block;
                if (block && joined)
                    joined(block);
            }
        }
        const qint64 inserting = std::max<qint64>(1, t.elapsed());
        adding.endStep();
        if (!attaching) {
            const qint64 whole = std::max<qint64>(1, t.elapsed());
            textMsecs = std::clamp<qint64>(StepMsecs * inserting / whole, 1, StepMsecs);
        }
        // Adding the text is most of the work; joining and the layout, the last percent.
        const qsizetype done = attaching ? count : next;
        reportLoad(fromPercent + int((100 - fromPercent) * done / std::max<qsizetype>(1, count))
                   - (done < count ? 0 : 1));
        return false;
    };
    const bool added = runSteps(0, step);
    if (!alive)
        return false;
    appender = nullptr;
    // Painted blank while loading: the document's own updates cover its text, not the block
    // guides in the margin.
    q->viewport()->update();
    if (!added) {
        // cancelSteps() took the blocks out already; the application quitting did not.
        adding.discard();
        doc.setModified(false);
        reportLoad(100);
        return false;
    }
    return true;
}

bool Worksheet::loadXml(const QByteArray &xml, QString &error)
{
    QBuffer buffer;
    buffer.setData(xml);
    buffer.open(QIODevice::ReadOnly);
    return loadXml(&buffer, error);
}

bool Worksheet::load(const QString &fileName, QString &error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    return loadXml(&file, error);
}

} // namespace sarn::ws
