/*
 * Lets the user edit stored preferences in two dialogs, with a third for ordering lists of paths.
 * load() copies preferences into widgets and members at construction, the slots change only those
 * copies, and accept() calls apply() to write them back, so Cancel discards everything. The main
 * dialog also remembers the text it first showed for some entries and writes those only when they
 * differ. After writing, it pushes the new settings to open worksheets, the help browser and the
 * spare GAP. Path lists are edited in a modal child dialog that works on its own copy and hands it
 * back on OK.
 */
#include "vesk/app/prefsdialog.h"

#include "vesk/app/helpbrowser.h"
#include "vesk/base/diagnostics.h"
#include "vesk/help/helpview.h"
#include "vesk/prefs/prefs.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/session/sparegap.h"
#include "vesk/worksheet/recovery.h"
#include "vesk/worksheet/worksheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk {

namespace {
// Brings a directory to the form in which it is stored: forward slashes, no outer blanks and no
// trailing slash. For example " /opt/gap// " becomes "/opt/gap".
QString normalizedDir(const QString &dir)
{
    QString d = QDir::fromNativeSeparators(dir.trimmed());
    // The size test keeps the root directory: "/" stays "/" instead of becoming an empty string.
    while (d.size() > 1 && d.endsWith(QLatin1Char('/')))
        d.chop(1);
    return d;
}

// The colours of the input's tokens and pairs, each with its button's name and tip.
const struct {
    // Row i here belongs to colourButtons[i] and colours[i]. Both arrays have seven elements, as
    // this table has, so a new colour needs all three extended together and in the same order.
    Prefs::StringKey key;
    const char *name;
    // Only marked for translation here. tr() looks it up when the dialog is built, so the context
    // must remain "vesk::PrefsDialog". The same text is the title of the colour chooser.
    const char *tip;
} highlightKeys[] = {
    {Prefs::HighlightKeyword, "buttonColourKeyword",
     QT_TRANSLATE_NOOP("vesk::PrefsDialog", "Keywords")},
    {Prefs::HighlightGlobal, "buttonColourGlobal",
     QT_TRANSLATE_NOOP("vesk::PrefsDialog", "true, false, fail and the like")},
    {Prefs::HighlightNumber, "buttonColourNumber",
     QT_TRANSLATE_NOOP("vesk::PrefsDialog", "Numbers")},
    {Prefs::HighlightString, "buttonColourString",
     QT_TRANSLATE_NOOP("vesk::PrefsDialog", "Strings")},
    {Prefs::HighlightCharacter, "buttonColourCharacter",
     QT_TRANSLATE_NOOP("vesk::PrefsDialog", "Characters")},
    {Prefs::HighlightComment, "buttonColourComment",
     QT_TRANSLATE_NOOP("vesk::PrefsDialog", "Comments")},
    {Prefs::HighlightPair, "buttonColourPair",
     QT_TRANSLATE_NOOP("vesk::PrefsDialog", "Matching pairs (background)")},
};

// The joined text is for display only. It goes into read-only entries and is not split again, so a
// path may itself contain "; ". The QStringList next to the entry holds the real value.
void showList(QLineEdit *entry, const QStringList &list)
{
    entry->setText(list.join(QLatin1String("; ")));
}

// Lets the user edit a list of paths; on OK the list and its entry take the result.
void editList(QStringList &list, bool directories, const QString &title, QLineEdit *entry,
              QWidget *parent)
{
    EditFileListDialog dialog(list, directories, parent);
    dialog.setWindowTitle(title);
    // The dialog edits its own copy, so on Cancel both the caller's list and the entry stay as
    // they were.
    if (dialog.exec() != QDialog::Accepted)
        return;
    list = dialog.list();
    showList(entry, list);
}
} // namespace

PrefsDialogBase::PrefsDialogBase(QWidget *parent) : NiceDialog(parent) {}

// The base class finishes the dialog first and apply() runs afterwards. apply() still reads the
// widgets, so they must outlive the base call.
void PrefsDialogBase::accept()
{
    NiceDialog::accept();
    apply();
}

// Adds the trailing separator that normalizedDir() removes, so "/opt/gap" and "/opt/gap/" give the
// same text and can be compared as strings. An empty directory stays empty instead of turning into
// the root.
QString PrefsDialog::displayDir(const QString &dir)
{
    if (dir.isEmpty())
        return QString();
    const QString d = normalizedDir(dir);
    // The root directory already ends in a slash after normalizing and must not get a second one.
    return QDir::toNativeSeparators(d.endsWith(QLatin1Char('/')) ? d : d + QLatin1Char('/'));
}

// Builds the widgets, then fills them through load(), and connects most slots only after that. The
// object names are set explicitly, so lookups by name and style sheets can rely on them.
PrefsDialog::PrefsDialog(QWidget *parent) : PrefsDialogBase(parent)
{
    setWindowTitle(tr("VESK Preferences"));
    auto *grid = new QGridLayout;
    int row = 0;
    // Adds one label, entry and optional button as a grid row and advances the shared row counter,
    // which is captured by reference. A null button leaves the third column empty.
    auto addRow = [&](const char *labelName, const QString &text, QLineEdit *entry,
                      QPushButton *button) {
        auto *label = new QLabel(text);
        label->setObjectName(QLatin1String(labelName));
        // The buddy makes the "&" mnemonic in the label's text move the focus to the entry.
        label->setBuddy(entry);
        grid->addWidget(label, row, 0);
        grid->addWidget(entry, row, 1);
        if (button)
            grid->addWidget(button, row, 2);
        ++row;
    };
    auto makeEntry = [this](const char *name, bool readOnly) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setReadOnly(readOnly);
        e->setMinimumWidth(280); // paths must be readable
        return e;
    };
    auto makeButton = [this](const char *name) {
        auto *b = new QPushButton(QStringLiteral("..."), this);
        b->setObjectName(QLatin1String(name));
        return b;
    };

    buttonUseDefaultGap = new QCheckBox(tr("Use d&efault GAP installation"), this);
    buttonUseDefaultGap->setObjectName(QStringLiteral("buttonUseDefaultGap"));
    grid->addWidget(buttonUseDefaultGap, row++, 0, 1, 3);
    entryGapDir = makeEntry("entryGapDir", false);
    buttonGapDir = makeButton("buttonGapDir");
    addRow("labelGapDir", tr("GAP &Directory:"), entryGapDir, buttonGapDir);
    entryGapExe = makeEntry("entryGapExe", false);
    buttonGapExe = makeButton("buttonGapExe");
    addRow("labelGapExe", tr("E&xecutable:"), entryGapExe, buttonGapExe);
    entryGapRoots = makeEntry("entryGapRoots", true);
    buttonGapRoots = makeButton("buttonGapRoots");
    addRow("label", tr("Extra &root folders:"), entryGapRoots, buttonGapRoots);
    entryGapArgs = makeEntry("entryGapArgs", false);
    addRow("labelGapArgs", tr("O&ptions:"), entryGapArgs, nullptr);
    buttonSaveWorkspace = new QCheckBox(tr("Sa&ve workspace for faster startup"), this);
    buttonSaveWorkspace->setObjectName(QStringLiteral("buttonSaveWorkspace"));
    grid->addWidget(buttonSaveWorkspace, row++, 0, 1, 3);
    // A GAP started ahead makes Restart and New Window ready at once, for its memory.
    buttonSpareGap = new QCheckBox(tr("Keep a s&pare GAP started for fast restarts"), this);
    buttonSpareGap->setObjectName(QStringLiteral("buttonSpareGap"));
    buttonSpareGap->setToolTip(tr("Restart GAP and New Window take a GAP started in the "
                                  "background; it uses as much memory as a fresh GAP"));
    grid->addWidget(buttonSpareGap, row++, 0, 1, 3);

    // Where GAP runs: here, or on another computer through the system's ssh.
    comboConnection = new QComboBox(this);
    comboConnection->setObjectName(QStringLiteral("comboConnection"));
    comboConnection->addItem(tr("This computer"));
    comboConnection->addItem(tr("Another computer (ssh)"));
    auto *connectionLabel = new QLabel(tr("Run &GAP on:"));
    connectionLabel->setBuddy(comboConnection);
    grid->addWidget(connectionLabel, row, 0);
    grid->addWidget(comboConnection, row++, 1, 1, 2);
    entryGapHost = makeEntry("entryGapHost", false);
    entryGapHost->setPlaceholderText(tr("[user@]host[:port]"));
    addRow("labelGapHost", tr("ssh &host:"), entryGapHost, nullptr);
    entryRemoteCommand = makeEntry("entryRemoteCommand", false);
    addRow("labelRemoteCommand", tr("Remote GAP co&mmand:"), entryRemoteCommand, nullptr);
    // Only the second item, the ssh one, uses the host and the command. The test relies on the
    // order in which the two items were added, as do load() and apply().
    connect(comboConnection, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) {
                entryGapHost->setEnabled(index == 1);
                entryRemoteCommand->setEnabled(index == 1);
            });

    auto *formatLabel = new QLabel(tr("Default file format:"));
    formatLabel->setObjectName(QStringLiteral("label_4"));
    radioWorkspace = new QRadioButton(tr("Work&space"), this);
    radioWorkspace->setObjectName(QStringLiteral("radioWorkspace"));
    radioWorksheet = new QRadioButton(tr("Works&heet"), this);
    radioWorksheet->setObjectName(QStringLiteral("radioWorksheet"));
    auto *radios = new QHBoxLayout;
    radios->addWidget(radioWorkspace);
    radios->addWidget(radioWorksheet);
    radios->addStretch();
    grid->addWidget(formatLabel, row, 0);
    grid->addLayout(radios, row++, 1, 1, 2);
    buttonRunStopsOnError =
        new QCheckBox(tr("Run All s&tops at the first input with an error"), this);
    buttonRunStopsOnError->setObjectName(QStringLiteral("buttonRunStopsOnError"));
    grid->addWidget(buttonRunStopsOnError, row++, 0, 1, 3);
    buttonBreakLoop = new QCheckBox(tr("After an error GAP waits in its &break loop (brk>)"), this);
    buttonBreakLoop->setObjectName(QStringLiteral("buttonBreakLoop"));
    grid->addWidget(buttonBreakLoop, row++, 0, 1, 3);
    // How often a modified worksheet's recovery copy is written.
    spinAutosave = new QSpinBox(this);
    spinAutosave->setObjectName(QStringLiteral("spinAutosave"));
    // The upper limit is one day, 86400 seconds. The range must start at 0, because the special
    // text "Off" is shown at the minimum only.
    spinAutosave->setRange(0, 24 * 3600);
    spinAutosave->setSuffix(tr(" s"));
    spinAutosave->setSpecialValueText(tr("Off"));
    spinAutosave->setToolTip(
        tr("Seconds between recovery copies of a modified worksheet; 0: none"));
    auto *autosaveLabel = new QLabel(tr("Recovery cop&y every:"));
    autosaveLabel->setBuddy(spinAutosave);
    auto *autosaveRow = new QHBoxLayout;
    autosaveRow->addWidget(spinAutosave);
    autosaveRow->addStretch();
    grid->addWidget(autosaveLabel, row, 0);
    grid->addLayout(autosaveRow, row++, 1, 1, 2);
    // Past this many lines an output folds behind one line.
    spinFoldLines = new QSpinBox(this);
    spinFoldLines->setObjectName(QStringLiteral("spinFoldLines"));
    // Here too the minimum must be 0, since the spin box shows "Never" in place of its lowest
    // value.
    spinFoldLines->setRange(0, 1000000);
    spinFoldLines->setSingleStep(500);
    spinFoldLines->setSuffix(tr(" lines"));
    spinFoldLines->setSpecialValueText(tr("Never"));
    spinFoldLines->setToolTip(tr("Lines of one output shown before the rest folds; 0: never"));
    auto *foldLabel = new QLabel(tr("Fold output &after:"));
    foldLabel->setBuddy(spinFoldLines);
    auto *foldRow = new QHBoxLayout;
    foldRow->addWidget(spinFoldLines);
    foldRow->addStretch();
    grid->addWidget(foldLabel, row, 0);
    grid->addLayout(foldRow, row++, 1, 1, 2);

    entryWorksheetFont = makeEntry("entryWorksheetFont", true);
    auto *buttonWorksheetFont = makeButton("buttonWorksheetFont");
    addRow("label_6", tr("&Worksheet font:"), entryWorksheetFont, buttonWorksheetFont);
    entryHelpFont = makeEntry("entryHelpFont", true);
    auto *buttonHelpFont = makeButton("buttonHelpFont");
    addRow("label_8", tr("He&lp font:"), entryHelpFont, buttonHelpFont);

    // Input colours: one swatch button each, and a way back to the defaults.
    auto *swatches = new QHBoxLayout;
    // The bound comes from the button array while the names and tips come from highlightKeys, so
    // the table must have at least as many rows.
    for (size_t i = 0; i < colourButtons.size(); ++i) {
        auto *b = new QPushButton(this);
        b->setObjectName(QLatin1String(highlightKeys[i].name));
        b->setToolTip(tr(highlightKeys[i].tip));
        b->setFixedWidth(32);
        // The index is captured by value, so each button keeps its own colour number after the
        // loop has moved on.
        connect(b, &QPushButton::clicked, this, [this, i] { chooseColour(i); });
        swatches->addWidget(b);
        colourButtons[i] = b;
    }
    auto *defaultColours = new QPushButton(tr("Defa&ults"), this);
    defaultColours->setObjectName(QStringLiteral("buttonDefaultColours"));
    // Resets only the dialog's copies and swatches. The stored colours change when OK runs
    // apply(), so Cancel still undoes this.
    connect(defaultColours, &QPushButton::clicked, this, [this] {
        for (size_t i = 0; i < colours.size(); ++i) {
            colours[i] = Prefs::defaultValue(highlightKeys[i].key);
            showColour(i);
        }
    });
    swatches->addWidget(defaultColours);
    swatches->addStretch();
    auto *coloursLabel = new QLabel(tr("Input colours:"));
    grid->addWidget(coloursLabel, row, 0);
    grid->addLayout(swatches, row++, 1, 1, 2);

    buttonBox = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    auto *layout = new QVBoxLayout(this);
    // The grid was made without a parent. Adding it to the dialog's own layout also makes the
    // dialog the parent of the labels, which were created without one.
    layout->addLayout(grid);
    layout->addWidget(buttonBox);
    // accept() is virtual, so naming QDialog's version here still runs PrefsDialogBase::accept()
    // and with it apply().
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Each call puts its second widget directly after its first, so the calls must follow the
    // chain from start to end. A widget added in the middle needs the pair around it split in two.
    setTabOrder(buttonUseDefaultGap, entryGapDir);
    setTabOrder(entryGapDir, buttonGapDir);
    setTabOrder(buttonGapDir, entryGapExe);
    setTabOrder(entryGapExe, buttonGapExe);
    setTabOrder(buttonGapExe, entryGapRoots);
    setTabOrder(entryGapRoots, buttonGapRoots);
    setTabOrder(buttonGapRoots, entryGapArgs);
    setTabOrder(entryGapArgs, buttonSaveWorkspace);
    setTabOrder(buttonSaveWorkspace, buttonSpareGap);
    setTabOrder(buttonSpareGap, radioWorkspace);
    setTabOrder(radioWorkspace, radioWorksheet);
    setTabOrder(radioWorksheet, buttonRunStopsOnError);
    setTabOrder(buttonRunStopsOnError, buttonBreakLoop);
    setTabOrder(buttonBreakLoop, spinAutosave);
    setTabOrder(spinAutosave, spinFoldLines);
    setTabOrder(spinFoldLines, entryWorksheetFont);
    setTabOrder(entryWorksheetFont, buttonWorksheetFont);
    setTabOrder(buttonWorksheetFont, entryHelpFont);
    setTabOrder(entryHelpFont, buttonHelpFont);
    setTabOrder(buttonHelpFont, buttonBox);

    // No button leads to the advanced preferences. This key sequence is how the dialog itself
    // offers them, and being translatable it may differ between languages.
    auto *advancedKey = new QShortcut(QKeySequence(tr("Ctrl+Shift+P")), this);
    connect(advancedKey, &QShortcut::activated, this, &PrefsDialog::advancedPrefs);

    // The virtual call reaches this class's load() because the base constructor has already
    // finished. It must come after all widgets exist. The check box is connected below, so load()
    // updates the dependent rows itself instead of relying on the signal.
    load();
    connect(buttonUseDefaultGap, &QCheckBox::stateChanged, this,
            &PrefsDialog::on_buttonUseDefaultGap_stateChanged);
    connect(buttonGapDir, &QPushButton::clicked, this, &PrefsDialog::on_buttonGapDir_clicked);
    connect(buttonGapExe, &QPushButton::clicked, this, &PrefsDialog::on_buttonGapExe_clicked);
    connect(buttonGapRoots, &QPushButton::clicked, this, &PrefsDialog::on_buttonGapRoots_clicked);
    connect(buttonWorksheetFont, &QPushButton::clicked, this,
            &PrefsDialog::on_buttonWorksheetFont_clicked);
    connect(buttonHelpFont, &QPushButton::clicked, this, &PrefsDialog::on_buttonHelpFont_clicked);
    connect(buttonBox, &QDialogButtonBox::helpRequested, this,
            &PrefsDialog::on_buttonBox_helpRequested);
}

// Shows the family and point size as text, such as "Courier, 12", and sets the entry in that very
// font as a preview.
void PrefsDialog::showFont(QLineEdit *entry, const QFont &font)
{
    entry->setText(QStringLiteral("%1, %2").arg(font.family()).arg(font.pointSize()));
    entry->setFont(font);
}

void PrefsDialog::showColour(size_t index)
{
    const QColor c = QColor::fromString(colours[index]);
    // A string that is no valid colour clears the style sheet, so the button falls back to its
    // normal look instead of keeping the previous swatch.
    colourButtons[index]->setStyleSheet(
        c.isValid() ? QStringLiteral("background-color: %1").arg(c.name()) : QString());
}

void PrefsDialog::chooseColour(size_t index)
{
    const QColor c = QColorDialog::getColor(QColor::fromString(colours[index]), this,
                                            tr(highlightKeys[index].tip));
    // The chooser returns an invalid colour when it is cancelled, and then the old one stays.
    if (!c.isValid())
        return;
    // name() gives the "#rrggbb" form, so a colour stored as a word, such as "red", becomes
    // "#ff0000" once it is chosen here.
    colours[index] = c.name();
    showColour(index);
}

// Fills every widget and also takes the snapshots (shownDir, shownExe, shownArgs, shownConnection,
// shownRemoteCommand) that apply() compares with. The snapshot and the entry must get the same
// string, or an untouched entry would count as edited.
void PrefsDialog::load()
{
    Prefs prefs;
    const bool haveDefault = !GapOptions::defaultExe().isEmpty();
    buttonUseDefaultGap->setEnabled(haveDefault);
    // Without a default installation the box is disabled and also unchecked, whatever is stored,
    // so apply() then looks at the directory and executable entries.
    buttonUseDefaultGap->setChecked(haveDefault && prefs.value(Prefs::GapUseDefault));
    // Directory, executable and options are asked of GapOptions and not read from their
    // preferences, so the entries show what it reports even where the user has set nothing.
    shownDir = displayDir(GapOptions::rootDir());
    shownExe = QDir::toNativeSeparators(GapOptions::exe());
    shownArgs = GapOptions::args();
    roots = prefs.value(Prefs::GapExtraRoots);
    entryGapDir->setText(shownDir);
    entryGapExe->setText(shownExe);
    showList(entryGapRoots, roots);
    entryGapArgs->setText(shownArgs);
    buttonSaveWorkspace->setChecked(prefs.value(Prefs::GapSaveWorkspace));
    buttonSpareGap->setChecked(prefs.value(Prefs::GapSpare));
    shownConnection = prefs.value(Prefs::GapConnectTo);
    shownRemoteCommand = prefs.value(Prefs::GapRemoteCommand);
    const bool ssh = shownConnection.startsWith(QLatin1String("ssh:"));
    comboConnection->setCurrentIndex(ssh ? 1 : 0);
    // Drops the four characters of "ssh:", so "ssh:me@box:2222" is shown as "me@box:2222". For a
    // connection without that prefix the host entry is empty.
    entryGapHost->setText(ssh ? shownConnection.mid(4) : QString());
    // Set by hand, because selecting the index that is already current sends no signal. On a new
    // dialog the index is 0, so for a local connection the handler in the constructor would not
    // run.
    entryGapHost->setEnabled(ssh);
    entryRemoteCommand->setText(shownRemoteCommand);
    entryRemoteCommand->setEnabled(ssh);
    // Any stored value other than "workspace" selects the worksheet format.
    const bool workspace = prefs.value(Prefs::GapFileFormat) == QLatin1String("workspace");
    radioWorkspace->setChecked(workspace);
    radioWorksheet->setChecked(!workspace);
    buttonRunStopsOnError->setChecked(prefs.value(Prefs::RunStopsOnError));
    buttonBreakLoop->setChecked(prefs.value(Prefs::GapBreakLoop));
    // A stored value outside the spin box's range is pulled to its nearest end. For example 100000
    // seconds shows as 86400, and OK then stores 86400.
    spinAutosave->setValue(
        std::clamp(prefs.value(Prefs::AutosaveSeconds), 0, spinAutosave->maximum()));
    spinFoldLines->setValue(
        std::clamp(prefs.value(Prefs::OutputFoldLines), 0, spinFoldLines->maximum()));
    worksheetFont = prefs.value(Prefs::WorksheetFont);
    helpFont = prefs.value(Prefs::HelpFont);
    showFont(entryWorksheetFont, worksheetFont);
    showFont(entryHelpFont, helpFont);
    for (size_t i = 0; i < colours.size(); ++i) {
        colours[i] = prefs.value(highlightKeys[i].key);
        showColour(i);
    }
    updateGapRows();
}

// The directory and executable can be edited unless the default installation is both available and
// chosen. Extra roots and options stay editable in either case.
void PrefsDialog::updateGapRows()
{
    const bool editable = !buttonUseDefaultGap->isChecked() || !buttonUseDefaultGap->isEnabled();
    // The casts give the braced list a single element type, which the loop needs since entries and
    // buttons are different classes.
    for (QWidget *w : {static_cast<QWidget *>(entryGapDir), static_cast<QWidget *>(buttonGapDir),
                       static_cast<QWidget *>(entryGapExe), static_cast<QWidget *>(buttonGapExe)})
        w->setEnabled(editable);
}

void PrefsDialog::on_buttonUseDefaultGap_stateChanged(int)
{
    updateGapRows();
}

// Fills the directory entry and, where it can, the executable entry. If neither candidate is a
// file, the executable entry keeps its text.
void PrefsDialog::setGapDir(const QString &dir)
{
    entryGapDir->setText(displayDir(dir));
    // A directory with GAP's executable in bin/ fills the executable too.
    for (const char *exe : {"bin/gapw95.exe", "bin/gap"}) {
        const QString candidate = QDir(dir).filePath(QLatin1String(exe));
        if (QFileInfo(candidate).isFile()) {
            entryGapExe->setText(QDir::toNativeSeparators(candidate));
            break;
        }
    }
}

// The counterpart of setGapDir(): derives the directory from the executable. The directory entry
// changes only if the file exists and lies in a folder called "bin", in any case of letters.
void PrefsDialog::setGapExe(const QString &exe)
{
    entryGapExe->setText(QDir::toNativeSeparators(exe));
    QFileInfo fi(exe);
    if (!fi.exists())
        return;
    // The link's target decides the directory, while the executable entry keeps the link itself.
    // If /usr/bin/gap links to /opt/gap/bin/gap, the directory becomes /opt/gap/ and not /usr/.
    if (fi.isSymLink())
        fi = QFileInfo(fi.symLinkTarget());
    QDir bin = fi.absoluteDir();
    // cdUp() moves `bin` itself to its parent, so the next line already sees the installation's
    // root.
    if (bin.dirName().toLower() == QLatin1String("bin") && bin.cdUp())
        entryGapDir->setText(displayDir(bin.absolutePath()));
}

void PrefsDialog::on_buttonGapDir_clicked()
{
    const QString dir =
        QFileDialog::getExistingDirectory(this, tr("Choose GAP Directory"), entryGapDir->text());
    // Compares in the displayed form, so choosing the same directory again does nothing. Otherwise
    // setGapDir() could replace an executable the user had entered by hand.
    if (!dir.isEmpty() && displayDir(dir) != entryGapDir->text())
        setGapDir(dir);
}

void PrefsDialog::on_buttonGapExe_clicked()
{
    const QString exe =
        QFileDialog::getOpenFileName(this, tr("Choose GAP Executable"), entryGapExe->text());
    // Choosing the same file again must not overwrite a directory the user has typed, which
    // setGapExe() could do.
    if (!exe.isEmpty() && QDir::toNativeSeparators(exe) != entryGapExe->text())
        setGapExe(exe);
}

void PrefsDialog::on_buttonGapRoots_clicked()
{
    editList(roots, true, tr("Choose Directories"), entryGapRoots, this);
}

// Changes the caller's font and its preview only if the chooser was confirmed. The font reaches
// the preferences later, in apply().
void PrefsDialog::chooseFont(QFont &font, QLineEdit *entry)
{
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, font, this, tr("Choose Font"));
    if (ok) {
        font = f;
        showFont(entry, f);
    }
}

void PrefsDialog::on_buttonWorksheetFont_clicked()
{
    chooseFont(worksheetFont, entryWorksheetFont);
}

void PrefsDialog::on_buttonHelpFont_clicked()
{
    chooseFont(helpFont, entryHelpFont);
}

void PrefsDialog::on_buttonBox_helpRequested()
{
    // The "help:" scheme goes to a handler registered through QDesktopServices::setUrlHandler(),
    // if there is one.
    QDesktopServices::openUrl(QUrl(QStringLiteral("help:/help/prefsdialog.html")));
}

void PrefsDialog::advancedPrefs()
{
    // The QPointer turns null when the advanced dialog is destroyed, so a new one is built then.
    // As long as one exists it is reused and no second one is created.
    if (!advanced) {
        advanced = new AdvancedPrefsDialog(this);
        advanced->show();
    }
    advanced->raise();
    advanced->activateWindow();
}

// Writes all preferences first and only then notifies the running parts, so whatever reads the
// preferences during these calls finds the new values.
void PrefsDialog::apply()
{
    Prefs prefs;
    prefs.setValue(Prefs::GapUseDefault, buttonUseDefaultGap->isChecked());
    // With the default installation chosen, the stored directory and executable are left alone, so
    // they are still there when the user unchecks the box later.
    if (!buttonUseDefaultGap->isChecked()) {
        // Only an edited entry is stored. The text came from GapOptions, so storing it unchanged
        // would turn a value the user never chose into an explicit setting.
        if (entryGapDir->text() != shownDir)
            prefs.setValue(Prefs::GapRootDir, normalizedDir(entryGapDir->text()));
        if (entryGapExe->text() != shownExe)
            prefs.setValue(Prefs::GapExe, QDir::fromNativeSeparators(entryGapExe->text()));
    }
    if (entryGapArgs->text() != shownArgs)
        prefs.setValue(Prefs::GapArgs, entryGapArgs->text());
    prefs.setValue(Prefs::GapExtraRoots, roots);
    prefs.setValue(Prefs::GapSaveWorkspace, buttonSaveWorkspace->isChecked());
    prefs.setValue(Prefs::GapSpare, buttonSpareGap->isChecked());
    // Rebuilds the string that load() took apart: the ssh item with the host " me@box " gives
    // "ssh:me@box". The host text is not used when the first item is selected.
    const QString connection = comboConnection->currentIndex() == 1
                                   ? QStringLiteral("ssh:") + entryGapHost->text().trimmed()
                                   : QStringLiteral("local");
    if (connection != shownConnection)
        prefs.setValue(Prefs::GapConnectTo, connection);
    if (entryRemoteCommand->text() != shownRemoteCommand)
        prefs.setValue(Prefs::GapRemoteCommand, entryRemoteCommand->text());
    prefs.setValue(Prefs::GapFileFormat, radioWorkspace->isChecked() ? QStringLiteral("workspace")
                                                                     : QStringLiteral("worksheet"));
    prefs.setValue(Prefs::RunStopsOnError, buttonRunStopsOnError->isChecked());
    prefs.setValue(Prefs::GapBreakLoop, buttonBreakLoop->isChecked());
    prefs.setValue(Prefs::AutosaveSeconds, spinAutosave->value());
    prefs.setValue(Prefs::OutputFoldLines, spinFoldLines->value());
    prefs.setValue(Prefs::WorksheetFont, worksheetFont);
    prefs.setValue(Prefs::HelpFont, helpFont);
    for (size_t i = 0; i < colours.size(); ++i)
        prefs.setValue(highlightKeys[i].key, colours[i]);
    // allWidgets() also lists child widgets, so worksheets embedded in windows are found and not
    // just top-level ones.
    const auto widgets = QApplication::allWidgets();
    for (QWidget *w : widgets) {
        auto *ws = qobject_cast<Worksheet *>(w);
        if (!ws)
            continue;
        ws->applyPrefs();
        // Looks among the worksheet's direct children only. A worksheet without a recovery object
        // is skipped.
        if (auto *recovery =
                ws->findChild<WorksheetRecovery *>(QString(), Qt::FindDirectChildrenOnly))
            recovery->setInterval(spinAutosave->value());
    }
    // The browser is given the font only if there is one now.
    if (HelpBrowser *browser = HelpBrowser::instance())
        browser->view()->setFont(helpFont);
    // A spare made for another GAP or connection is of no use now.
    if (SpareGap *spare = SpareGap::instance())
        spare->refresh();
}

AdvancedPrefsDialog::AdvancedPrefsDialog(QWidget *parent) : PrefsDialogBase(parent)
{
    setWindowTitle(tr("Advanced Preferences"));
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Files to watch:")));
    entryFiles = new QLineEdit(this);
    entryFiles->setObjectName(QStringLiteral("entryFiles"));
    entryFiles->setReadOnly(true);
    row->addWidget(entryFiles);
    auto *button = new QPushButton(QStringLiteral("..."), this);
    button->setObjectName(QStringLiteral("buttonFiles"));
    row->addWidget(button);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(box);
    // As in the main dialog, load() needs the entry to exist, so it runs after the widgets are
    // made.
    load();
    connect(button, &QPushButton::clicked, this, &AdvancedPrefsDialog::on_buttonFiles_clicked);
}

void AdvancedPrefsDialog::load()
{
    files = Prefs().value(Prefs::GapWatchFiles);
    showList(entryFiles, files);
}

// Stores the member list, not the entry's text, which is only a joined display of it.
void AdvancedPrefsDialog::apply()
{
    Prefs().setValue(Prefs::GapWatchFiles, files);
}

// Changes the member and the entry. The preference follows when this dialog itself is closed with
// OK, so two confirmations are needed.
void AdvancedPrefsDialog::on_buttonFiles_clicked()
{
    editList(files, false, tr("Choose Files"), entryFiles, this);
}

EditFileListDialog::EditFileListDialog(const QStringList &list, bool directories, QWidget *parent)
    : QDialog(parent), directories(directories)
{
    model.setStringList(list);
    dirList = new QListView(this);
    dirList->setObjectName(QStringLiteral("dirList"));
    dirList->setModel(&model);
    // Turns off editing in place, so activating a row opens the file chooser through
    // on_dirList_activated() instead of a text editor.
    dirList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto makeButton = [this](const char *name, const char *icon) {
        auto *b = new QPushButton(QIcon(QLatin1String(icon)), QString(), this);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    buttonOpen = makeButton("buttonOpen", ":/icons16/folder.png");
    buttonAdd = makeButton("buttonAdd", ":/icons16/list-add.png");
    buttonRemove = makeButton("buttonRemove", ":/icons16/list-remove.png");
    buttonUp = makeButton("buttonUp", ":/icons16/go-up.png");
    buttonDown = makeButton("buttonDown", ":/icons16/go-down.png");
    auto *buttons = new QVBoxLayout;
    for (QPushButton *b : {buttonOpen, buttonAdd, buttonRemove, buttonUp, buttonDown})
        buttons->addWidget(b);
    buttons->addStretch();
    auto *row = new QHBoxLayout;
    row->addWidget(dirList);
    row->addLayout(buttons);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(box);
    // The view has a selection model only once setModel() has been called, and a later setModel()
    // would replace it, so this connection must come after it.
    connect(dirList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &EditFileListDialog::updateSensitivity);
    // Starts on the last entry, so paths added at once go to the end of the list.
    if (!list.isEmpty())
        dirList->setCurrentIndex(model.index(int(list.size()) - 1));
    connect(dirList, &QListView::activated, this, &EditFileListDialog::on_dirList_activated);
    connect(buttonOpen, &QPushButton::clicked, this, &EditFileListDialog::on_buttonOpen_clicked);
    connect(buttonAdd, &QPushButton::clicked, this, &EditFileListDialog::on_buttonAdd_clicked);
    connect(buttonRemove, &QPushButton::clicked, this,
            &EditFileListDialog::on_buttonRemove_clicked);
    connect(buttonUp, &QPushButton::clicked, this, &EditFileListDialog::on_buttonUp_clicked);
    connect(buttonDown, &QPushButton::clicked, this, &EditFileListDialog::on_buttonDown_clicked);
    // With an empty list no current row was set and no signal came, so the buttons need this first
    // update.
    updateSensitivity();
}

QStringList EditFileListDialog::list() const
{
    return model.stringList();
}

void EditFileListDialog::updateSensitivity()
{
    const QModelIndex current = dirList->currentIndex();
    const bool has = current.isValid();
    buttonOpen->setEnabled(has);
    buttonRemove->setEnabled(has);
    // Up needs a row above and Down a row below. With three rows, row 2 allows Up, but 2 + 1 < 3
    // is false, so Down is disabled.
    buttonUp->setEnabled(has && current.row() > 0);
    buttonDown->setEnabled(has && current.row() + 1 < model.rowCount());
    buttonAdd->setEnabled(true);
}

// Asks for paths and returns an empty list when the user cancels. In directory mode `several` has
// no effect, as that chooser gives one directory at a time.
QStringList EditFileListDialog::choose(bool several, const QString &start)
{
    if (directories) {
        const QString d = QFileDialog::getExistingDirectory(this, tr("Choose Directory"), start,
                                                            QFileDialog::ShowDirsOnly);
        return d.isEmpty() ? QStringList() : QStringList{d};
    }
    if (!several) {
        const QString f = QFileDialog::getOpenFileName(this, tr("Choose File"), start);
        return f.isEmpty() ? QStringList() : QStringList{f};
    }
    return QFileDialog::getOpenFileNames(this, tr("Choose Files"), start);
}

void EditFileListDialog::editIndex(const QModelIndex &index)
{
    if (!index.isValid()) {
        diag::assertionFailed(VESK_FUNC, "idx.isValid()");
        return;
    }
    // The chooser starts from the entry's present path, and the answer replaces it in the same
    // row, so the order of the list is kept. Cancelling changes nothing.
    const QStringList chosen = choose(false, index.data().toString());
    if (!chosen.isEmpty())
        model.setData(index, chosen.first());
}

void EditFileListDialog::on_dirList_activated(const QModelIndex &index)
{
    editIndex(index);
}

void EditFileListDialog::on_buttonOpen_clicked()
{
    const QModelIndex index = dirList->currentIndex();
    if (!index.isValid()) {
        diag::assertionFailed(VESK_FUNC, "idx.isValid()");
        return;
    }
    editIndex(index);
}

void EditFileListDialog::addPaths(const QStringList &paths)
{
    for (const QString &p : paths) {
        const QModelIndex current = dirList->currentIndex();
        // Inserts after the current row, or at the end if there is none. With a, b, c and b
        // current, adding x and y puts x in row 2 and y in row 3, giving a, b, x, y, c.
        const int row = current.isValid() ? current.row() + 1 : model.rowCount();
        // The new row starts as an empty string and gets its path through setData() below.
        model.insertRows(row, 1);
        const QModelIndex index = model.index(row);
        model.setData(index, p);
        // Making the new row current is what keeps several paths in order: the next one goes after
        // this one. Without it they would end up reversed.
        dirList->setCurrentIndex(index);
    }
    updateSensitivity();
}

void EditFileListDialog::on_buttonAdd_clicked()
{
    // A cancelled chooser gives an empty list, for which addPaths() inserts nothing.
    addPaths(choose(true, QString()));
}

void EditFileListDialog::on_buttonRemove_clicked()
{
    const QModelIndex index = dirList->currentIndex();
    if (!index.isValid()) {
        diag::assertionFailed(VESK_FUNC, "idx.isValid()");
        return;
    }
    model.removeRows(index.row(), 1);
    // Leaves no row current after a removal instead of letting the view settle on a neighbour. A
    // second click thus can't remove another entry by accident, and the next Add appends at the
    // end.
    dirList->setCurrentIndex(QModelIndex());
    dirList->selectionModel()->clear();
    updateSensitivity();
}

void EditFileListDialog::on_buttonUp_clicked()
{
    const QModelIndex index = dirList->currentIndex();
    // The slot is public and can be called while the button is disabled, so it checks the row
    // itself.
    if (!index.isValid() || index.row() == 0)
        return;
    const int row = index.row();
    model.moveRows(QModelIndex(), row, 1, QModelIndex(), row - 1);
    dirList->setCurrentIndex(model.index(row - 1));
    // The current index already follows the moved row, so setting it may send no row change. The
    // buttons are therefore updated explicitly, for example to disable Up on reaching row 0.
    updateSensitivity();
}

void EditFileListDialog::on_buttonDown_clicked()
{
    const QModelIndex index = dirList->currentIndex();
    if (!index.isValid() || index.row() + 1 >= model.rowCount())
        return;
    const int row = index.row();
    // The destination is the row, counted before the move, in front of which the entry lands.
    // Moving row 0 down therefore needs 2, which puts it at row 1. The value row + 1 would mean
    // its present place.
    model.moveRows(QModelIndex(), row, 1, QModelIndex(), row + 2);
    dirList->setCurrentIndex(model.index(row + 1));
    updateSensitivity();
}

} // namespace vesk
