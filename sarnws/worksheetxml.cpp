#include "sarnws/richtext.h"
#include "sarnws/worksheet.h"
#include "sarnws/worksheet_p.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QHash>
#include <QTextBlock>
#include <QXmlStreamWriter>

namespace sarn::ws {

namespace {
const char *const loadFunction = "bool sarn::ws::Worksheet::loadXml(const QDomDocument&, QString&)";

void loadParagraphs(TextDocument *doc, Block *block, const QDomElement &element)
{
    const rt::Fragment fragment = rt::WsXmlLoader::load(element);
    QTextCursor c = block->startCursor();
    doc->insertFragment(c, fragment);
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
            writer.writeAttribute(QStringLiteral("type"),
                                  o->outputType() == 0 ? QStringLiteral("out") : QStringLiteral("err"));
        } else if (isTextBlock(b)) {
            writer.writeStartElement(QStringLiteral("text"));
            writer.writeAttribute(QStringLiteral("id"), id);
        } else {
            qCritical("%s: unknown block", "void sarn::ws::Worksheet::format(QXmlStreamWriter&)");
            continue;
        }
        QTextCharFormat base;
        base.setForeground(b->pen().brush());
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

bool Worksheet::loadXml(const QDomDocument &doc, QString &error)
{
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("vesk-worksheet")) {
        error = tr("vesk-worksheet element missing");
        return false;
    }
    const QString version = root.attribute(QStringLiteral("version"));
    if (version.isEmpty()) {
        error = tr("document version attribute missing");
        return false;
    }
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
    if (parts.size() != 2 || !digits(parts.at(0)) || !digits(parts.at(1)) || !ok1 || !ok2 ||
        major < 1 || major > 1000000 || minor < 0 || minor > 1000000) {
        error = tr("bad version '%1'").arg(version);
        return false;
    }
    if (major != 2) {
        error = tr("incompatible version '%1'").arg(version);
        return false;
    }
    if (minor > 1) {
        error = tr("file was saved with newer version of vesk");
        return false;
    }

    clear();
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.tagName() == QLatin1String("content")) {
            QHash<QString, Block *> byId;
            QList<QPair<PromptBlock *, QPair<QString, QString>>> links;
            for (QDomElement b = e.firstChildElement(); !b.isNull(); b = b.nextSiblingElement()) {
                Block *block = nullptr;
                const QString tag = b.tagName();
                if (tag == QLatin1String("input")) {
                    auto *p = new PromptBlock;
                    block = p;
                    d->doc.appendBlock(p);
                    loadParagraphs(&d->doc, p, b);
                    const QString out = b.attribute(QStringLiteral("stdout"));
                    const QString err = b.attribute(QStringLiteral("stderr"));
                    if (!out.isEmpty() || !err.isEmpty())
                        links.append({p, {out, err}});
                } else if (tag == QLatin1String("output")) {
                    QString type = b.attribute(QStringLiteral("type"));
                    if (type.isEmpty()) {
                        qCritical("%s: %s property missing", loadFunction, "type");
                        type = QStringLiteral("out");
                    }
                    auto *o = new OutputBlock(type == QLatin1String("out") ? 0 : 1);
                    block = o;
                    d->doc.appendBlock(o);
                    loadParagraphs(&d->doc, o, b);
                } else if (tag == QLatin1String("text")) {
                    block = new TextBlock;
                    d->doc.appendBlock(block);
                    loadParagraphs(&d->doc, block, b);
                } else {
                    qCritical("%s: unknown element %s", loadFunction, qPrintable(tag));
                    continue;
                }
                const QString id = b.attribute(QStringLiteral("id"));
                if (!id.isEmpty())
                    byId.insert(id, block);
            }
            for (const auto &link : links) {
                const QString ids[2] = {link.second.first, link.second.second};
                for (int type = 0; type < 2; ++type) {
                    if (ids[type].isEmpty())
                        continue;
                    if (auto *o = dynamic_cast<OutputBlock *>(byId.value(ids[type])))
                        link.first->setOutputBlock(type, o);
                }
            }
        } else if (e.tagName() == QLatin1String("history")) {
            QStringList items;
            for (QDomElement i = e.firstChildElement(); !i.isNull(); i = i.nextSiblingElement()) {
                if (i.tagName() == QLatin1String("item"))
                    items << i.text();
                else
                    qCritical("%s: unknown element %s", loadFunction, qPrintable(i.tagName()));
            }
            setHistory(items);
        } else {
            qCritical("%s: unknown element %s", loadFunction, qPrintable(e.tagName()));
        }
    }
    return true;
}

bool Worksheet::load(const QString &fileName, QString &error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    QDomDocument doc;
    QString message;
    if (!doc.setContent(&file, &message)) {
        error = message;
        return false;
    }
    file.close();
    return loadXml(doc, error);
}

} // namespace sarn::ws
