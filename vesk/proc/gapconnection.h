#pragma once

#include <QString>
#include <QStringList>

namespace vesk {

// Where GAP runs: on this computer, or on another one reached with the system's ssh client.
// Written in the preferences as "local" or "ssh:[user@]host[:port]"; the remote GAP command
// is a preference of its own.
struct GapConnection {
    enum Kind { Local, Ssh };

    Kind kind = Local;
    QString user;
    QString host;
    int port = 0; // 0: ssh's own default
    // A shell command line on the remote host; GAP's arguments follow it.
    QString remoteCommand = QStringLiteral("gap");
    // Further ssh client options (an identity, a known-hosts file); never from the preferences.
    QStringList sshOptions;
    QString sshProgram = QStringLiteral("ssh");
    // Why the preference could not be read; a connection with an error never starts.
    QString error;

    bool isLocal() const { return kind == Local; }
    // "user@host:port" as a person would write it, for messages.
    QString displayName() const;
    QString toPreference() const;

    // Reads "local", "" or "ssh:[user@]host[:port]" (an IPv6 address in brackets). A host or
    // user that ssh could take for an option, or anything else odd, leaves `error` set.
    static GapConnection fromPreference(const QString &text,
                                        const QString &remoteCommand = QStringLiteral("gap"));
    static GapConnection fromPrefs();

    bool operator==(const GapConnection &o) const;
    bool operator!=(const GapConnection &o) const { return !(*this == o); }
};

} // namespace vesk
