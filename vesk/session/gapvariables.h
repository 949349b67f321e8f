#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <QVector>

namespace vesk {

// The variables the user bound in this GAP session, sorted by name, each with the first line of
// GAP's View of its value (as GAP's terminal shows it, cut with an ellipsis). Updated from the
// support script's reports, which name only what is new or holds another object. The reports are
// GAP's output, so a description is kept to one line of at most MaxDescription characters, with
// no control character but the tab, whatever they hold.
class GapVariables : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles { NameRole = Qt::UserRole + 1, DescriptionRole };
    static constexpr int MaxDescription = 200;

    explicit GapVariables(QObject *parent = nullptr);

    // Lines "name\tdescription".
    void update(const QByteArray &lines);
    void remove(const QStringList &names);
    void clear();

    QString description(const QString &name) const;
    QStringList names() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    struct Entry {
        QString name;
        QString description;
    };
    int find(const QString &name) const;
    int lowerBound(const QString &name) const;
    void set(const QString &name, const QString &description);

    QVector<Entry> entries;
};

} // namespace vesk
