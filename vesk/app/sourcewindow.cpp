/*
 * Shows a text file read-only in a window of its own with one line selected, and uses the window
 * already open for a path where there is one. showSource is the way in: it looks for the path in a
 * list of live windows and otherwise builds a window, loads the file into it and keeps it only if
 * the load succeeded. The list holds plain pointers that the constructor enters and the destructor
 * takes out. The text has to be loaded before a line is sought, because lines are found as
 * paragraphs of the loaded document.
 */
#include "vesk/app/sourcewindow.h"

#include "vesk/base/diagnostics.h"
#include "vesk/prefs/prefs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextEdit>

#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vesk {

namespace {

QList<SourceWindow *> &sourceWindows()
{
    static QList<SourceWindow *> list;
    return list;
}

// Opens a regular file only: a FIFO or device put in its place must not block the program.
bool openRegularFile(QFile &f, QString *error)
{
#ifdef Q_OS_UNIX
    // O_NONBLOCK makes open() return at once on a FIFO that has no writer. The type is then
    // checked on the descriptor and not on the path, so the thing checked is the thing read even
    // if the path is replaced in between.
    const int fd =
        ::open(QFile::encodeName(f.fileName()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = SourceWindow::tr("could not open the file");
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = SourceWindow::tr("not a regular file");
        return false;
    }
    // From here on f owns the descriptor and closes it with itself; until this succeeds, each way
    // out has to close it by hand.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = f.errorString();
        return false;
    }
    return true;
#else
    if (!QFileInfo(f.fileName()).isFile()) {
        *error = SourceWindow::tr("not a regular file");
        return false;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return false;
    }
    return true;
#endif
}

// UTF-8 when the bytes are, else Latin-1: nothing of the file is lost either way.
QString decodedText(const QByteArray &bytes)
{
    // hasError() speaks only for bytes already converted, so the conversion comes first. The bytes
    // 63 E9 20 are not UTF-8, because E9 needs continuation bytes after it, and are read as
    // Latin-1 instead.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

} // namespace

SourceWindow::SourceWindow(const QString &path)
    : TextEditWindow(QStringLiteral("source")), file(path), text(new QTextEdit(this))
{
    sourceWindows().append(this);
    text->setObjectName(QStringLiteral("sourceText"));
    text->setReadOnly(true);
    text->setAcceptRichText(false);
    text->setLineWrapMode(QTextEdit::NoWrap);
    text->setFont(Prefs().value(Prefs::WorksheetFont));
    setCentralWidget(text);
    setWindowFilePath(path);
    setWindowTitle(QFileInfo(path).fileName());

    createMenus();
    resize(700, 600); // until a size is remembered
    restoreGeometryState();
}

void SourceWindow::createMenus()
{
    QAction *aCopy = createAction("actionCopy", tr("&Copy"), QString(), QKeySequence::Copy);
    QAction *aSelectAll =
        createAction("actionSelectAll", tr("Select &All"), QString(), QKeySequence::SelectAll);
    connect(aCopy, &QAction::triggered, text, &QTextEdit::copy);
    connect(aSelectAll, &QAction::triggered, text, &QTextEdit::selectAll);

    QMenuBar *bar = menuBar();
    QMenu *fileMenu = bar->addMenu(tr("&File"));
    fileMenu->addActions({windowAction(WindowAction::PageSetup),
                          windowAction(WindowAction::PrintPreview),
                          windowAction(WindowAction::Print)});
    fileMenu->addSeparator();
    fileMenu->addActions({windowAction(WindowAction::Close), windowAction(WindowAction::Quit)});
    QMenu *edit = bar->addMenu(tr("&Edit"));
    edit->addActions({aCopy, aSelectAll});
    edit->addSeparator();
    edit->addAction(windowAction(WindowAction::Preferences));
    bar->addMenu(windowMenu());
    QMenu *help = bar->addMenu(tr("&Help"));
    help->addActions({windowAction(WindowAction::About), windowAction(WindowAction::AboutQt)});
}

SourceWindow::~SourceWindow()
{
    sourceWindows().removeAll(this);
}

// Compares cleaned paths as text: "/a/./b.g" finds the window of "/a/b.g", but a link to the same
// file does not. This relies on showSource handing the constructor a cleaned path.
SourceWindow *SourceWindow::windowFor(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    for (SourceWindow *w : sourceWindows()) {
        if (w->file == clean)
            return w;
    }
    return nullptr;
}

bool SourceWindow::showSource(const QString &path, int line, QString *error)
{
    QString why;
    SourceWindow *w = windowFor(path);
    std::unique_ptr<SourceWindow> created;
    if (!w) {
        // Owned here until the load has succeeded: on failure the window is deleted and so leaves
        // the list, and a later call tries again. A window found above is not loaded again and
        // keeps the text it first read.
        created.reset(new SourceWindow(QDir::cleanPath(path)));
        if (!created->load(&why)) {
            qWarning("%s: could not show '%s': %s", qPrintable(VESK_FUNC), qPrintable(path),
                     qPrintable(why));
            if (error)
                *error = why;
            return false;
        }
        w = created.release();
    }
    w->goToLine(line);
    w->show();
    w->raise();
    w->activateWindow();
    return true;
}

bool SourceWindow::load(QString *error)
{
    QFile f(file);
    if (!openRegularFile(f, error))
        return false;
    // One byte more than the limit is asked for, so a longer file is recognised without reading
    // the rest of it. A file of exactly MaxBytes is still shown.
    const QByteArray bytes = f.read(MaxBytes + 1);
    if (bytes.size() > MaxBytes) {
        *error = tr("the file is larger than %1 MiB").arg(MaxBytes / (1024 * 1024));
        return false;
    }
    text->setPlainText(decodedText(bytes));
    return true;
}

void SourceWindow::goToLine(int line)
{
    QTextBlock block = text->document()->findBlockByNumber(std::max(line, 1) - 1);
    if (!block.isValid())
        block = text->document()->lastBlock();
    // The whole line selected: seen at once, and the cursor stays on it.
    QTextCursor c(block);
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    text->setTextCursor(c);
    text->ensureCursorVisible();
}

int SourceWindow::currentLine() const
{
    return text->textCursor().blockNumber() + 1;
}

QTextEdit *SourceWindow::textWidget() const
{
    return text;
}

} // namespace vesk
