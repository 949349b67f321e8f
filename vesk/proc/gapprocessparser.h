#pragma once

#include "vesk/proc/gapmsg.h"

#include <QByteArray>
#include <QList>

namespace vesk {

// Cuts one output channel of a GAP child into text records and frames. Frames are
//   magic "v" payload magic "e"   or   magic "f" 8 hex digits of length, payload,
// where the magic is "@VESK" + the session key + "@" ("@VESK@" without a key). The key is drawn
// afresh for every GAP start, so text that GAP merely prints cannot forge a frame.
// Knows nothing of processes; any chunking of the same bytes gives the same frames.
class GapProcessParser
{
public:
    enum InputState {
        InputNormal = 0,
        InputMagic = 1,
        InputDataType = 2,
        InputDataLen = 3,
        InputDataFixed = 4,
        InputDataVar = 5,
        InputMaybeDataEnd = 6,
    };

    static constexpr int MAGIC_LEN = 6;
    static constexpr int LENGTH_LEN = 8;
    static constexpr const char *MAGIC = "@VESK@";
    // Largest payload a variable frame may collect before the frame is given up as text; no such
    // frame is ever written by the support script, so this only bounds memory on broken output.
    static constexpr int DefaultMaxVarFrame = 256 * 1024 * 1024;
    // Fixed frames announcing this length or more are refused.
    static constexpr quint32 MaxFixedFrame = 0x7fffffffu;

    explicit GapProcessParser(GapProcess::OutputType outputType = GapProcess::Stdout);

    // Frames must carry this key from now on; anything else that looks like one is text.
    void setSessionKey(const QByteArray &key);
    const QByteArray &currentMagic() const { return magic; }

    // Runs the step of the current state once, consuming at least one byte when *len is not 0,
    // and appends every finished record to `out`.
    void readChars(const char **data, uint *len, QList<GapMsg> &out);
    // Feeds a whole chunk.
    void feed(const char *data, uint len, QList<GapMsg> &out);

    InputState state() const { return inputState; }
    void setMaxVarFrame(int bytes) { maxVarFrame = bytes; }

private:
    void readCharsNormal(const char **data, uint *len);
    void readCharsMagic(const char **data, uint *len);
    void readCharsDataType(const char **data, uint *len);
    void readCharsDataLen(const char **data, uint *len);
    void readCharsDataFixed(const char **data, uint *len);
    void readCharsDataVar(const char **data, uint *len);
    void readCharsMaybeDataEnd(const char **data, uint *len);
    static quint32 get_length(const QByteArray &digits);

    void addText(const char *data, int len);
    void appendPayload(const char *data, int len);

    QByteArray magic;
    QByteArray inputBuf;
    QByteArray inputBuf2;
    quint32 inputDataLen = 0;
    InputState inputState = InputNormal;
    GapProcess::OutputType outputType;
    QList<GapMsg> messages;
    int maxVarFrame = DefaultMaxVarFrame;
};

} // namespace vesk
