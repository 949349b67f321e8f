#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QTextCharFormat>

namespace sarn::ws {

// The terminal escapes in a program's output. SGR sequences ("ESC [ ... m": the 16 basic
// colours, the 256-colour and direct-colour forms, bold, italic, underline, strike-out,
// reverse, reset) become attributes of the text; every other escape sequence and the bell are
// dropped from the text, the bells counted (takeBells()) for the terminal's beep. Stateful across
// pieces of output: a sequence cut between two of them is read whole, and attributes hold until
// changed. An escape sequence that never ends is given up after MaxSequence characters.
class AnsiText
{
public:
    struct Attributes {
        QColor foreground; // invalid: the text's own colour
        QColor background; // invalid: none
        bool bold = false;
        bool italic = false;
        bool underline = false;
        bool strikeOut = false;
        bool reverse = false;
        bool operator==(const Attributes &o) const;
    };
    struct Run {
        QString text;
        Attributes attributes;
    };

    static constexpr int MaxSequence = 256;

    QList<Run> feed(const QString &text);
    // How many bells the text fed since the last call rang (a bell that ends an operating system
    // command is part of it, not one).
    int takeBells();

    // The character format of a run whose text is `plain` where no colour is set. Every
    // property is set, so that the format of the text before cannot leak into it.
    static QTextCharFormat format(const Attributes &attributes, const QColor &plain);
    // The palette: 0-15 the basic colours (xterm's), 16-255 the colour cube and the greys.
    static QColor paletteColour(int index);

private:
    enum State { Text, Escape, Csi, Osc, OscEscape, StringCommand, StringEscape, Intermediate };

    void addText(QList<Run> &out, QStringView text) const;
    void endSequence();
    void applySgr(QStringView params);

    State state = Text;
    QString sequence;
    Attributes current;
    int bells = 0;
};

} // namespace sarn::ws
