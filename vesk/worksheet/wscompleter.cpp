/*
 * Keeps a sorted list of names in step with a GapGlobals object and completes the name before the
 * text cursor from it. A region from regionAtCursor() goes to completeRegion(), which loads the
 * list into the model if needed, filters it by the region's text, and then inserts a sole match or
 * extends the text and opens the popup. Both a sole match and a picked one arrive through the
 * activated signal at doActivated(), which replaces the remembered region. Hiding the popup
 * releases model and region on a later turn of the event loop.
 */
#include "vesk/worksheet/wscompleter.h"

#include "sarnws/worksheet.h"
#include "sarnws/wstextdocument.h"
#include "vesk/base/diagnostics.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>

namespace vesk {

namespace {
// The limit to 128 matters because isLetterOrNumber() alone also accepts accented and non-Latin
// letters.
bool isNameChar(QChar c)
{
    return c.unicode() < 128
           && (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'));
}
} // namespace

WsCompleter::WsCompleter(sarn::ws::Worksheet *textEdit) : QCompleter(textEdit), textEdit(textEdit)
{
    setModel(&model);
    setWidget(textEdit);
    setCompletionMode(QCompleter::PopupCompletion);
    // This promises QCompleter a sorted model, so names has to stay in QString's own
    // case-sensitive order or matches can be missed.
    setModelSorting(QCompleter::CaseSensitivelySortedModel);
    setCaseSensitivity(Qt::CaseSensitive);
    setWrapAround(false);
    connect(this, qOverload<const QString &>(&QCompleter::activated), this,
            &WsCompleter::doActivated);
}

void WsCompleter::setGlobals(GapGlobals *globals)
{
    names = globals->names();
    connect(globals, &GapGlobals::namesAdded, this,
            qOverload<const QStringList &>(&WsCompleter::addNames));
    connect(globals, &GapGlobals::namesRemoved, this,
            qOverload<const QStringList &>(&WsCompleter::removeNames));
    connect(globals, &GapGlobals::cleared, this, &WsCompleter::clearNames);
}

void WsCompleter::addNames(const QStringList &batch)
{
    if (batch.size() <= 100) {
        for (const QString &s : batch)
            addSorted(names, s);
        return;
    }
    // The first batch of a fresh GAP holds all its names: one sort.
    names += batch;
    std::sort(names.begin(), names.end());
}

void WsCompleter::removeNames(const QStringList &batch)
{
    for (const QString &s : batch)
        removeSorted(names, s);
}

void WsCompleter::addNames(const char *data, uint len)
{
    addNames(GapGlobals::splitNames(QByteArray(data, int(len))));
}

void WsCompleter::removeNames(const char *data, uint len)
{
    removeNames(GapGlobals::splitNames(QByteArray(data, int(len))));
}

void WsCompleter::clearNames()
{
    hidePopup();
    names.clear();
    model.setStringList(QStringList());
}

// Selects the name characters left of the cursor only: in "a+Size" with the cursor after "z", pos
// walks from 5 to 2 and the region is "Siz". The cursor is null when no name character precedes
// it.
QTextCursor WsCompleter::regionAtCursor() const
{
    diag::fixmeOnce(VESK_FUNC);
    QTextCursor c = textEdit->textCursor();
    if (c.atBlockStart())
        return QTextCursor();
    QTextCursor walk = c;
    walk.clearSelection();
    const QString line = c.block().text();
    int pos = c.positionInBlock();
    const int end = pos;
    while (pos > 0 && isNameChar(line.at(pos - 1)))
        --pos;
    if (pos == end)
        return QTextCursor();
    QTextCursor region = c;
    region.setPosition(c.block().position() + pos);
    region.setPosition(c.block().position() + end, QTextCursor::KeepAnchor);
    return region;
}

bool WsCompleter::isPopupVisible() const
{
    return popup() && popup()->isVisible();
}

void WsCompleter::hidePopup()
{
    if (popup())
        popup()->hide();
    // Deferred so that an activation still in progress keeps its region and model. The explicit
    // timer also covers a completion that never showed the popup, where no Hide event follows.
    QTimer::singleShot(0, this, &WsCompleter::doUnsetModel);
}

void WsCompleter::doUnsetModel()
{
    if (modelSet) {
        modelSet = false;
        model.setStringList(QStringList());
    }
    completedRegion = QTextCursor();
}

void WsCompleter::replaceRegion(const QString &text)
{
    QTextCursor c = completedRegion;
    // The start is saved before the edit moves the cursor. Afterwards the region spans the new
    // text, so a later pick replaces an already extended prefix as a whole.
    const int start = c.selectionStart();
    textEdit->document()->insertInteractive(c, text, nullptr, false);
    textEdit->setTextCursor(c);
    completedRegion = c;
    completedRegion.setPosition(start);
    completedRegion.setPosition(c.position(), QTextCursor::KeepAnchor);
}

void WsCompleter::completeRegion(const QTextCursor &region)
{
    const bool wasVisible = isPopupVisible();
    const QString prefix = region.selectedText();
    auto nothing = [&] {
        if (!wasVisible)
            textEdit->beep();
        hidePopup();
    };
    if (prefix.isEmpty()) {
        nothing();
        return;
    }
    // The model is a snapshot: names added while it is loaded are offered only after
    // doUnsetModel() has run.
    if (!modelSet) {
        modelSet = true;
        model.setStringList(names);
    }
    setCompletionPrefix(prefix);
    completedRegion = region;
    const int count = completionCount();
    if (count == 0) {
        nothing();
        return;
    }
    // With the popup already open, the list is just filtered again; even a single match is left
    // for the user to pick.
    if (!wasVisible) {
        if (count == 1) {
            setCurrentRow(0);
            const QString only = currentCompletion();
            if (only == prefix) {
                textEdit->beep();
                hidePopup();
                return;
            }
            Q_EMIT activated(only);
            return;
        }
        // The completions are consecutive in the sorted model: the common prefix of all is
        // that of the first and the last.
        setCurrentRow(0);
        const QString first = currentCompletion();
        setCurrentRow(count - 1);
        const QString last = currentCompletion();
        int n = 0;
        while (n < first.size() && n < last.size() && first.at(n) == last.at(n))
            ++n;
        // For the prefix "Si" with "Size" first and "SizeScreen" last, n is 4 and "Size" is
        // inserted. If n is still 2, the text stays as typed.
        if (n > prefix.size()) {
            replaceRegion(first.left(n));
            setCompletionPrefix(first.left(n));
        }
    }
    popup()->setCurrentIndex(completionModel()->index(0, 0));
    QRect rect = textEdit->cursorRect(completedRegion);
    rect.setWidth(popup()->sizeHintForColumn(0) + popup()->verticalScrollBar()->sizeHint().width());
    complete(rect);
}

void WsCompleter::doActivated(const QString &text)
{
    if (completedRegion.isNull()) {
        diag::assertionFailed(VESK_FUNC, "!completedRegion.isNull()");
        return;
    }
    replaceRegion(text);
    textEdit->setTextCursor(textEdit->textCursor()); // no selection, cursor at the end
    hidePopup();
}

bool WsCompleter::eventFilter(QObject *obj, QEvent *event)
{
    // Catches hiding by QCompleter itself, which can precede its activated signal; clearing at
    // once would leave doActivated() with a null region.
    if (modelSet && event->type() == QEvent::Hide && obj == popup())
        QTimer::singleShot(0, this, &WsCompleter::doUnsetModel);
    return QCompleter::eventFilter(obj, event);
}

} // namespace vesk
