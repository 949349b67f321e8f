#pragma once

#include "vesk/base/appcore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class QFont;
class QSettings;
class QVariant;

namespace vesk {

// The one typed door to the preferences file. A value written equal to its default is removed,
// so the file only holds what the user changed. The font preferences are defined in
// vesk_prefs_fonts (they need the GUI); everything else needs only the core library.
class Prefs
{
public:
    // Fixed underlying types: a key out of range is a value the lookups can report, not
    // undefined behaviour the compiler may assume away.
    enum FontKey : int { WorksheetFont, HelpFont };
    enum ByteArrayKey : int { PrintPageSetup };
    enum StringListKey : int { HelpBookmarks, GapExtraRoots, GapWatchFiles };
    enum StringKey : int {
        GapRootDir,
        GapExe,
        GapArgs,
        HelpHome,
        GapFileFormat,
        // Where GAP runs: "local", or "ssh:[user@]host[:port]" (see GapConnection).
        GapConnectTo,
        // The command that starts GAP on the remote host of an ssh connection.
        GapRemoteCommand,
        // The colours of input's tokens and of a matching pair's background ("#rrggbb").
        HighlightKeyword,
        HighlightGlobal,
        HighlightNumber,
        HighlightString,
        HighlightCharacter,
        HighlightComment,
        HighlightPair
    };
    // RunStopsOnError: a run of the worksheet's inputs stops after an input that erred.
    // GapSpare: a spare GAP is kept started for the next restart or new window.
    // GapBreakLoop: an error leaves GAP in its break loop (brk>), as in GAP's terminal; off by
    // default (GAP's -T).
    enum BoolKey : int { GapSaveWorkspace, GapUseDefault, RunStopsOnError, GapBreakLoop, GapSpare };
    // Seconds between writes of a modified worksheet's recovery copy; 0: none. Lines of one
    // output shown before the rest folds away; 0: never folds.
    enum IntKey : int { AutosaveSeconds, OutputFoldLines };

    explicit Prefs(SettingsType type = SettingsPrefs) : type(type) {}

    QFont value(FontKey key) const;
    QByteArray value(ByteArrayKey key) const;
    QStringList value(StringListKey key) const;
    QString value(StringKey key) const;
    bool value(BoolKey key) const;
    int value(IntKey key) const;

    void setValue(FontKey key, const QFont &value);
    void setValue(ByteArrayKey key, const QByteArray &value);
    void setValue(StringListKey key, const QStringList &value);
    void setValue(StringKey key, const QString &value);
    void setValue(BoolKey key, bool value);
    void setValue(IntKey key, int value);

    // The value a string key has while the user has not set it.
    static QString defaultValue(StringKey key);

    // The key string written to the file, or a null string for a value outside the enum.
    static QString key(FontKey key);
    static QString key(ByteArrayKey key);
    static QString key(StringListKey key);
    static QString key(StringKey key);
    static QString key(BoolKey key);
    static QString key(IntKey key);

private:
    QSettings *settings() const;
    void store(const QString &key, const QVariant &value, const QVariant &defaultValue) const;

    SettingsType type;
};

} // namespace vesk
