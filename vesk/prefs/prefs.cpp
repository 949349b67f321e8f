/*
 * Reads and writes preferences through enum keys that index tables of key strings. A getter falls
 * back on the key's default, and the matching setter hands that same default to store(), which
 * decides whether an entry is written, removed or left alone. The two defaults must agree, or a
 * removed entry would read back as something else. Both check the key before touching the
 * settings.
 */
#include "vesk/prefs/prefs.h"

#include "vesk/base/diagnostics.h"

#include <QSettings>

namespace vesk {

namespace {
// N comes from the table itself, so the bound follows its length. A negative key is rejected
// before the cast to size_t. The null result is what callers test for.
template <typename Enum, size_t N>
QString keyOf(Enum key, const char *const (&keys)[N])
{
    const int i = int(key);
    return i >= 0 && size_t(i) < N ? QString::fromLatin1(keys[i]) : QString();
}

// In these tables the position is the enum value: GapConnectTo is 5 and finds "gap/connection".
// Reordering an enum or a table alone would attach stored values to the wrong preference.
const char *const byteArrayKeys[] = {"print/page-setup"};
const char *const stringListKeys[] = {"help/bookmarks", "gap/extraroots", "gap/watchfiles"};
const char *const stringKeys[] = {"gap/rootdir",        "gap/exe",           "gap/args",
                                  "help/home",          "gap-file/format",   "gap/connection",
                                  "gap/remote-command", "highlight/keyword", "highlight/global",
                                  "highlight/number",   "highlight/string",  "highlight/character",
                                  "highlight/comment",  "highlight/pair"};
const char *const boolKeys[] = {"gap/save-workspace", "gap/use-default",
                                "worksheet/run-stops-on-error", "gap/break-loop", "gap/spare"};
const char *const intKeys[] = {"worksheet/autosave-seconds", "worksheet/fold-lines"};
// Runs parallel to intKeys and is indexed without a bounds check, so a new key needs an entry in
// both.
const int intDefaults[] = {60, 2000};

QString defaultString(Prefs::StringKey key)
{
    switch (key) {
        case Prefs::GapFileFormat: return QStringLiteral("workspace");
        case Prefs::GapConnectTo: return QStringLiteral("local");
        case Prefs::GapRemoteCommand: return QStringLiteral("gap");
        // Middle tones: readable on a white page and on a dark one alike.
        case Prefs::HighlightKeyword: return QStringLiteral("#3b6fd4");
        case Prefs::HighlightGlobal: return QStringLiteral("#a04fc0");
        case Prefs::HighlightNumber: return QStringLiteral("#c06000");
        case Prefs::HighlightString: return QStringLiteral("#2f9445");
        case Prefs::HighlightCharacter: return QStringLiteral("#11908a");
        case Prefs::HighlightComment: return QStringLiteral("#808080");
        // Shown half transparent behind the pair's text.
        case Prefs::HighlightPair: return QStringLiteral("#e0a030");
        // The remaining string keys, such as GapExe, default to a null string.
        default: return QString();
    }
}

// Strings compare as strings (null equals empty), fonts through their descriptions, byte arrays
// byte for byte, anything else as variants.
bool sameValue(const QVariant &a, const QVariant &b)
{
    // One string side is enough, because a settings backend may return a number or bool as text: a
    // stored "60" then equals the int 60.
    if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString)
        return a.toString() == b.toString();
    if (a.typeId() == QMetaType::QByteArray)
        return a.toByteArray() == b.toByteArray();
    return a == b;
}
} // namespace

QString Prefs::defaultValue(StringKey key)
{
    return defaultString(key);
}

QString Prefs::key(ByteArrayKey key)
{
    return keyOf(key, byteArrayKeys);
}
QString Prefs::key(StringListKey key)
{
    return keyOf(key, stringListKeys);
}
QString Prefs::key(StringKey key)
{
    return keyOf(key, stringKeys);
}
QString Prefs::key(BoolKey key)
{
    return keyOf(key, boolKeys);
}
QString Prefs::key(IntKey key)
{
    return keyOf(key, intKeys);
}

// Asked for anew on each access, so the object holds only the type that selects the settings.
QSettings *Prefs::settings() const
{
    return AppCore::settings(type);
}

void Prefs::store(const QString &k, const QVariant &value, const QVariant &defaultValue) const
{
    QSettings *s = settings();
    // An absent entry reads as the default here, so setting the default on an untouched key writes
    // nothing.
    if (sameValue(value, s->value(k, defaultValue)))
        return;
    // With 120 stored for AutosaveSeconds, setting 60 removes the entry, and later reads get 60
    // from intDefaults.
    if (sameValue(value, defaultValue))
        s->remove(k);
    else
        s->setValue(k, value);
}

QByteArray Prefs::value(ByteArrayKey k) const
{
    if (key(k).isNull()) {
        diag::notReached(VESK_FUNC, __LINE__);
        return QByteArray();
    }
    return settings()->value(key(k), QByteArray()).toByteArray();
}

QStringList Prefs::value(StringListKey k) const
{
    if (key(k).isNull()) {
        diag::notReached(VESK_FUNC, __LINE__);
        return QStringList();
    }
    // A lone string in the settings converts to a list of one element.
    return settings()->value(key(k), QStringList()).toStringList();
}

QString Prefs::value(StringKey k) const
{
    if (key(k).isNull()) {
        diag::notReached(VESK_FUNC, __LINE__);
        return QString();
    }
    return settings()->value(key(k), defaultString(k)).toString();
}

bool Prefs::value(BoolKey k) const
{
    if (key(k).isNull()) {
        diag::notReached(VESK_FUNC, __LINE__);
        return false;
    }
    // The comparison is the default itself: false for GapBreakLoop, true for the other bool keys.
    // A new key that should start off must be added here and in the setter.
    return settings()->value(key(k), k != GapBreakLoop).toBool();
}

int Prefs::value(IntKey k) const
{
    if (key(k).isNull()) {
        diag::notReached(VESK_FUNC, __LINE__);
        return 0;
    }
    bool ok = false;
    const int v = settings()->value(key(k), intDefaults[k]).toInt(&ok);
    // Text that is no number, such as "abc", would convert to 0, which switches the feature off
    // for both keys; the default is used instead.
    return ok ? v : intDefaults[k];
}

void Prefs::setValue(IntKey k, int value)
{
    // This check also protects intDefaults[k] below. A key out of range is reported and the value
    // dropped.
    if (key(k).isNull()) {
        diag::notReached(VESK_FUNC, __LINE__);
        return;
    }
    store(key(k), value, intDefaults[k]);
}

void Prefs::setValue(ByteArrayKey k, const QByteArray &value)
{
    if (key(k).isNull()) {
        diag::notReached(VESK_FUNC, __LINE__);
        return;
    }
    store(key(k), value, QByteArray());
}

void Prefs::setValue(StringListKey k, const QStringList &value)
{
    if (key(k).isNull()) {
        diag::notReached(VESK_FUNC, __LINE__);
        return;
    }
    store(key(k), value, QStringList());
}

void Prefs::setValue(StringKey k, const QString &value)
{
    if (key(k).isNull()) {
        diag::notReached(VESK_FUNC, __LINE__);
        return;
    }
    // An empty GapExe equals its null default and is removed, while an empty GapFileFormat differs
    // from "workspace" and is stored as empty.
    store(key(k), value, defaultString(k));
}

void Prefs::setValue(BoolKey k, bool value)
{
    if (key(k).isNull()) {
        diag::notReached(VESK_FUNC, __LINE__);
        return;
    }
    // Must mirror the getter's default: GapSpare set to false is stored, GapBreakLoop set to false
    // is not.
    store(key(k), value, k != GapBreakLoop);
}

} // namespace vesk
