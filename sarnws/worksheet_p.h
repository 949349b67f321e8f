#pragma once

#include "sarnws/worksheet.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"

#include <QPointer>
#include <QTimer>

namespace sarn::ws {

class WorksheetPrivate : public QObject
{
    Q_OBJECT

public:
    explicit WorksheetPrivate(Worksheet *q);

    bool handleKey(QKeyEvent *e);
    void submit();
    void followLink();
    void browseHistory(bool older);
    void moveToPrompt(bool up);
    void checkLink(const QString &link);
    void queueFormatUpdate();
    const QTextCharFormat *pending() const { return hasPendingFormat ? &pendingFormat : nullptr; }
    void showCursor(const QTextCursor &c);
    void insertBlockAt(Block *block, bool afterCursor);
    // Into the output block of `type` (0 standard output, 1 errors) of the current input.
    void writeOutput(const QString &text, int type, bool markup, bool inErrorColour);

    Worksheet *q;
    TextDocument doc;
    QPointer<PromptBlock> input;
    QPointer<OutputBlock> output[2];
    QStringList history;
    int historyIndex = -1;
    QString savedText;
    bool in_input = false;
    bool overLink = false;
    QString hoveredLink;
    QStringList linkSchemes{QStringLiteral("http"), QStringLiteral("https")};
    bool trackCurrentFormat = false;
    bool hasPendingFormat = false;
    QTextCharFormat pendingFormat;
    bool formatChangeQueued = false;
    QTimer scrollTimer; // makes the end of streaming output visible
    QPointer<OutputBlock> scrollTarget;

public Q_SLOTS:
    void emitFormatChanged();
    void cursorPositionChanged();
};

} // namespace sarn::ws
