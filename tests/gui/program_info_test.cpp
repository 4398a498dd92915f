// What the program tells about itself: --help and --version, its icon, where its manual is.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <string>
#include <vector>

#include "app/program_icon.h"
#include "app/qt_options.h"
#include "app/shell.h"
#include "frontend/command_line.h"
#include "frontend/help_text.h"

// Each private slot is one test case that QTest runs in order of declaration. The class has no
// fields, so no slot depends on another.
class ProgramInfoTest : public QObject {
    Q_OBJECT

  private slots:
    // WindowInfoRequest must find --help and --version in any letter case and anywhere among the
    // arguments, but not when the word is the value an option consumes, as after -output,
    // -timelimit or -preset. Single-dash and bare forms such as -help or help never count. In the
    // "-preset --version --help" case, --version is taken as the preset's value, so only --help is
    // left and the answer is kHelp.
    void HelpAndVersionAreFoundWhereNoOptionTakesThem() {
        struct TCase {
            std::vector<const char*> args;
            TInfoRequest expected;
        };
        const TCase cases[] = {
            {{}, TInfoRequest::kNone},
            {{"--help"}, TInfoRequest::kHelp},
            {{"--version"}, TInfoRequest::kVersion},
            {{"-record", "--VERSION"}, TInfoRequest::kVersion},
            {{"-nofocus", "--help", "-record"}, TInfoRequest::kHelp},
            // The value of an option keeps its meaning: a file named "--help".
            {{"-output", "--help"}, TInfoRequest::kNone},
            {{"-OUTPUT", "--version", "-record"}, TInfoRequest::kNone},
            {{"-timelimit", "--help"}, TInfoRequest::kNone},
            {{"-preset", "--version", "--help"}, TInfoRequest::kHelp},
            {{"-help", "-version", "help"}, TInfoRequest::kNone},
        };
        for (const TCase& c : cases) {
            std::vector<const char*> argv{"quillwave"};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            QCOMPARE(WindowInfoRequest(static_cast<int>(argv.size()), argv.data()), c.expected);
        }
    }

    // ArgumentsWithoutQtOptions drops Qt's own options together with their values, whether written
    // as "-style Fusion" or "-style=Fusion". JoinArguments rejoins the rest with spaces and quotes
    // a word that holds a space, as "a b.wav" shows. The program name in argv[0] never appears in
    // the result.
    void QtsOwnOptionsNeverReachTheCommandLine() {
        struct TCase {
            std::vector<const char*> args;
            std::string expected;
        };
        const TCase cases[] = {
            {{"-style", "Fusion"}, ""},
            {{"-style=Fusion", "-record"}, "-record"},
            {{"--stylesheet", "x.qss", "take.ogg"}, "take.ogg"},
            {{"-record", "-platform", "offscreen", "-display", ":1", "-reverse", "-o", "a b.wav"},
             "-record -o \"a b.wav\""},
            {{"-qwindowgeometry", "400x300", "-nofocus", "-widgetcount", "-cut"}, "-nofocus -cut"},
            // Qt takes no value that is not there; the program's own words stay as they are.
            {{"-record", "-style"}, "-record -style"},
            {{"-output", "Fusion.ogg", "-silent"}, "-output Fusion.ogg -silent"},
        };
        for (const TCase& c : cases) {
            std::vector<const char*> argv{"quillwave"};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            QCOMPARE(JoinArguments(ArgumentsWithoutQtOptions(static_cast<int>(argv.size()), argv.data())),
                     c.expected);
        }
    }

    // The window's version line must match the whole pattern, from the program name through the
    // build number, while the console line is checked only for its prefix. Both help texts must
    // mention --version and the shared exit-status sentence.
    void TextsNameTheirProgramAndVersion() {
        QVERIFY(QString::fromStdString(ProgramVersionLine(TProgram::kWindow))
                    .contains(QRegularExpression("^quillwave \\d+\\.\\d+\\.\\d+ \\(build \\d+\\)$")));
        QVERIFY(QString::fromStdString(ProgramVersionLine(TProgram::kConsole)).startsWith("quillwave-cli "));
        for (TProgram program : {TProgram::kWindow, TProgram::kConsole}) {
            const QString help = QString::fromStdString(ProgramHelpText(program));
            QVERIFY(help.contains("--version"));
            QVERIFY(help.contains("Exit status: 0 success, 1 the recording failed"));
        }
        QVERIFY(QString::fromStdString(ProgramHelpText(TProgram::kWindow)).contains("3 the running copy"));
    }

    void ManualIsBesideTheProgramOrInTheInstallTree() {
        QTemporaryDir root;
        const QString bin = root.filePath("bin");
        const QString beside = bin + "/manual.htm";
        const QString installed = root.filePath("share/doc/quillwave/manual.htm");
        QVERIFY(QDir().mkpath(bin));
        // Neither: the program's own folder, where the window has always looked.
        QCOMPARE(ManualPathIn(bin), beside);
        QVERIFY(QDir().mkpath(root.filePath("share/doc/quillwave")));
        QVERIFY(QFile(installed).open(QIODevice::WriteOnly));
        QCOMPARE(ManualPathIn(bin), installed);
        QVERIFY(QFile(beside).open(QIODevice::WriteOnly));
        QCOMPARE(ManualPathIn(bin), beside);
    }

    // Both icons are rendered at three sizes. At size 48 the opaque point is (24, 9) and the clear
    // corner is (0, 0). The red dot is sampled at (38, 38), and the pixel at (12, 12) must be the
    // same in the idle and recording pictures.
    void TrayAndWindowDrawTheInstalledPicture() {
        const QIcon idle = ProgramIcon(false);
        const QIcon recording = ProgramIcon(true);
        QVERIFY(!idle.isNull());
        for (int size : {16, 48, 256}) {
            const QImage a = idle.pixmap(size, size).toImage();
            const QImage b = recording.pixmap(size, size).toImage();
            QCOMPARE(a.size(), QSize(size, size));
            // The picture's disc fills the middle; the corners stay clear.
            QVERIFY(a.pixelColor(size / 2, size / 5).alpha() == 255);
            QCOMPARE(a.pixelColor(0, 0).alpha(), 0);
            // Recording adds a red dot in the lower right corner and leaves the rest.
            const QColor dot = b.pixelColor(size * 4 / 5, size * 4 / 5);
            QVERIFY2(dot.red() > 180 && dot.green() < 80, qPrintable(dot.name()));
            QCOMPARE(b.pixelColor(size / 4, size / 4), a.pixelColor(size / 4, size / 4));
        }
    }
};

QTEST_MAIN(ProgramInfoTest)
#include "program_info_test.moc"
