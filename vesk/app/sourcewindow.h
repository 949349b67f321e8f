#pragma once

#include "vesk/app/appwindow.h"

class QTextEdit;

namespace vesk {

// A file GAP named in an error's position, shown read-only at that line: one window per file.
class SourceWindow : public TextEditWindow
{
    Q_OBJECT

public:
    // Files larger than this are not shown.
    static constexpr qint64 MaxBytes = 16 * 1024 * 1024;

    // Shows `path` at `line` (from 1) in its window, opened when there is none. False, with the
    // reason in `error`, when the file cannot be shown: not a regular file, too large, unreadable.
    static bool showSource(const QString &path, int line, QString *error = nullptr);
    static SourceWindow *windowFor(const QString &path);

    ~SourceWindow() override;
    QTextEdit *textWidget() const override;
    QString path() const { return file; }
    // The line of the cursor, from 1.
    int currentLine() const;

private:
    explicit SourceWindow(const QString &path);
    bool load(QString *error);
    void createMenus();
    void goToLine(int line);

    QString file;
    QTextEdit *text;
};

} // namespace vesk
