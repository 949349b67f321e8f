/*
 * Turns the signals and callbacks of a GapProcess into plain lists and strings that a test can
 * compare afterwards. GapProcessRecorder connects in its constructor, so it sees only what is
 * emitted later; CommandEnds collects results through the callback it hands out.
 */
#pragma once

#include "vesk/proc/gapprocess.h"

#include <QObject>
#include <QStringList>

// Records every signal of a GapProcess as one line of text, in order.
class GapProcessRecorder : public QObject
{
public:
    explicit GapProcessRecorder(vesk::GapProcess *p) : proc(p)
    {
        using vesk::GapProcess;
        connect(p, &GapProcess::started, this, [this](GapProcess::StartResult r, QString out) {
            events << QStringLiteral("started:%1:%2").arg(int(r)).arg(out);
        });
        connect(p, &GapProcess::error, this,
                [this](int code, QProcess::ExitStatus status, QString out) {
                    events << QStringLiteral("error:%1:%2:%3").arg(code).arg(int(status)).arg(out);
                });
        connect(p, &GapProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            events << QStringLiteral("finished:%1:%2").arg(code).arg(int(status));
        });
        // The flag is written as a number: a first prompt "gap> " becomes "prompt:gap> :1", a
        // later one "prompt:gap> :0".
        connect(p, &GapProcess::prompt, this, [this](QString text, bool first) {
            events << QStringLiteral("prompt:%1:%2").arg(text).arg(first);
            ++prompts;
        });
        // The event line doesn't show the type; error output goes into both outputText and
        // errorText.
        connect(p, &GapProcess::output, this, [this](QString text, GapProcess::OutputType type) {
            events << QStringLiteral("output:") + text;
            outputText += text;
            if (type == GapProcess::Stderr)
                errorText += text;
        });
        connect(p, &GapProcess::markup, this,
                [this](QString text) { events << QStringLiteral("markup:") + text; });
        connect(p, &GapProcess::script, this,
                [this](QString text) { events << QStringLiteral("script:") + text; });
        connect(p, &GapProcess::globalsChanged, this,
                [this](const QByteArray &data, GapProcess::GlobalsChange change) {
                    const QString names = QString::fromLatin1(data);
                    // Lists longer than 200 characters are shortened in the event line only;
                    // "added" below still gets each name.
                    events << QStringLiteral("globals:%1:%2")
                                  .arg(change == GapProcess::GlobalsAdded ? "+" : "-")
                                  .arg(names.size() > 200 ? QStringLiteral("<many>") : names);
                    if (change == GapProcess::GlobalsAdded)
                        added += names.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                });
    }

    // Events of the given kinds only.
    QStringList only(const QString &prefix) const
    {
        // The order of arrival is kept, so a test can compare the sequence within one kind.
        QStringList out;
        for (const QString &e : events) {
            if (e.startsWith(prefix))
                out << e;
        }
        return out;
    }

    // Not owned: the recorder never deletes the process.
    vesk::GapProcess *proc;
    QStringList events;
    QString outputText;
    // The part of outputText that came as GAP's error output.
    QString errorText;
    QStringList added;
    int prompts = 0;
};

// The ends of hidden commands, as their callbacks report them; also the commands' context.
class CommandEnds : public QObject
{
public:
    // The callback holds a bare pointer to this object, which must therefore outlive any call of
    // it.
    vesk::GapProcess::CommandCallback callback()
    {
        return [this](const vesk::GapProcess::CommandResult &r) { results << r; };
    }
    QList<vesk::GapProcess::CommandResult> results;
};
