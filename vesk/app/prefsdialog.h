#pragma once

#include "vesk/app/appwindow.h"

#include <QFont>
#include <QModelIndex>
#include <QPointer>
#include <QStringList>
#include <QStringListModel>

#include <array>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QListView;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace vesk {

// A preferences dialog: OK closes it and writes the values.
class PrefsDialogBase : public NiceDialog
{
    Q_OBJECT

public:
    explicit PrefsDialogBase(QWidget *parent);
    void accept() override;

protected:
    virtual void apply() = 0;
    virtual void load() = 0;
};

class AdvancedPrefsDialog;

// GAP installation, options, default file format and fonts.
class PrefsDialog : public PrefsDialogBase
{
    Q_OBJECT

public:
    explicit PrefsDialog(QWidget *parent = nullptr);

    // The root directory as shown: native separators and a trailing separator.
    static QString displayDir(const QString &dir);

public Q_SLOTS:
    void advancedPrefs();
    void on_buttonGapDir_clicked();
    void on_buttonGapExe_clicked();
    void on_buttonGapRoots_clicked();
    void on_buttonWorksheetFont_clicked();
    void on_buttonHelpFont_clicked();
    void on_buttonUseDefaultGap_stateChanged(int);
    void on_buttonBox_helpRequested();

    // What the choosers would do with a chosen directory or executable.
    void setGapDir(const QString &dir);
    void setGapExe(const QString &exe);

protected:
    void apply() override;
    void load() override;

private:
    void showFont(QLineEdit *entry, const QFont &font);
    void showColour(size_t index);
    void chooseColour(size_t index);
    void chooseFont(QFont &font, QLineEdit *entry);
    void updateGapRows();

    QCheckBox *buttonUseDefaultGap;
    QLineEdit *entryGapDir, *entryGapExe, *entryGapRoots, *entryGapArgs;
    QPushButton *buttonGapDir, *buttonGapExe, *buttonGapRoots;
    QCheckBox *buttonSaveWorkspace;
    QCheckBox *buttonSpareGap;
    QComboBox *comboConnection;
    QLineEdit *entryGapHost, *entryRemoteCommand;
    QString shownConnection, shownRemoteCommand;
    QRadioButton *radioWorkspace, *radioWorksheet;
    QCheckBox *buttonRunStopsOnError;
    QCheckBox *buttonBreakLoop;
    QSpinBox *spinAutosave;
    QSpinBox *spinFoldLines;
    QLineEdit *entryWorksheetFont, *entryHelpFont;
    QDialogButtonBox *buttonBox;
    QFont worksheetFont, helpFont;
    // The input's colours, in the order of highlightKeys (prefsdialog.cpp).
    std::array<QPushButton *, 7> colourButtons{};
    std::array<QString, 7> colours;
    QString shownDir, shownExe, shownArgs;
    QStringList roots;
    QPointer<AdvancedPrefsDialog> advanced;
};

// The files the saved start-up workspace depends on.
class AdvancedPrefsDialog : public PrefsDialogBase
{
    Q_OBJECT

public:
    explicit AdvancedPrefsDialog(QWidget *parent);

public Q_SLOTS:
    void on_buttonFiles_clicked();

protected:
    void apply() override;
    void load() override;

private:
    QLineEdit *entryFiles;
    QStringList files;
};

// Edits an ordered list of directories or files.
class EditFileListDialog : public QDialog
{
    Q_OBJECT

public:
    EditFileListDialog(const QStringList &list, bool directories, QWidget *parent);
    QStringList list() const;
    QListView *view() const { return dirList; }

public Q_SLOTS:
    void updateSensitivity();
    void on_dirList_activated(const QModelIndex &index);
    void on_buttonOpen_clicked();
    void on_buttonAdd_clicked();
    void on_buttonRemove_clicked();
    void on_buttonUp_clicked();
    void on_buttonDown_clicked();
    void editIndex(const QModelIndex &index);

    // Adds paths after the current entry, as the Add button does with the chooser's answer.
    void addPaths(const QStringList &paths);

private:
    QStringList choose(bool several, const QString &start);

    bool directories;
    QStringListModel model;
    QListView *dirList;
    QPushButton *buttonOpen, *buttonAdd, *buttonRemove, *buttonUp, *buttonDown;
};

} // namespace vesk
