#pragma once

#include <QRegularExpression>
#include <QString>

// The diagnostics name the reporting function by its signature as the compiler spells it
// (VESK_FUNC): GCC writes "QSettings* f(const QString&)", Clang "QSettings *f(const QString &)"
// and "(anonymous namespace)::" in front of local helpers. Tests match the whole message with the
// function's qualified name and the text after the signature, and leave the rest to the compiler.
inline QRegularExpression funcMessage(const QString &qualifiedName, const QString &text)
{
    return QRegularExpression(QStringLiteral("^(?:.*[ *&])?(?:\\(anonymous namespace\\)::)?")
                              + QRegularExpression::escape(qualifiedName)
                              + QStringLiteral("\\(.*\\)(?: const)?: ")
                              + QRegularExpression::escape(text) + QLatin1Char('$'));
}

// A logged message with the signature in front cut to the function's qualified name:
// "quint32 vesk::P::get_length(const QByteArray&): text" becomes "vesk::P::get_length: text".
// Messages that do not start with a signature stay as they are.
inline QString briefFuncMessage(QString message)
{
    static const QRegularExpression signature(
        QStringLiteral("^(?:[^(]*[ *&])?([A-Za-z_][A-Za-z_0-9:~]*)\\(.*?\\)(?: const)?: "));
    message.remove(QStringLiteral("(anonymous namespace)::"));
    const QRegularExpressionMatch m = signature.match(message);
    if (!m.hasMatch())
        return message;
    return m.captured(1) + QStringLiteral(": ") + message.mid(m.capturedEnd());
}
