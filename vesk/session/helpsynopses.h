#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>

#include <memory>

class QThread;

namespace vesk {

// The one-line synopses of the names in GAP's manuals ("SylowSubgroup( G, p )  operation" and
// the first sentence after it), found through each book's index (manual.six, gzipped or not)
// in its chapter texts. The manuals are read once, in a background thread; a lookup never waits
// for them. The files are outside input: every read is bounded.
class HelpSynopses : public QObject
{
    Q_OBJECT

public:
    using Table = QHash<QString, QString>;

    // The one of this process (a child of the application, so its thread ends before it does).
    static HelpSynopses *instance();
    explicit HelpSynopses(QObject *parent = nullptr);
    ~HelpSynopses() override;

    // Starts reading the books under `helpDirs` (GAP's "doc" and "pkg" directories) unless
    // that has begun already.
    void load(const QStringList &helpDirs);
    bool isLoaded() const { return loaded; }
    bool isLoading() const { return loader != nullptr; }
    // The synopsis of `name`; empty when there is none or the manuals are not read yet.
    QString synopsis(const QString &name) const { return table.value(name); }

    // The synopses of one book: the directory of its manual.six and chapter texts.
    static Table readBook(const QString &bookDir);
    // The names in a manual.six text and where the manuals' text explains them: chapter and line.
    struct IndexEntry {
        QString name;
        int chapter = 0;
        int line = 0;
    };
    static QList<IndexEntry> parseIndex(const QByteArray &six);
    // The synopsis of `name` in a chapter's text from its 1-based line on; empty when none.
    static QString synopsisAt(const QList<QByteArray> &chapterLines, int line, const QString &name);
    // The books under GAP's "doc" and "pkg" directories, the reference manual first.
    static QStringList bookDirs(const QStringList &helpDirs);

Q_SIGNALS:
    void finished();

private:
    void takeResult();

    Table table;
    std::shared_ptr<Table> pending;
    QThread *loader = nullptr;
    bool loaded = false;
};

} // namespace vesk
