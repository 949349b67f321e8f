// Throughput of the GAP output stream decoder over realistic GAP output, fed in 64 KiB chunks as
// a pipe delivers them: frames cut out, then text decoded from UTF-8 and GAP's error reports
// told from the rest, as GapProcess does before anything is shown.
#include "vesk/base/utf8decoder.h"
#include "vesk/proc/gaperrorsplitter.h"
#include "vesk/proc/gapprocessparser.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

using vesk::GapErrorSplitter;
using vesk::GapMsg;
using vesk::GapProcessParser;
using vesk::Utf8Decoder;

namespace {

// Frames carry a session key, as a real GAP start's do.
const QByteArray key("3f9a0c17d2b84e65a1c09e7f3b2d5c48");
const QByteArray magic = "@VESK" + key + "@";

QByteArray frame(const QByteArray &payload)
{
    return magic + 'v' + payload + magic + 'e';
}

// A session's worth of output: results of all sizes, prompts after each statement, global name
// lists, help markup, package banners in UTF-8, error reports with their traces and the
// occasional e-mail address or "@" in text.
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
        } else if (r < 89) {
            out += "Mail bugs to support@gap-system.org; see also \"@\" in ?Strings\n";
        } else if (r < 91) {
            out += "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80 Loading  Alnuth 3.2.1 (by Bettina Eick, "
                   "Andreas Distler and J\xc3\xbcrgen M\xc3\xbcller) \xce\xb1\xe2\x86\x92\xce\xb2 "
                   "\xe6\x97\xa5\xe6\x9c\xac\n";
        } else if (r < 92) {
            out += "Error, Rational operations: <divisor> must not be zero in\n"
                   "  1 / x at *stdin*:1 called from \nf( y - 1 ) at *stdin*:1 called from\n"
                   "<function \"g\">( <arguments> )\n called from read-eval loop at *stdin*:1\n";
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
    double bestFramesOnly = 0;
    qsizetype records = 0;
    qsizetype characters = 0;
    for (int round = 0; round < 10; ++round) {
        // Every other round cuts frames only, for comparison.
        const bool decode = round % 2 == 0;
        GapProcessParser parser;
        parser.setSessionKey(key);
        Utf8Decoder decoders[2];
        GapErrorSplitter errors;
        QList<GapMsg> out;
        QList<GapErrorSplitter::Piece> pieces;
        records = 0;
        if (decode)
            characters = 0;
        QElapsedTimer timer;
        timer.start();
        for (qsizetype pos = 0; pos < stream.size(); pos += chunk) {
            const char *data = stream.constData() + pos;
            uint len = uint(std::min(chunk, stream.size() - pos));
            while (len > 0)
                parser.readChars(&data, &len, out);
            records += out.size();
            for (const GapMsg &m : std::as_const(out)) {
                if (!decode)
                    break;
                if (m.type == GapMsg::Text) {
                    pieces.clear();
                    errors.feed(decoders[m.outputType()].decode(m.data), pieces);
                    for (const auto &piece : std::as_const(pieces))
                        characters += piece.text.size();
                } else {
                    characters += vesk::decodeUtf8OrLatin1(m.data).size();
                    if (m.type == GapMsg::Prompt)
                        characters += errors.finish().size();
                }
            }
            out.clear(); // handed on as one batch
        }
        const double secs = double(timer.nsecsElapsed()) / 1e9;
        double &b = decode ? best : bestFramesOnly;
        b = std::max(b, double(stream.size()) / 1e6 / secs);
    }
    std::printf("stream_parser_MBps: %.0f\n", best);
    std::fprintf(stderr, "(%lld records, %lld characters per pass; frames alone: %.0f MB/s)\n",
                 static_cast<long long>(records), static_cast<long long>(characters),
                 bestFramesOnly);
    return 0;
}
