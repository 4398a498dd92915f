// What scripts drive: -status, -format, -strftime, the input device choice, offscreen.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <clocale>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/forms/aux_forms.h"
#include "app/forms/main_form.h"
#include "app/instance_server.h"
#include "capture/chosen_wave_in.h"
#include "capture/simulated_input.h"
#include "engine/record_server.h"
#include "frontend/command_line.h"
#include "frontend/format_choice.h"
#include "frontend/name_pattern.h"
#include "frontend/status_report.h"
#include "os/single_instance.h"
#include "settings/memory_perm.h"
#include "settings/registry_hive.h"
#include "settings/registry_perm.h"

namespace {

// Each call of the returned factory makes a new simulated input from the same parsed source. The
// lambda holds that source by value, so the factory stays usable after Tone returns. The result of
// Parse is not checked.
TWaveInFactory Tone() {
    TSimulatedSource source;
    TSimulatedSource::Parse("tone:1000:-6", source);
    return [source] { return std::unique_ptr<TWaveInDevice>(new TSimulatedInput(source, false)); };
}

// The keys of a status report, in order, and the value of one of them.
std::vector<std::string> Keys(const std::string& report) {
    // Splits the report on newlines and keeps the text before the first tab of each line, so
    // "state\tidle\nfile\tx\n" gives {"state", "file"}. A trailing newline adds no empty key,
    // because the loop stops once start reaches the end. A line with no tab yields the whole line.
    std::vector<std::string> keys;
    size_t start = 0;
    while (start < report.size()) {
        const size_t end = report.find('\n', start);
        const std::string line = report.substr(start, end - start);
        keys.push_back(line.substr(0, line.find('\t')));
        // When no newline is left, end is npos and the substr above took the rest of the report,
        // so start jumps to the end and the loop stops.
        start = end == std::string::npos ? report.size() : end + 1;
    }
    return keys;
}

std::string Value(const std::string& report, const std::string& key) {
    size_t start = 0;
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        if (end == std::string::npos)
            end = report.size();
        const std::string line = report.substr(start, end - start);
        // rfind at position 0 is a prefix test. The tab makes it match the whole key, so a key
        // "dropout" would not match the "dropout-seconds" line.
        if (line.rfind(key + "\t", 0) == 0)
            return line.substr(key.size() + 1);
        start = end + 1;
    }
    return "<none>";
}

// The fields are set by hand and never normalized, so tm_wday and tm_yday must agree with the date
// on their own, because %a and %j read them directly. tm_mon and tm_yday count from zero: 2 prints
// as 03 under %m, and 63 prints as 064 under %j.
std::tm Moment() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;  // March
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    t.tm_wday = 4;   // Thursday
    t.tm_yday = 63;  // 5 March
    return t;
}

}  // namespace

// init and cleanup run around every test slot. Each test starts in an empty temporary folder as
// the current directory, with a registry backed by a file in that folder, and has no form until it
// calls Open.
class ScriptingTest : public QObject {
    Q_OBJECT

  private:
    // One temporary folder serves the whole run; cleanup empties and recreates it instead of
    // making a new one.
    QTemporaryDir dir;
    std::unique_ptr<TRegistryPerm> perm;
    std::unique_ptr<TMainFM> form;
    QString previousFolder;

    std::string Path(const std::string& name) const {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }
    static bool Exists(const std::string& path) { return QFile::exists(QString::fromStdString(path)); }

    // The form is built from the shared registry, the given command line and the simulated tone.
    // The spy is attached before show(), so a startupApplied emitted during show() is counted;
    // otherwise the wait allows up to three seconds for the signal.
    void Open(const std::string& commandLine = "") {
        form = std::make_unique<TMainFM>(*perm, commandLine, Tone());
        QSignalSpy applied(form.get(), &TMainFM::startupApplied);
        form->show();
        QVERIFY(applied.count() == 1 || applied.wait(3000));
    }

    bool Recording() { return form->QueryBool("get recording"); }

  private slots:
    // strftime fields such as %a and %b depend on LC_TIME. The C locale makes them "Thu" and "Mar"
    // on any machine.
    void initTestCase() { std::setlocale(LC_TIME, "C"); }

    // Making the temporary folder current puts relative names such as interview.ogg and
    // BatchRecord1.wav inside it. The registry file is chosen before the TRegistryPerm is created,
    // and LAMENotice is written before any form exists.
    void init() {
        QVERIFY(dir.isValid());
        previousFolder = QDir::currentPath();
        QDir::setCurrent(dir.path());
        RegistryHive::UseFileForProcess(Path("registry.reg"));
        perm = std::make_unique<TRegistryPerm>("\\SOFTWARE\\Brassmoor\\Quillwave");
        perm->WriteBool("LAMENotice", true);
    }

    void cleanup() {
        // The form was built from *perm, so it is released first. The old directory is restored
        // before the folder is removed, and the folder is recreated so that the next test's Path
        // calls point at an existing directory.
        form.reset();
        perm.reset();
        QDir::setCurrent(previousFolder);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }

    // Option names match in any letter case, quoted values lose their quotes, and a bare word
    // becomes the output file. An option that takes a value consumes the next word even if that
    // word looks like an option, so "-format -record" does not record. With nothing after it,
    // -device leaves Device empty.
    void newOptionsAreParsedInAnyCase() {
        const TCommandLine line("-STATUS -Format Mp3 -Device \"Monitor of Built-in Audio\" -StrFTime x.ogg");
        QVERIFY(line.DoStatus);
        QVERIFY(line.Strftime);
        QCOMPARE(line.FormatId, std::string("Mp3"));
        QCOMPARE(line.Device, std::string("Monitor of Built-in Audio"));
        QCOMPARE(line.OutputFile, std::string("x.ogg"));
        // An option that takes a value takes the next word, whatever it is.
        const TCommandLine taken("-format -record");
        QCOMPARE(taken.FormatId, std::string("-record"));
        QVERIFY(!taken.DoRecord);
        QVERIFY(TCommandLine("-device").Device.empty());
    }

    void namePatternsExpandOrSayWhyNot_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("expected");  // empty: an error
        QTest::newRow("date and time") << "rec/%Y-%m-%d_%H%M%S.ogg"
                                       << "rec/2026-03-05_070809.ogg";
        QTest::newRow("day of year, names") << "%j %a %b.wav"
                                            << "064 Thu Mar.wav";
        QTest::newRow("percent sign") << "100%% %Y.ogg"
                                      << "100% 2026.ogg";
        QTest::newRow("no field") << "plain.ogg"
                                  << "plain.ogg";
        QTest::newRow("percent at the end") << "rec%"
                                            << "";
        QTest::newRow("unknown field") << "rec-%Q.ogg"
                                       << "";
        QTest::newRow("a field strftime knows but names do not take") << "%c.ogg"
                                                                      << "";
        QTest::newRow("no file name") << "%Y/"
                                      << "";
        QTest::newRow("only dots") << "..."
                                   << "";
    }

    // On failure the name must keep its old value ("unchanged"), and the error must quote the
    // whole pattern. Tracing "%j %a %b.wav" through Moment(): the fields give 064, Thu and Mar, so
    // the result is "064 Thu Mar.wav".
    void namePatternsExpandOrSayWhyNot() {
        QFETCH(QString, pattern);
        QFETCH(QString, expected);
        std::string name = "unchanged";
        std::string error;
        const bool ok = ExpandNamePattern(pattern.toStdString(), Moment(), name, error);
        if (expected.isEmpty()) {
            QVERIFY(!ok);
            QCOMPARE(name, std::string("unchanged"));
            QVERIFY2(error.find(pattern.toStdString()) != std::string::npos, error.c_str());
        } else {
            QVERIFY2(ok, error.c_str());
            QCOMPARE(QString::fromStdString(name), expected);
        }
    }

    // FormatIdFor accepts an id or a file extension in any letter case and returns the id, so mp3
    // gives LMP3, wav gives WACM and ape gives MONK. A leading dot, NULL or an empty word give no
    // id. With every format reported available, FormatProblem is empty exactly when an id is
    // found. When the availability check rejects LMP3, asking for mp3 gives a message naming the
    // missing library, while ogg is still accepted.
    void formatsByIdOrExtension() {
        const struct {
            const char* word;
            const char* id;
        } cases[] = {{"OGG", "OGG"},   {"ogg", "OGG"},   {"LMP3", "LMP3"}, {"Mp3", "LMP3"},
                     {"wacm", "WACM"}, {"WAV", "WACM"},  {"MONK", "MONK"}, {"ape", "MONK"},
                     {"flac", "FLAC"}, {"FLAC", "FLAC"}, {"opus", "OPUS"}, {"Opus", "OPUS"},
                     {"zzz", ""},      {"NULL", ""},     {".ogg", ""},     {"", ""}};
        auto all = [](const std::string&) { return true; };
        for (const auto& c : cases) {
            QCOMPARE(FormatIdFor(c.word), std::string(c.id));
            // *c.id != '\0' is true when the case expects an id.
            QCOMPARE(FormatProblem(c.word, all).empty(), *c.id != '\0');
        }
        const std::string absent = FormatProblem("mp3", [](const std::string& id) { return id != "LMP3"; });
        QVERIFY2(absent.find("not available") != std::string::npos &&
                     absent.find("liblame_enc.so") != std::string::npos,
                 absent.c_str());
        QVERIFY(FormatProblem("ogg", [](const std::string& id) { return id != "LMP3"; }).empty());
    }

    // OutputFormatFor settles -format against the name's extension. Without -format, a known
    // extension picks the format, and an unknown or missing extension leaves the active format in
    // place. With -format, a name without an extension gets the lower-case one, so "take" becomes
    // "take.mp3". A known but different extension is refused, quoting the name that would fit,
    // such as "interview.mp3", and the name is not rewritten. The extension comes from the last
    // path part only, so "a/b.c/take.wav" gives WACM. MONK still gets its id but is refused
    // because noApe reports it unavailable.
    void outputNameAndFormatNeverDisagree() {
        const struct {
            const char* format;
            const char* name;
            const char* id;       // the format activated; empty: the active one stays
            const char* written;  // the name written
            const char* problem;  // part of the refusal; empty: none
        } cases[] = {
            {"", "interview.ogg", "OGG", "interview.ogg", ""},
            {"", "take.MP3", "LMP3", "take.MP3", ""},
            {"", "a/b.c/take.wav", "WACM", "a/b.c/take.wav", ""},
            {"", "take", "", "take", ""},
            {"", "take.raw", "", "take.raw", ""},
            {"", "", "", "", ""},
            {"", "x.ape", "MONK", "x.ape", "not available"},
            {"mp3", "take", "LMP3", "take.mp3", ""},
            {"mp3", "take.mp3", "LMP3", "take.mp3", ""},
            {"LMP3", "take.raw", "LMP3", "take.raw", ""},
            {"mp3", "", "LMP3", "", ""},
            {"mp3", "interview.ogg", "LMP3", "interview.ogg", "\"interview.mp3\""},
            {"wav", "%Y/x.Ogg", "WACM", "%Y/x.Ogg", "Ogg Vorbis"},
            {"", "take.Flac", "FLAC", "take.Flac", ""},
            {"flac", "take", "FLAC", "take.flac", ""},
            {"flac", "x.ogg", "FLAC", "x.ogg", "\"x.flac\""},
            {"ogg", "x.flac", "OGG", "x.flac", "FLAC"},
            {"", "take.Opus", "OPUS", "take.Opus", ""},
            {"opus", "take", "OPUS", "take.opus", ""},
            {"OPUS", "x.ogg", "OPUS", "x.ogg", "\"x.opus\""},
            {"ogg", "x.opus", "OGG", "x.opus", "Opus"},
            {"zzz", "x.ogg", "", "x.ogg", "Unknown format"},
            {"", "/dev/null", "", "/dev/null", ""},
            {"ogg", "/dev/null", "OGG", "/dev/null", ""},
        };
        auto noApe = [](const std::string& id) { return id != "MONK"; };
        for (const auto& c : cases) {
            const TOutputFormat f = OutputFormatFor(c.format, c.name, noApe);
            // On failure this message shows the format, the name and the problem of the failing
            // case.
            const QByteArray what = QByteArray(c.format) + " " + c.name + ": " + f.problem.c_str();
            QVERIFY2(f.id == c.id, what);
            QVERIFY2(f.name == c.written, what);
            QVERIFY2(*c.problem == '\0' ? f.problem.empty() : f.problem.find(c.problem) != std::string::npos,
                     what);
        }
    }

    // WithAbsoluteNames keeps the text and appends -output and -preset again, with their relative
    // names joined to the given folder. Absolute names, and texts without names, are sent as they
    // are. The parse check shows that the appended -output wins, and that a folder without a
    // trailing slash ("/w") still gets one, giving "/w/a.ogg".
    void laterStartsSendAbsoluteNamesAndOnlySomeStartACopy() {
        const struct {
            const char* text;
            const char* sent;
        } names[] = {
            {"-record -output x.ogg", "-record -output x.ogg -output \"/home/u/x.ogg\""},
            {"-record sub/x.ogg -preset p.qwp",
             "-record sub/x.ogg -preset p.qwp -output \"/home/u/sub/x.ogg\" "
             "-preset \"/home/u/p.qwp\""},
            {"-record -output /tmp/x.ogg", "-record -output /tmp/x.ogg"},
            {"-stop", "-stop"},
        };
        for (const auto& c : names)
            QCOMPARE(WithAbsoluteNames(c.text, TCommandLine(c.text), "/home/u/"), std::string(c.sent));
        QCOMPARE(
            TCommandLine(WithAbsoluteNames("-output a.ogg", TCommandLine("-output a.ogg"), "/w")).OutputFile,
            std::string("/w/a.ogg"));
        // In these cases OnlyForRunningCopy is true only when every word is -stop, -cut, -pause,
        // -resume or -nofocus, in any letter case. Adding -record, -restore, -quit, -minimize or a
        // file name, or giving an empty line, makes it false.
        const struct {
            const char* text;
            bool onlyForRunningCopy;
        } starts[] = {{"-stop", true},
                      {"-CUT", true},
                      {"-pause", true},
                      {"-resume -nofocus", true},
                      {"-record", false},
                      {"-stop -record", false},
                      {"", false},
                      {"-restore", false},
                      {"-stop -quit", false},
                      {"x.ogg", false},
                      {"-minimize -stop", false}};
        for (const auto& c : starts)
            QVERIFY2(TCommandLine(c.text).OnlyForRunningCopy() == c.onlyForRunningCopy, c.text);
    }

    void statusSpeaksJsonAndKeepsTheLastRecording() {
        QCOMPARE(JsonString("a\"b\\c\n\t\x01 \xc3\xa9 \xff"),
                 std::string("\"a\\\"b\\\\c\\n\\t\\u0001 \xc3\xa9 \\ufffd\""));
        Open();
        form->ActivateFormat("WACM");
        form->ApplyCommandLine("-record -output \"" + Path("last.wav") + "\"");
        QVERIFY(Recording());
        // QTRY_VERIFY keeps the event loop running while it polls, and the recording needs that
        // loop to advance.
        QTRY_VERIFY(form->QueryInt64("statistics get stream time") >= 300);
        form->ApplyCommandLine("-stop");
        // After -stop, seconds drops to 0.000, while the last-* keys keep the finished file, its
        // length, its dropouts and the reason "user".
        const std::string report = form->StatusText();
        QCOMPARE(Value(report, "seconds"), std::string("0.000"));
        QCOMPARE(Value(report, "last-file"), Path("last.wav"));
        QVERIFY(std::stod(Value(report, "last-seconds")) >= 0.3);
        QCOMPARE(Value(report, "last-dropouts"), std::string("0"));
        QCOMPARE(Value(report, "last-error"), std::string("user"));
        const std::string json = form->StatusText(true);
        QVERIFY2(json.rfind("{\"state\": \"idle\", \"file\": \"", 0) == 0, json.c_str());
        QVERIFY2(json.find(", \"last-file\": \"" + Path("last.wav") + "\", \"last-seconds\": ") !=
                     std::string::npos,
                 json.c_str());
        QVERIFY2(json.find("\"disk-seconds\": null") != std::string::npos, json.c_str());
        // A limit that ends the recording says so.
        form->ApplyCommandLine("-timelimit 1 -record -output \"" + Path("limited.wav") + "\"");
        // -timelimit 1 must end the recording with no -stop; the wait allows up to five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!Recording(), 5000);
        QCOMPARE(Value(form->StatusText(), "last-error"), std::string("limit"));
        QCOMPARE(Value(form->StatusText(), "last-file"), Path("limited.wav"));
    }

    // WACM is active, yet the .ogg in the name switches the encoder to OGG when recording starts,
    // and the file must begin with "OggS". The wait lets audio arrive so the file has content.
    void aFreshStartRecordsInTheFormatItsNameSays() {
        Open();
        form->ActivateFormat("WACM");
        form->ApplyCommandLine("-record -output interview.ogg");
        QVERIFY(Recording());
        QCOMPARE(form->QueryText("encoder command current get id"), std::string("OGG"));
        QTest::qWait(300);
        form->ApplyCommandLine("-stop");
        QCOMPARE(Contents("interview.ogg").left(4), QByteArray("OggS"));
    }

    void aHandedOverCommandLineThatFailsIsToldToItsStartNotInABox() {
        Open();
        int boxes = 0;
        QTimer closer;
        // Every 20 ms, any QMessageBox that is the active modal widget is rejected and counted. A
        // box therefore cannot block the test, and boxes must stay 0.
        QObject::connect(&closer, &QTimer::timeout, [&boxes] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ++boxes;
                box->reject();
            }
        });
        closer.start(20);
        const std::string longName = Path(std::string(300, 'n') + ".ogg");
        const struct {
            std::string text;
            const char* said;
        } cases[] = {
            {"-silent -strftime -record -output \"" + Path("rec-%") + "\"", "ends in a %"},
            {"-strftime -record -output \"" + Path("rec-%q.ogg") + "\"", "%q"},
            {"-strftime -record -output \"" + Path("%Y/%m/x.ogg") + "\"", "x.ogg"},
            {"-record -output \"" + longName + "\"", "nnnn"},
            {"-silent -format wav -record -output \"" + Path("x.ogg") + "\"", "x.wav"},
            {"-cut", "No recording is running"},
        };
        // Each failing handed-over line must be returned by TakeCommandLineFailure and copied into
        // the status "error" value. It must leave nothing recording, no close pending and exit
        // status 0, which differs from the 2 that ApplyCommandLine gives in
        // aBadPatternFailsTheStartInsteadOfMakingAStrangeFile.
        for (const auto& c : cases) {
            form->ApplyHandedOverCommandLine(c.text);
            const std::string failure = form->TakeCommandLineFailure();
            QVERIFY2(failure.find(c.said) != std::string::npos, (c.text + " -> " + failure).c_str());
            QCOMPARE(Value(form->StatusText(), "error"), failure);
            QVERIFY(!Recording());
            QVERIFY(!form->ClosePending());
            QCOMPARE(form->ExitStatus(), 0);
        }
        QCOMPARE(boxes, 0);
        QCOMPARE(QDir(dir.path()).entryList({"*.ogg", "*.wav"}, QDir::Files).size(), 0);

        // The device changes only at a start.
        form->ApplyHandedOverCommandLine("-record -output \"" + Path("d.ogg") + "\"");
        QVERIFY(form->TakeCommandLineFailure().empty());
        QVERIFY(Recording());
        // While a recording runs, -device is refused, and the output name stays d.ogg.
        form->ApplyHandedOverCommandLine("-device other -cut");
        QVERIFY(form->TakeCommandLineFailure().find("only when a recording starts") != std::string::npos);
        QCOMPARE(form->FileName(), Path("d.ogg"));
        form->ApplyHandedOverCommandLine("-stop");
        QVERIFY(form->TakeCommandLineFailure().empty());
        QCOMPARE(boxes, 0);
    }

    // A second TSingleInstance forwards its text to the first one's server, and the server's
    // failure check sends the handler's verdict back to the forwarder. Forward blocks for up to 5
    // s while the server needs the main thread's event loop. The second instance therefore runs on
    // a thread, and the main thread pumps events in 20 ms steps, at most 250 of them, before
    // joining.
    void aFailureReachesTheStartThatHandedTheCommandLineOver() {
        const std::string folder = Path("run");
        QDir().mkpath(QString::fromStdString(folder));
        QFile::setPermissions(QString::fromStdString(folder),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        TSingleInstance first("QW-TEST", folder);
        QVERIFY(first.Decide() == TSingleInstance::TRole::kFirst);
        std::string failure;
        // Any text other than -bad clears the failure, so -good after -bad is not blamed for the
        // earlier message.
        TInstanceServer server(first.TakeListeningSocket(), [&failure](const std::string& text) {
            failure = text == "-bad" ? "That went wrong." : "";
        });
        server.SetFailureCheck([&failure] { return failure; });
        server.SetReady(true);
        for (const char* text : {"-bad", "-good"}) {
            std::atomic<bool> done{false};
            TSingleInstance::TForwardResult result = TSingleInstance::TForwardResult::kTimeout;
            std::string said;
            std::thread later([&] {
                TSingleInstance second("QW-TEST", folder);
                if (second.Decide() == TSingleInstance::TRole::kSecond)
                    result = second.Forward(text, 5000, &said);
                done = true;
            });
            for (int i = 0; i < 250 && !done; ++i)
                QTest::qWait(20);
            later.join();
            const bool bad = std::string(text) == "-bad";
            QCOMPARE(result,
                     bad ? TSingleInstance::TForwardResult::kFailed : TSingleInstance::TForwardResult::kDone);
            QCOMPARE(said, std::string(bad ? "That went wrong." : ""));
        }
    }

    // StatusReport must list the same 14 keys in the same order; idle and recording are checked
    // key by key. When idle, file is the name passed in (next.wav); while recording, it is the
    // file being written. Recording with the NULL encoder reports the state as test.
    void statusReportsEveryStateWithTheSameKeys() {
        const std::vector<std::string> keys = {"state",           "file",         "format",    "seconds",
                                               "bytes",           "dropouts",     "disk-free", "error",
                                               "dropout-seconds", "disk-seconds", "last-file", "last-seconds",
                                               "last-dropouts",   "last-error"};
        TRecordServer server(Tone());
        std::string result;
        QCOMPARE(server.Command("encoder activate WACM", result), 0);
        std::string report = StatusReport(server, "next.wav");
        QCOMPARE(Keys(report), keys);
        QCOMPARE(Value(report, "state"), std::string("idle"));
        QCOMPARE(Value(report, "file"), std::string("next.wav"));
        QCOMPARE(Value(report, "format"), std::string("WACM"));
        QCOMPARE(Value(report, "seconds"), std::string("0.000"));
        QCOMPARE(Value(report, "dropouts"), std::string("0"));
        QVERIFY(std::stoll(Value(report, "disk-free")) > 0);

        QCOMPARE(server.Command("output file \"" + Path("a.wav") + "\"", result), 0);
        QCOMPARE(server.Command("record", result), 0);
        // The wait lets audio reach the file, so bytes is above zero.
        QTest::qWait(400);
        report = StatusReport(server, "next.wav");
        QCOMPARE(Keys(report), keys);
        QCOMPARE(Value(report, "state"), std::string("recording"));
        QCOMPARE(Value(report, "file"), Path("a.wav"));  // the file being written, not the next one
        QVERIFY(std::stoll(Value(report, "bytes")) > 0);
        QCOMPARE(server.Command("pause", result), 0);
        QCOMPARE(Value(StatusReport(server), "state"), std::string("paused"));
        QCOMPARE(server.Command("stop", result), 0);

        QCOMPARE(server.Command("encoder activate NULL", result), 0);
        QCOMPARE(server.Command("record", result), 0);
        report = StatusReport(server);
        QCOMPARE(Value(report, "state"), std::string("test"));
        QCOMPARE(Value(report, "format"), std::string("NULL"));
        QCOMPARE(server.Command("stop", result), 0);
    }

    // Ask with nobody listening must return kNobody, leave the answer empty and create no QW-TEST
    // entry in the folder. Once a first copy serves, the question goes to the query handler, whose
    // reply comes back exactly as written, and not to the command handler.
    void statusIsAnsweredOutOfTurnAndNeverStartsACopy() {
        const std::string folder = Path("run");
        QDir().mkpath(QString::fromStdString(folder));
        QFile::setPermissions(QString::fromStdString(folder),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        std::string answer;
        TSingleInstance asker("QW-TEST", folder);
        QCOMPARE(asker.Ask("-status", answer, 500), TSingleInstance::TAskResult::kNobody);
        QVERIFY(answer.empty());
        QVERIFY(!Exists(folder + "/QW-TEST"));  // no copy was started

        TSingleInstance first("QW-TEST", folder);
        QVERIFY(first.Decide() == TSingleInstance::TRole::kFirst);
        int carriedOut = 0;
        TInstanceServer server(first.TakeListeningSocket(),
                               [&carriedOut](const std::string&) { ++carriedOut; });
        server.SetReady(true);
        server.SetQueryHandler([](const std::string& text) { return "asked\t" + text + "\n"; });
        std::atomic<bool> done{false};
        TSingleInstance::TAskResult result = TSingleInstance::TAskResult::kNobody;
        std::thread later([&] {
            TSingleInstance second("QW-TEST", folder);
            result = second.Ask("-status", answer, 5000);
            done = true;
        });
        for (int i = 0; i < 250 && !done; ++i)
            QTest::qWait(20);
        later.join();
        QCOMPARE(result, TSingleInstance::TAskResult::kAnswered);
        QCOMPARE(answer, std::string("asked\t-status\n"));
        // The pause gives any command that reached the server time to be carried out before
        // carriedOut is checked.
        QTest::qWait(100);
        QCOMPARE(carriedOut, 0);
        QCOMPARE(server.Waiting(), 0);
    }

    // The combo box lists "System default" and then each device by its description, three items
    // here, while the setting stores the device name, so item 1 stores out.monitor. A stored
    // device that is not in the list appears as an extra "(not present)" item, and Cancel leaves
    // the setting unchanged. The last part round-trips TGlobalSettings through a TMemoryPerm.
    void settingsDialogOffersTheDevicesAndKeepsAnAbsentChoice() {
        TGlobalSettingsFM dialog;
        dialog.ListDevices = [] {
            return std::vector<TCaptureDevice>{{"out.monitor", "Monitor of Speakers"}, {"mic", "Microphone"}};
        };
        dialog.Settings.InputDevice = "mic";
        dialog.show();
        QCOMPARE(dialog.InputDeviceCB->count(), 3);
        QCOMPARE(dialog.InputDeviceCB->itemText(0), QString("System default"));
        QCOMPARE(dialog.InputDeviceCB->currentText(), QString("Microphone"));
        QVERIFY(!dialog.ExpandDateTimeCB->isChecked());
        dialog.InputDeviceCB->setCurrentIndex(1);
        dialog.ExpandDateTimeCB->setChecked(true);
        dialog.OKBT->click();
        QCOMPARE(dialog.Settings.InputDevice, std::string("out.monitor"));
        QVERIFY(dialog.Settings.ExpandDateTime);

        dialog.Settings.InputDevice = "unplugged";
        dialog.show();
        QCOMPARE(dialog.InputDeviceCB->currentText(), QString("unplugged (not present)"));
        dialog.InputDeviceCB->setCurrentIndex(0);
        dialog.CancelBT->click();
        QCOMPARE(dialog.Settings.InputDevice, std::string("unplugged"));

        // Stored under "Global", read back as written.
        TMemoryPerm store;
        TGlobalSettings written;
        written.InputDevice = "out.monitor";
        written.ExpandDateTime = true;
        written.Save(store);
        TGlobalSettings read;
        read.Load(store);
        QCOMPARE(read.InputDevice, std::string("out.monitor"));
        QVERIFY(read.ExpandDateTime);
    }

    // With -strftime, each file of a recording gets its own expansion of the pattern. The two
    // cuts, one from the menu action and one from -cut, repeat the same year, so their files get
    // -1 and -2. FileName keeps the pattern, while the status "file" shows the expanded name being
    // written.
    void strftimeNamesEachFileOfARecordingAndKeepsThePattern() {
        Open();
        const std::string pattern = Path("rec-%Y.ogg");
        form->ApplyCommandLine("-strftime -record -output \"" + pattern + "\"");
        QVERIFY(Recording());
        const std::string year = std::to_string(QDate::currentDate().year());
        QTest::qWait(300);
        form->CutAC->trigger();
        QTest::qWait(300);
        form->ApplyCommandLine("-cut");
        QCOMPARE(form->FileName(), pattern);
        QCOMPARE(Value(form->StatusText(), "file"), Path("rec-" + year + "-2.ogg"));
        QTest::qWait(300);
        form->ApplyCommandLine("-stop");
        for (const std::string& name :
             {"rec-" + year + ".ogg", "rec-" + year + "-1.ogg", "rec-" + year + "-2.ogg"})
            QVERIFY2(QFile(QString::fromStdString(Path(name))).size() > 0, name.c_str());
        QCOMPARE(form->LastFiles().size(), 3);
        QCOMPARE(form->FileName(), pattern);
        // Without the option, or the setting, the name is taken as written. (Given once, the option
        // stays in force in the window, as the other batch options do.)
        form.reset();
        Open();
        form->ApplyCommandLine("-record -output \"" + Path("100%.ogg") + "\"");
        QVERIFY(Recording());
        QTest::qWait(300);  // a file is made once audio has come
        form->ApplyCommandLine("-stop");
        QVERIFY(Exists(Path("100%.ogg")));
    }

    // With -silent and the invalid field %Q, the start fails with exit status 2 instead of
    // recording, and no file starting with rec is left.
    void aBadPatternFailsTheStartInsteadOfMakingAStrangeFile() {
        Open();
        form->ApplyCommandLine("-silent -strftime -record -output \"" + Path("rec-%Q.ogg") + "\"");
        QVERIFY(!Recording());
        QCOMPARE(form->ExitStatus(), 2);
        QCOMPARE(QDir(dir.path()).entryList({"rec*"}, QDir::Files).size(), 0);
    }

    // A fresh form starts here with FLAC active. With -format wav and no -output, the format is
    // switched before the generated name is completed, so the name ends in .wav and the file
    // begins with RIFF. An unknown format is refused without changing the active encoder or
    // creating other.ogg.
    void formatIsActivatedBeforeTheNameIsCompleted() {
        Open();
        QCOMPARE(form->QueryText("encoder command current get id"), std::string("FLAC"));
        form->ApplyCommandLine("-format wav -record");
        QVERIFY(Recording());
        QCOMPARE(form->QueryText("encoder command current get id"), std::string("WACM"));
        QCOMPARE(form->FileName(), std::string("BatchRecord1.wav"));
        QTest::qWait(300);
        form->ApplyCommandLine("-stop");
        QCOMPARE(Contents("BatchRecord1.wav").left(4), QByteArray("RIFF"));
        // What the running copy is given but does not have changes nothing.
        form->ApplyCommandLine("-silent -format zzz -record -output other.ogg");
        QVERIFY(!Recording());
        QCOMPARE(form->QueryText("encoder command current get id"), std::string("WACM"));
        QVERIFY(!Exists(Path("other.ogg")));
    }

    void aChosenDeviceThatIsNotThereFailsTheStartNamingIt() {
        // ChosenWaveInFactory is given a function that returns the wanted device name. Starting
        // with a name that does not exist makes "record" return 11, the error text quotes that
        // name, and the server stays idle.
        TRecordServer server(ChosenWaveInFactory([] { return std::string("no-such-source-42"); }));
        std::string result;
        server.Command("encoder activate NULL", result);
        QCOMPARE(server.Command("record", result), 11);
        server.Command("get error", result);
        QVERIFY2(result.find("\"no-such-source-42\"") != std::string::npos, result.c_str());
        QCOMPARE(server.State(), rsIdle);
    }

  private:
    // Reads the whole file, or returns an empty array when the file cannot be opened, so a missing
    // file fails the left(4) comparison instead of stopping the test.
    static QByteArray Contents(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

QTEST_MAIN(ScriptingTest)
#include "scripting_test.moc"
