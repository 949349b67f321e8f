#pragma once

#include <QDockWidget>

class QListView;

namespace vesk {

class GapVariables;

// The variables panel: the names the user bound in this GAP session, each with the first line of
// GAP's View of its value, as GAP's terminal shows it. A double click hands the name on to be
// inserted at the cursor.
class VariablesDock : public QDockWidget
{
    Q_OBJECT

public:
    VariablesDock(GapVariables *variables, QWidget *parent = nullptr);

    QListView *view() const { return list; }

Q_SIGNALS:
    void nameActivated(const QString &name);

private:
    QListView *list;
};

} // namespace vesk
