#pragma once

#include "vesk/proc/gapprocess.h"

#include <QByteArray>
#include <QList>
#include <QVariant>

class QDebug;

namespace vesk {

// One decoded record of GAP's output stream: a run of plain text or the body of a frame.
class GapMsg
{
public:
    enum Type {
        Text = 1,
        Status = 2,
        Reply = 3,
        Prompt = 4,
        Script = 5,
        Markup = 6,
        Globals = 7,
        Variables = 8,
        HelpPage = 9,
    };

    GapMsg() = default;
    // A text record of the given channel.
    GapMsg(const QByteArray &text, GapProcess::OutputType outputType);
    GapMsg(const char *text, int len, GapProcess::OutputType outputType);
    // A frame record whose body starts at `bodyOffset` of `payload`.
    GapMsg(int type, const QByteArray &payload, int bodyOffset, const QVariant &extra = QVariant());

    // Builds a record from a frame payload, by its kind prefix.
    static GapMsg parseData(const QByteArray &payload);

    GapProcess::OutputType outputType() const;
    GapProcess::GlobalsChange globalsChange() const;

    int type = 0;
    QByteArray data;
    QVariant extra;
};

QDebug operator<<(QDebug dbg, const GapMsg &msg);
QDebug operator<<(QDebug dbg, const QList<GapMsg> &msgs);

} // namespace vesk
