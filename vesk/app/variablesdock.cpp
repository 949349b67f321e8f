/*
 * Wraps a list view of the session's variables in a dock panel and turns an activated or
 * double-clicked row into a signal with the variable's name; the model is handed in and stays
 * owned by others.
 */
#include "vesk/app/variablesdock.h"

#include "vesk/session/gapvariables.h"

#include <QListView>

namespace vesk {

VariablesDock::VariablesDock(GapVariables *variables, QWidget *parent)
    : QDockWidget(tr("Variables"), parent), list(new QListView(this))
{
    setObjectName(QStringLiteral("variablesDock"));
    list->setObjectName(QStringLiteral("variablesView"));
    list->setModel(variables);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets the view measure one row for all of them, which keeps long lists quick.
    list->setUniformItemSizes(true);
    list->setTextElideMode(Qt::ElideRight);
    connect(list, &QListView::activated, this, [this](const QModelIndex &index) {
        Q_EMIT nameActivated(index.data(GapVariables::NameRole).toString());
    });
    connect(list, &QListView::doubleClicked, this, [this](const QModelIndex &index) {
        Q_EMIT nameActivated(index.data(GapVariables::NameRole).toString());
    });
    setWidget(list);
}

} // namespace vesk
