// Output names, the format list and the recorded-files history.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPushButton>
#include <QWindow>

#include "app/format_text.h"
#include "app/forms/main_form.h"
#include "app/shell.h"
#include "core/text_util.h"
#include "frontend/file_naming.h"
#include "frontend/format_choice.h"
#include "settings/perm.h"

// The current encoder's extension is appended after a dot, so with "mp3" the name is
// "Snippet1.mp3".
void TMainFM::SetDefaultFileName() {
    SetFileName("Snippet1." + QueryText("encoder command current get extension"));
}

// Steps the number in the name while that file exists; the loop also ends when IncrementFileNumber
// reports it cannot step, which can leave a name that exists. The edit is set only if the name
// changed.
void TMainFM::SkipExistingFileNames(bool force) {
    std::string name = FileName();
    const std::string original = name;
    while (QFileInfo::exists(QString::fromStdString(name)) && IncrementFileNumber(name, force, 0)) {
    }
    if (name != original)
        SetFileName(name);
}

// Steps the number once even when the current name is free, then passes over names already taken;
// if the first step fails, the name stays as it is.
void TMainFM::AdvanceFileName(bool force) {
    std::string name = FileName();
    if (!IncrementFileNumber(name, force, 0))
        return;
    SetFileName(name);
    SkipExistingFileNames(force);
}

// InStartStop keeps these checks and their question out of a start or stop in progress.
void TMainFM::FileNameEDExit() {
    // The warning box takes the focus from the edit, which reports leaving it once more.
    if (InStartStop || InFileNameExit)
        return;
    InFileNameExit = true;
    FileNameEDExitSteps();
    FileNameED->setModified(false);
    InFileNameExit = false;
    // The outlook line follows the folder of whatever name the steps settled on.
    ShowIdleOutlook();
}

// Four cases: an empty edit gets the default name; a name without an extension gets the current
// one; the current extension, in any case, is accepted; any other extension is asked about.
void TMainFM::FileNameEDExitSteps() {
    if (FileNameED->text().isEmpty()) {
        SetDefaultFileName();
        return;
    }
    const std::string current = "." + QueryText("encoder command current get extension");
    const std::string name = FileName();
    const std::string extension = ExtractFileExtension(name);
    // ExtractFileExtension includes the dot, as the comparison with "." + current below shows:
    // "take.WAV" against "wav" compares ".wav" with ".wav" and is accepted.
    if (extension.empty()) {
        SetFileName(ChangeFileExtension(name, current));
        return;
    }
    if (LowerText(extension) == LowerText(current)) {
        // Kept as the name to go back to when the question below is cancelled.
        AcceptedFileName = name;
        return;
    }
    ChooseFormatForExtension(name, extension);
}

void TMainFM::ChooseFormatForExtension(const std::string& name, const std::string& extension) {
    // A file never carries another format's extension: the name chooses the format, or takes
    // the format's extension, or goes back to what it was.
    const std::string current = QueryText("encoder command current get extension");
    // The dot is dropped before the lookup, ".flac" becoming "flac"; the offer to switch also
    // needs the encoder to exist.
    const std::string named = FormatIdFor(extension.substr(1));
    const bool usable = !named.empty() && QueryBool("encoder get exists \"" + named + "\"");
    QMessageBox box(QMessageBox::Warning, "Warning",
                    QString::fromStdString("The name \"" + name + "\" does not end in ." + current +
                                           ", the extension of the format chosen (" +
                                           QueryText("encoder command current get description") + ")."),
                    QMessageBox::NoButton, this);
    QPushButton* use = nullptr;
    if (usable)
        use = box.addButton(QString::fromStdString("Use " + FormatNameFor(named)), QMessageBox::AcceptRole);
    QPushButton* rename =
        box.addButton(QString::fromStdString("Change the name to ." + current), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // With a usable format, Enter switches the format; otherwise it renames.
    box.setDefaultButton(use != nullptr ? use : rename);
    box.setEscapeButton(cancel);
    box.exec();
    // Cancel or Escape restores the last accepted name, or, before any was accepted, this name
    // with the current extension.
    if (use != nullptr && box.clickedButton() == use) {
        ActivateFormat(named);
    } else if (box.clickedButton() == rename) {
        SetFileName(ChangeFileExtension(name, "." + current));
    } else {
        SetFileName(AcceptedFileName.empty() ? ChangeFileExtension(name, "." + current) : AcceptedFileName);
    }
}

void TMainFM::FileNameBTClick() {
    // A file to be written: a save dialog, the chosen format's files first. Replacing an existing
    // file is asked when the recording starts.
    const QString extension = QString::fromStdString(QueryText("encoder command current get extension"));
    const QString description = QString::fromStdString(QueryText("encoder command current get description"));
    QFileDialog dialog(
        this, "Choose output file", QFileInfo(FileNameED->text()).absolutePath(),
        description + " files (*." + extension + " *." + extension.toUpper() + ");;All files (*)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(extension);
    dialog.setLabelText(QFileDialog::Accept, "&Choose");
    dialog.selectFile(QFileInfo(FileNameED->text()).fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    FileNameED->setText(dialog.selectedFiles().first());
    // The name's extension is settled now, as if it had been typed.
    FileNameED->setModified(true);
    FileNameEDExit();
}

void TMainFM::FillFormatList() {
    FormatCB->clear();
    const int n = QueryInt("encoder get count");
    QList<QPair<QString, QString>> items;
    for (int i = 0; i < n; ++i) {
        // Ids are upper-cased here and in SyncFormat, so findData there matches whatever case the
        // engine reports.
        const std::string id = UpperText(QueryText(FormatText("encoder get %d", i)));
        const std::string description = QueryText("encoder command " + id + " get description");
        // The entry with id NULL is left out of the list.
        if (id != "NULL")
            items.append({QString::fromStdString(description), QString::fromStdString(id)});
    }
    // The list is sorted by description.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [description, id] : items)
        FormatCB->addItem(description, id);
}

void TMainFM::FormatCBChange(int index) {
    if (index >= 0)
        ActivateFormat(FormatCB->itemData(index).toString().toStdString());
}

void TMainFM::ActivateFormat(const std::string& id) {
    SendCommand("encoder activate \"" + id + "\"");
    SyncFormat();
}

// If the current encoder is not in the list, the first listed one is activated instead, so the
// list and the engine agree; the file name then takes that format's extension and passes over
// existing files without forcing a step.
void TMainFM::SyncFormat() {
    const QString id = QString::fromStdString(UpperText(QueryText("encoder command current get id")));
    const int found = FormatCB->findData(id);
    if (found >= 0) {
        FormatCB->setCurrentIndex(found);
    } else if (FormatCB->count() > 0) {
        SendCommand("encoder activate \"" + FormatCB->itemData(0).toString().toStdString() + "\"");
        FormatCB->setCurrentIndex(0);
    }
    const std::string extension = QueryText("encoder command current get extension");
    SetFileName(ChangeFileExtension(FileName(), "." + extension));
    SkipExistingFileNames(false);
}

void TMainFM::ShowLastFileName() {
    if (LastFileList.isEmpty()) {
        LastFileNameLB->setText("none");
    } else {
        const QFontMetrics metrics(LastFileNameLB->font());
        // Eliding on the left keeps the end of the path, where the file name is.
        LastFileNameLB->setText(
            metrics.elidedText(LastFileList.last(), Qt::ElideLeft, LastFileNameLB->width()));
        LastFileNameLB->setToolTip(LastFileList.last());
    }
    const bool any = !LastFileList.isEmpty();
    for (QWidget* w : {static_cast<QWidget*>(LastFileNameLB), static_cast<QWidget*>(LastFileNameDLB)}) {
        w->setEnabled(any);
    }
    SendLastFileAC->setEnabled(any);
    DeleteLastFileAC->setEnabled(any);
}

void TMainFM::AddLastFile(const std::string& name) {
    const QString absolute = QFileInfo(QString::fromStdString(name)).absoluteFilePath();
    // Case-insensitive and against the newest entry only: recording the same path twice in a row
    // adds it once, while an earlier duplicate further back is kept.
    if (LastFileList.isEmpty() || LastFileList.last().toUpper() != absolute.toUpper())
        LastFileList.append(absolute);
    ShowLastFileName();
}

std::string TMainFM::LastFile() const {
    // An empty string when nothing was recorded; Play, Send and Delete test for it.
    return LastFileList.isEmpty() ? "" : LastFileList.last().toStdString();
}

void TMainFM::RemoveLastFile() {
    // Only the newest entry goes, so the one before becomes the last file for Play, Send and
    // Delete.
    if (!LastFileList.isEmpty())
        LastFileList.removeLast();
    ShowLastFileName();
}

void TMainFM::ClearLastFiles() {
    LastFileList.clear();
    ShowLastFileName();
}

void TMainFM::ShowLameNotice() {
    // Nobody can answer a question in an unattended first run.
    if (SilentBatch() || TCommandLine(StartupCommandLine).Silent)
        return;
    // Asked only while the LMP3 encoder is missing and the question was never answered.
    if (QueryBool("encoder get exists LMP3") || Perm.ReadBool("LAMENotice", false))
        return;
    // Remembered before the box is shown.
    RememberAnswer("LAMENotice");
    // Asked once the window is on the screen, so the question appears over it. The window
    // system shows it in its own time: waited for, a second at most.
    const QDeadlineTimer deadline(1000);
    // Events are handled in steps of up to 20 ms until the window is exposed or the 1000 ms
    // deadline passes.
    while (windowHandle() != nullptr && !windowHandle()->isExposed() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Short lines: the box wraps longer ones wherever they happen to break.
    const auto answer = Message(
        "The LAME MP3 encoder was not found.\n\n"
        "Quillwave records MP3 with the LAME library\n"
        "(libmp3lame) through liblame_enc.so, which\n"
        "is installed beside the program.\n\n"
        "To record MP3, install the Debian package\n"
        "libmp3lame0, or reinstall Quillwave if\n"
        "liblame_enc.so is missing.\n\n"
        "This notice appears only ONCE.\n\nView documentation now?",
        "Information", QMessageBox::Information, QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        // The callback runs when the manual cannot be opened, and names its file so it can be
        // opened by hand.
        OpenManual([this] {
            Message(
                "The manual could not be opened: the desktop has no application for web pages. It is the "
                "file \"" +
                    ManualPath() + "\".",
                "Error", QMessageBox::Critical);
        });
    }
}
