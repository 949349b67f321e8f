/*
 * Converts between the preference text for where GAP runs and a GapConnection. fromPreference()
 * takes the text apart, and the first bad part it finds ends the parse with a connection that
 * carries an error text. toPreference() builds its text from displayName(), so the form shown in
 * messages must stay one that fromPreference() can read.
 */
#include "vesk/proc/gapconnection.h"

#include "vesk/prefs/prefs.h"

#include <QRegularExpression>

namespace vesk {

namespace {

const char *const sshPrefix = "ssh:";

// Names ssh cannot mistake for options: no leading "-", no blanks, quotes or shell characters.
bool plainName(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_.][A-Za-z0-9_.-]*$"));
    return re.match(s).hasMatch();
}

bool ipv6Address(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f:.]+(%[A-Za-z0-9_.-]+)?$"));
    return s.contains(QLatin1Char(':')) && re.match(s).hasMatch();
}

GapConnection failed(const QString &text, const QString &why)
{
    // The kind is Ssh so that isLocal() is false and a mistyped preference is not taken for this
    // computer. Both texts go into one arg() call, so a "%2" typed by the user is not replaced.
    GapConnection c;
    c.kind = GapConnection::Ssh;
    c.error = QStringLiteral("The GAP connection \"%1\" in the preferences is not valid: %2.")
                  .arg(text, why);
    return c;
}

} // namespace

QString GapConnection::displayName() const
{
    if (isLocal())
        return QStringLiteral("this computer");
    QString s = user.isEmpty() ? QString() : user + QLatin1Char('@');
    // Brackets keep the colons of an IPv6 address apart from the port: host "::1" with port 2222
    // gives "[::1]:2222".
    s += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (port > 0)
        s += QLatin1Char(':') + QString::number(port);
    return s;
}

QString GapConnection::toPreference() const
{
    return isLocal() ? QStringLiteral("local") : QLatin1String(sshPrefix) + displayName();
}

GapConnection GapConnection::fromPreference(const QString &text, const QString &remoteCommand)
{
    GapConnection c;
    c.remoteCommand =
        remoteCommand.trimmed().isEmpty() ? QStringLiteral("gap") : remoteCommand.trimmed();
    const QString t = text.trimmed();
    if (t.isEmpty() || t == QLatin1String("local"))
        return c;
    if (!t.startsWith(QLatin1String(sshPrefix)))
        return failed(text,
                      QStringLiteral("it is neither \"local\" nor \"ssh:[user@]host[:port]\""));
    QString rest = t.mid(int(qstrlen(sshPrefix)));
    c.kind = Ssh;
    // Split at the last "@": in "a@b@host" the user is "a@b", which plainName() refuses, as it
    // does an empty user.
    const int at = int(rest.lastIndexOf(QLatin1Char('@')));
    if (at >= 0) {
        c.user = rest.left(at);
        rest = rest.mid(at + 1);
        if (!plainName(c.user))
            return failed(text, QStringLiteral("the user name is not a plain name"));
    }
    QString portText;
    bool hasPort = false;
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = int(rest.indexOf(QLatin1Char(']')));
        if (close < 0)
            return failed(text, QStringLiteral("the \"[\" of the address is not closed"));
        // For "[::1]:2222" close is 4, the host "::1" and the port text "2222".
        c.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(QLatin1Char(':')))
            return failed(text, QStringLiteral("only a port may follow the address"));
        hasPort = !after.isEmpty();
        portText = after.mid(1);
        if (!ipv6Address(c.host))
            return failed(text, QStringLiteral("the address in brackets is not an IPv6 address"));
    } else {
        // An IPv6 address without brackets fails: "fe80::1" gives the host "fe80" and the port
        // text ":1", which is no number.
        const int colon = int(rest.indexOf(QLatin1Char(':')));
        c.host = colon < 0 ? rest : rest.left(colon);
        hasPort = colon >= 0;
        portText = rest.mid(colon + 1);
        if (!plainName(c.host))
            return failed(text, QStringLiteral("the host name is missing or not a plain name"));
    }
    // hasPort is kept apart from the text so that "host:" is an error and does not mean the
    // default port.
    if (hasPort) {
        bool ok = false;
        const int port = portText.toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return failed(text, QStringLiteral("the port is not a number from 1 to 65535"));
        c.port = port;
    }
    return c;
}

GapConnection GapConnection::fromPrefs()
{
    const Prefs prefs;
    return fromPreference(prefs.value(Prefs::GapConnectTo), prefs.value(Prefs::GapRemoteCommand));
}

bool GapConnection::operator==(const GapConnection &o) const
{
    // A new field must be added here, or connections that differ only in it compare equal.
    return kind == o.kind && user == o.user && host == o.host && port == o.port
           && remoteCommand == o.remoteCommand && sshOptions == o.sshOptions
           && sshProgram == o.sshProgram && error == o.error;
}

} // namespace vesk
