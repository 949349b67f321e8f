#pragma once

#include <QByteArrayView>
#include <QString>

namespace vesk {

// UTF-8 where the bytes are UTF-8, and every other byte as its Latin-1 character: text from GAP
// (which passes the bytes of its strings through as they are, so a Latin-1 file it reads comes
// out as Latin-1) and GAP source files lose nothing and never show U+FFFD.
//
// Stateful, for a stream that arrives in pieces: a character cut at the end of one piece is
// held back until the next piece completes it. One decoder per stream.
class Utf8Decoder
{
public:
    QString decode(QByteArrayView bytes);
    // The held-back start of a character, as Latin-1: the stream paused for good (GAP shows a
    // prompt) or ended, so nothing can complete it.
    QString flush();
    bool hasPending() const { return pendingLength > 0; }

private:
    QString decodeWithPending(QByteArrayView bytes);

    unsigned char pending[4] = {};
    int pendingLength = 0;
};

// The same for bytes that are complete in themselves (a frame, a file).
QString decodeUtf8OrLatin1(QByteArrayView bytes);

} // namespace vesk
