/*
 * Turns terminal output into runs of text with attributes, one character at a time. feed() is a
 * state machine: in the Text state it copies stretches of plain text out through addText(), in the
 * other states it swallows a sequence up to its end. A complete SGR sequence goes to applySgr(),
 * which changes the attributes given to the text after it. State, gathered sequence, attributes
 * and bell count outlive the call, so pieces must be fed in the order they were written. format()
 * and paletteColour() use none of that state.
 */
#include "sarnws/ansitext.h"

#include <QBrush>
#include <QFont>

#include <algorithm>
#include <utility>

namespace sarn::ws {

namespace {

constexpr char16_t Esc = 0x1b;
constexpr char16_t Bell = 0x07;

// A parameter of an SGR sequence; -1 when it is not a number.
int number(QStringView s)
{
    // An empty parameter counts as 0, so "ESC[m" resets just as "ESC[0m" does.
    if (s.isEmpty())
        return 0;
    bool ok = false;
    const int n = s.toInt(&ok);
    // toInt() also fails on a number too large for an int; the -1 then matches no SGR code and no
    // colour range.
    return ok && n >= 0 ? n : -1;
}

QColor rgb(int r, int g, int b)
{
    // Catches the -1 of number() too; the invalid colour means "not set" to format().
    if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255)
        return QColor();
    return QColor(r, g, b);
}

// The colour of an extended colour form, from the parameters after 38 or 48: "5;N", "2;R;G;B"
// (or, with colons, "5:N", "2:R:G:B" and "2::R:G:B"). `used` receives how many it took.
QColor extendedColour(const QList<QStringView> &p, qsizetype &used)
{
    used = 0;
    if (p.isEmpty())
        return QColor();
    const int kind = number(p.at(0));
    // `used` is set before the index is checked, so a bad index is still skipped: "38;5;300;1"
    // clears the foreground and then sets bold.
    if (kind == 5 && p.size() >= 2) {
        used = 2;
        const int index = number(p.at(1));
        return index >= 0 && index <= 255 ? AnsiText::paletteColour(index) : QColor();
    }
    // For "2::10:20:30" the empty second item makes `first` 2 and `used` 5; for "2;10;20;30" they
    // are 1 and 4.
    if (kind == 2 && p.size() >= 4) {
        // The colon form may carry a colour space before the components.
        const qsizetype first = p.size() >= 5 && p.at(1).isEmpty() ? 2 : 1;
        used = first + 3;
        return rgb(number(p.at(first)), number(p.at(first + 1)), number(p.at(first + 2)));
    }
    // Unknown or cut short: everything left is taken, so that the 4 and 9 of "38;2;4;9" are not
    // read as underline and strike-out.
    used = p.size();
    return QColor();
}

} // namespace

bool AnsiText::Attributes::operator==(const Attributes &o) const
{
    // addText() merges runs by this comparison, so a new attribute must be compared here too, or
    // text that differs in it would be joined.
    return foreground == o.foreground && background == o.background && bold == o.bold
           && italic == o.italic && underline == o.underline && strikeOut == o.strikeOut
           && reverse == o.reverse;
}

QColor AnsiText::paletteColour(int index)
{
    static const QRgb basic[16] = {0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd,
                                   0x00cdcd, 0xe5e5e5, 0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00,
                                   0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};
    if (index < 0 || index > 255)
        return QColor();
    if (index < 16)
        return QColor(basic[index]);
    // A 6x6x6 cube with the levels 0, 95, 135, 175, 215 and 255. Index 208 gives i = 192, hence
    // steps 5, 2, 0 and the colour (255, 135, 0).
    if (index < 232) {
        const int i = index - 16;
        auto level = [](int v) { return v ? 55 + 40 * v : 0; };
        return QColor(level(i / 36), level(i / 6 % 6), level(i % 6));
    }
    // From 8 at index 232 to 238 at 255, in steps of 10.
    const int grey = 8 + 10 * (index - 232);
    return QColor(grey, grey, grey);
}

QTextCharFormat AnsiText::format(const Attributes &a, const QColor &plain)
{
    QColor fg = a.foreground.isValid() ? a.foreground : plain;
    QColor bg = a.background;
    // Swapped after `plain` has been filled in, so reversed text without colours gets the plain
    // colour as its background and white letters.
    if (a.reverse) {
        const QColor swapped = bg.isValid() ? bg : QColor(Qt::white);
        bg = fg;
        fg = swapped;
    }
    QTextCharFormat f;
    f.setForeground(fg);
    f.setBackground(bg.isValid() ? QBrush(bg) : QBrush());
    f.setFontWeight(a.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(a.italic);
    f.setUnderlineStyle(a.underline ? QTextCharFormat::SingleUnderline
                                    : QTextCharFormat::NoUnderline);
    f.setFontStrikeOut(a.strikeOut);
    f.setAnchor(false);
    f.setAnchorHref(QString());
    return f;
}

void AnsiText::addText(QList<Run> &out, QStringView text) const
{
    if (text.isEmpty())
        return;
    // A dropped sequence does not split a run: "ab", "ESC[K" and "cd" give one run "abcd". Only
    // runs of the same feed() call are joined.
    if (!out.isEmpty() && out.last().attributes == current)
        out.last().text += text;
    else
        out.append(Run{text.toString(), current});
}

void AnsiText::endSequence()
{
    state = Text;
    sequence.clear();
}

void AnsiText::applySgr(QStringView params)
{
    // Applied from left to right, later ones winning: "0;1;31" resets, then sets bold and palette
    // colour 1.
    const QList<QStringView> items = params.split(u';');
    for (qsizetype k = 0; k < items.size(); ++k) {
        const QStringView item = items.at(k);
        if (item.contains(u':')) {
            // "38:5:N", "48:2::R:G:B": one item with its sub-parameters.
            const QList<QStringView> sub = item.split(u':');
            // A colon item with another code, such as "4:3", changes nothing.
            const int code = number(sub.at(0));
            qsizetype used = 0;
            const QColor c = extendedColour(sub.mid(1), used);
            if (code == 38)
                current.foreground = c;
            else if (code == 48)
                current.background = c;
            continue;
        }
        const int code = number(item);
        if (code == 38 || code == 48) {
            qsizetype used = 0;
            const QColor c = extendedColour(items.mid(k + 1), used);
            (code == 38 ? current.foreground : current.background) = c;
            // Skips the colour's own parameters: in "38;5;196;1" k goes from 0 to 2, and the
            // loop's step then reaches the 1.
            k += used;
            continue;
        }
        if (code == 0) {
            current = Attributes();
        } else if (code == 1) {
            current.bold = true;
        } else if (code == 22) {
            current.bold = false;
        } else if (code == 3 || code == 23) {
            current.italic = code == 3;
        } else if (code == 4 || code == 21 || code == 24) {
            // 21 is the double underline of ECMA-48, shown as a single one.
            current.underline = code != 24;
        } else if (code == 7 || code == 27) {
            current.reverse = code == 7;
        } else if (code == 9 || code == 29) {
            current.strikeOut = code == 9;
        } else if (code >= 30 && code <= 37) {
            current.foreground = paletteColour(code - 30);
        } else if (code == 39) {
            current.foreground = QColor();
        } else if (code >= 40 && code <= 47) {
            current.background = paletteColour(code - 40);
        } else if (code == 49) {
            current.background = QColor();
        } else if (code >= 90 && code <= 97) {
            // The bright colours are the second half of the basic 16: 90 gives index 8, 97 gives
            // 15.
            current.foreground = paletteColour(code - 90 + 8);
        } else if (code >= 100 && code <= 107) {
            current.background = paletteColour(code - 100 + 8);
        }
        // Anything else (blink, faint, fonts) is left as it is.
    }
}

int AnsiText::takeBells()
{
    return std::exchange(bells, 0);
}

QList<AnsiText::Run> AnsiText::feed(const QString &text)
{
    QList<Run> out;
    const qsizetype n = text.size();
    // Start of the text not yet copied out; it has a meaning only in the Text state and is set
    // anew whenever a sequence ends.
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (state == Text) {
            if (c == Esc || c == Bell) {
                // Copied out before the sequence is read, so this text keeps the attributes in
                // force before it.
                addText(out, QStringView(text).sliced(runStart, i - runStart));
                runStart = i + 1;
                if (c == Esc)
                    state = Escape;
                else
                    ++bells;
            }
            continue;
        }
        bool again = false; // the character is not part of the sequence: read it as text
        switch (state) {
            case Escape:
                if (c == u'[')
                    state = Csi;
                else if (c == u']')
                    state = Osc;
                else if (c == u'P' || c == u'X' || c == u'^' || c == u'_')
                    state = StringCommand;
                else if (c >= 0x20 && c <= 0x2f)
                    state = Intermediate;
                else if (c >= 0x30 && c <= 0x7e)
                    endSequence();
                else
                    again = true;
                break;
            case Csi:
                if (c >= 0x40 && c <= 0x7e) {
                    // Private sequences may end in "m" as well; the ">" in "ESC[>4;1m" keeps it
                    // from being taken for colours.
                    const bool sgr =
                        c == u'm' && std::all_of(sequence.cbegin(), sequence.cend(), [](QChar p) {
                            return p.isDigit() || p == u';' || p == u':';
                        });
                    if (sgr)
                        applySgr(sequence);
                    endSequence();
                } else if (c >= 0x20 && c <= 0x3f) {
                    sequence += QChar(c);
                } else {
                    // A control character breaks the sequence off but is not lost: a newline stays
                    // in the text, an ESC starts the next sequence.
                    again = true;
                }
                break;
            case Osc:
                if (c == Bell)
                    endSequence();
                else if (c == Esc)
                    state = OscEscape;
                else
                    sequence += QChar(u'x'); // only counted
                break;
            case StringCommand:
                if (c == Esc)
                    state = StringEscape;
                else
                    sequence += QChar(u'x');
                break;
            case OscEscape:
            case StringEscape:
                // ESC \ ends the string; an ESC before anything else begins a new sequence.
                if (c == u'\\') {
                    endSequence();
                } else {
                    // Clears the string's counted characters first, or they would stand before the
                    // parameters of the new sequence. The character is then read again: the "["
                    // after that ESC opens a CSI.
                    endSequence();
                    state = Escape;
                    --i;
                    continue;
                }
                break;
            case Intermediate:
                if (c >= 0x30 && c <= 0x7e)
                    endSequence();
                else if (c >= 0x20 && c <= 0x2f)
                    sequence += QChar(u'x');
                else
                    again = true;
                break;
            case Text: break;
        }
        if (again) {
            // Stepping back cannot loop, since the Text state consumes whatever it reads.
            endSequence();
            runStart = i;
            --i;
            continue;
        }
        if (state == Text) {
            runStart = i + 1;
        } else if (sequence.size() > MaxSequence) {
            // A sequence that never ends: given up, and what follows is text again.
            endSequence();
            runStart = i + 1;
        }
    }
    // Inside a sequence nothing is pending: the text before it was copied out at its ESC.
    if (state == Text)
        addText(out, QStringView(text).sliced(runStart));
    return out;
}

} // namespace sarn::ws
