// Throughput of the GAP output stream decoder over realistic GAP output, fed in 64 KiB chunks as
// a pipe delivers them.
#include "vesk/proc/gapprocessparser.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

using vesk::GapMsg;
using vesk::GapProcessParser;

namespace {

// Frames carry a session key, as a real GAP start's do.
const QByteArray key("3f9a0c17d2b84e65a1c09e7f3b2d5c48");
const QByteArray magic = "@VESK" + key + "@";

QByteArray frame(const QByteArray &payload)
{
    return magic + 'v' + payload + magic + 'e';
}

// A session's worth of output: results of all sizes, prompts after each statement, global name
// lists, help markup and the occasional e-mail address or "@" in text.
QByteArray makeStream(qsizetype size)
{
    QRandomGenerator rng(2024);
    QByteArray names;
    for (int i = 0; i < 40; ++i)
        names += "SomeGlobalFunction" + QByteArray::number(i) + "\n";
    const QByteArray globals = frame("globals-added:" + names);
    QByteArray markup = "markup:<p>Help: several entries match <b>Size</b>:</p><ul>";
    for (int i = 0; i < 12; ++i)
        markup += "<li><a href=\"gfile:/usr/share/gap/doc/ref/chap39.html#X858ADA3B7A684421\">"
                  "Reference: Size</a></li>";
    markup += "</ul>";
    const QByteArray help = frame(markup);
    const QByteArray prompt = frame("prompt:gap> ");

    QByteArray out;
    out.reserve(size + 65536);
    while (out.size() < size) {
        const quint32 r = rng.bounded(100);
        if (r < 60) {
            // a list or a matrix row by row
            const int lines = int(rng.bounded(1, 40));
            for (int l = 0; l < lines; ++l) {
                out += "[ ";
                for (int k = 0; k < 12; ++k)
                    out += QByteArray::number(rng.bounded(100000)) + ", ";
                out += "\n  ";
            }
            out += "]\n";
        } else if (r < 85) {
            out += "Group([ (1,2,3,4,5,6,7,8), (1,2) ])\n<pc group of size 1024 with 10 "
                   "generators>\n";
        } else if (r < 92) {
            out += "Mail bugs to support@gap-system.org; see also \"@\" in ?Strings\n";
        } else if (r < 97) {
            out += help;
        } else {
            out += globals;
        }
        out += prompt;
    }
    return out;
}

} // namespace

int main()
{
    const QByteArray stream = makeStream(64 * 1024 * 1024);
    const qsizetype chunk = 64 * 1024;

    double best = 0;
    qsizetype records = 0;
    for (int round = 0; round < 5; ++round) {
        GapProcessParser parser;
        parser.setSessionKey(key);
        QList<GapMsg> out;
        records = 0;
        QElapsedTimer timer;
        timer.start();
        for (qsizetype pos = 0; pos < stream.size(); pos += chunk) {
            const char *data = stream.constData() + pos;
            uint len = uint(std::min(chunk, stream.size() - pos));
            while (len > 0)
                parser.readChars(&data, &len, out);
            records += out.size();
            out.clear(); // handed on as one batch
        }
        const double secs = double(timer.nsecsElapsed()) / 1e9;
        best = std::max(best, double(stream.size()) / 1e6 / secs);
    }
    std::printf("stream_parser_MBps: %.0f\n", best);
    std::fprintf(stderr, "(%lld records per pass)\n", static_cast<long long>(records));
    return 0;
}
