/*
 * Stores the two font preferences as QFont description strings and turns them back into fonts.
 * Reading and writing both go through key(), whose null result marks an unknown font. Both take
 * the default from the running system at the time of the call, so the default itself is not
 * written to the settings.
 */
#include "vesk/prefs/prefs.h"

#include "vesk/base/diagnostics.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QSettings>

namespace vesk {

namespace {
// Indexed by the FontKey value, so the order must match the enum, and the bound 2 in key() must
// follow the length of this array.
const char *const fontKeys[] = {"worksheet/font", "help/font"};

QString defaultFontDescription(Prefs::FontKey key)
{
    switch (key) {
        case Prefs::WorksheetFont:
            // The system's fixed-width font at its size: a named family may not be installed.
            return QFontDatabase::systemFont(QFontDatabase::FixedFont).toString();
        case Prefs::HelpFont: return QGuiApplication::font().toString();
    }
    return QString();
}

QFont fontFromDescription(const QString &description)
{
    QFont font;
    font.fromString(description);
    return font;
}

} // namespace

QString Prefs::key(FontKey key)
{
    const int i = int(key);
    return i >= 0 && i < 2 ? QString::fromLatin1(fontKeys[i]) : QString();
}

QFont Prefs::value(FontKey k) const
{
    const QString fs = key(k).isNull()
                           ? QString()
                           : settings()->value(key(k), defaultFontDescription(k)).toString();
    // Empty for an unknown key, and also when an empty string is stored.
    if (fs.isEmpty()) {
        diag::assertionFailed(VESK_FUNC, "!fs.isEmpty()");
        return QGuiApplication::font();
    }
    return fontFromDescription(fs);
}

void Prefs::setValue(FontKey k, const QFont &value)
{
    if (key(k).isNull()) {
        diag::notReached(VESK_FUNC, __LINE__);
        return;
    }
    // Fonts compare as fonts rebuilt from their descriptions, so compare the rebuilt forms.
    const QString current =
        fontFromDescription(settings()->value(key(k), defaultFontDescription(k)).toString())
            .toString();
    const QString wanted = fontFromDescription(value.toString()).toString();
    const QString byDefault = fontFromDescription(defaultFontDescription(k)).toString();
    if (wanted == current)
        return;
    // Dropping the key instead of storing the default lets the font follow later changes of the
    // system font.
    if (wanted == byDefault)
        settings()->remove(key(k));
    else
        settings()->setValue(key(k), value.toString());
}

} // namespace vesk
