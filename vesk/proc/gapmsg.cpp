/*
 * Builds and reads the records decoded from GAP's output. Plain text gets the type Text with its
 * channel in extra; a frame payload goes through parseData(), which picks the type by the prefix
 * and cuts the prefix off. What extra means depends on the type, so outputType() and
 * globalsChange() check the type before they convert it.
 */
#include "vesk/proc/gapmsg.h"

#include "vesk/base/diagnostics.h"

#include <QDebug>

namespace vesk {

GapMsg::GapMsg(const QByteArray &text, GapProcess::OutputType outputType)
    : type(Text), data(text), extra(int(outputType))
{}

GapMsg::GapMsg(const char *text, int len, GapProcess::OutputType outputType)
    : type(Text), data(text, len), extra(int(outputType))
{}

GapMsg::GapMsg(int type, const QByteArray &payload, int bodyOffset, const QVariant &extra)
    : type(type), data(payload.mid(bodyOffset)), extra(extra)
{}

namespace {
struct Prefix {
    const char *text;
    int len;
    int type;
    int change; // -1: no extra value
};

// Each len must equal the length of its text, since it limits the comparison and marks where the
// body starts: "status:ready" gives Status with the data "ready". No prefix begins another one, so
// their order does not matter.
const Prefix prefixes[] = {
    {"prompt:", 7, GapMsg::Prompt, -1},
    {"output:", 7, GapMsg::Reply, -1},
    {"script:", 7, GapMsg::Script, -1},
    {"markup:", 7, GapMsg::Markup, -1},
    {"status:", 7, GapMsg::Status, -1},
    {"globals-added:", 14, GapMsg::Globals, GapProcess::GlobalsAdded},
    {"globals-deleted:", 16, GapMsg::Globals, GapProcess::GlobalsRemoved},
    {"variables:", 10, GapMsg::Variables, -1},
    {"help-page:", 10, GapMsg::HelpPage, -1},
};
} // namespace

GapMsg GapMsg::parseData(const QByteArray &payload)
{
    for (const Prefix &p : prefixes) {
        if (payload.startsWith(QByteArrayView(p.text, p.len)))
            return GapMsg(p.type, payload, p.len, p.change < 0 ? QVariant() : QVariant(p.change));
    }
    // A payload of unknown kind is kept whole as text, and extra stays unset, so outputType()
    // converts it from 0.
    qCritical("%s: got unknown data: '%s'", qPrintable(VESK_FUNC), payload.constData());
    GapMsg msg;
    msg.type = Text;
    msg.data = payload;
    return msg;
}

GapProcess::OutputType GapMsg::outputType() const
{
    VESK_RETURN_VAL_IF_FAIL(type == Text, GapProcess::Stdout);
    return GapProcess::OutputType(extra.toInt());
}

GapProcess::GlobalsChange GapMsg::globalsChange() const
{
    VESK_RETURN_VAL_IF_FAIL(type == Globals, GapProcess::GlobalsAdded);
    return GapProcess::GlobalsChange(extra.toInt());
}

QDebug operator<<(QDebug dbg, const GapMsg &msg)
{
    // Without the saver, nospace() would stay in force for whatever the caller prints next.
    QDebugStateSaver saver(dbg);
    dbg.nospace() << "{ GapMsg: ";
    // Each case writes the closing brace itself. Globals, Variables and HelpPage leave the body
    // out.
    switch (msg.type) {
        case GapMsg::Text: dbg << "Text<" << msg.data << ">}"; break;
        case GapMsg::Status: dbg << "Status<" << msg.data << ">}"; break;
        case GapMsg::Reply: dbg << "Reply<" << msg.data << ">}"; break;
        case GapMsg::Prompt: dbg << "Prompt<" << msg.data << ">}"; break;
        case GapMsg::Script: dbg << "Script<" << msg.data << ">}"; break;
        case GapMsg::Markup: dbg << "Markup<" << msg.data << ">}"; break;
        case GapMsg::Globals: dbg << "Globals>}"; break;
        case GapMsg::Variables: dbg << "Variables>}"; break;
        case GapMsg::HelpPage: dbg << "HelpPage>}"; break;
        default: dbg << "?" << msg.type << ">}"; break;
    }
    return dbg;
}

QDebug operator<<(QDebug dbg, const QList<GapMsg> &msgs)
{
    QDebugStateSaver saver(dbg);
    dbg.nospace() << "(";
    for (int i = 0; i < msgs.size(); ++i) {
        if (i)
            dbg << ", ";
        dbg << msgs.at(i);
    }
    dbg << ")";
    return dbg;
}

} // namespace vesk
