/*
 * Runs real sh scripts through ShellProcess in its two capture modes, to files and by signals, and
 * compares output lines, error lines and exit code with tables. QtTest calls fileMode, signalMode
 * and missingProgram once per row of the matching _data method. sh() builds the arguments;
 * runToEnd() starts the program, keeps the event loop going and waits, and results are read after
 * that. The last test needs no program and calls MatchString directly.
 */
#include <bdforge/muxer/matchstring.h>
#include <bdforge/muxer/shellprocess.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Small sh scripts stand in for outside programs.
class TestShellProcess : public QObject {
    Q_OBJECT
private slots:
    void fileMode_data();
    void fileMode();
    void signalMode_data();
    void signalMode();
    void missingProgram_data();
    void missingProgram();
    void beforeAnyRun();
    void errorsJoinWithCrLf();
    void crashInSignalMode();
    void rerunDoesNotDoubleLines();
    void stopKillsTheProgram();
    void matchStringSkipsEmptyCaptures();

private:
    // Shared by the tests and by the rows of one test, so a file name used twice finds the earlier
    // file. The folder goes away with the test object.
    QTemporaryDir m_dir;
};

// With -c, sh takes the whole script as one argument, so blanks and quotes in it reach the shell
// unsplit.
static QStringList sh(const QString& script) {
    return {QStringLiteral("-c"), script};
}

// Runs to the end the way a caller does: its own event loop keeps going meanwhile.
static void runToEnd(ShellProcess& p) {
    p.start();
    // processEvents returns as soon as nothing is pending; the 50 ms are an upper limit, so this
    // loop polls and does not sleep.
    while (!p.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Comes after the loop so that the run is over before a caller reads results or starts the
    // same object again, as rerunDoesNotDoubleLines does.
    p.wait();
}

void TestShellProcess::fileMode_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("filter");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("err");
    QTest::addColumn<int>("code");

    QTest::newRow("prints nothing") << "exit 3" << false << QStringList() << QStringList() << 3;
    // The last line counts although no line feed ends it: a, line feed, b gives two lines. The
    // doubled backslash leaves the escape for printf to turn into a line feed.
    QTest::newRow("no final line feed")
        << "printf 'a\\nb'" << false << QStringList{"a", "b"} << QStringList() << 0;
    // Lines keep their blanks; only empty lines go.
    QTest::newRow("blank lines kept untrimmed")
        << "printf '  x  \\n\\n   \\ny\\n'" << false << QStringList{"  x  ", "   ", "y"}
        << QStringList() << 0;
    // Error text and exit code are independent: two lines on the error channel still leave the
    // code at 0.
    QTest::newRow("error text with exit 0")
        << "echo out; echo 'bad thing' >&2; echo worse >&2" << false << QStringList{"out"}
        << QStringList{"bad thing", "worse"} << 0;
    QTest::newRow("error text with exit 5") << "echo 'it failed' >&2; exit 5" << false
                                            << QStringList() << QStringList{"it failed"} << 5;
    // Filtering reads both files for error patterns only; plain lines are dropped.
    QTest::newRow("filter picks ERR and **ERROR")
        << "printf 'info\\nsome ERR: bad thing\\nx **ERROR: worse\\n'; echo 'ERR: e1' >&2; "
           "echo plain >&2"
        << true << QStringList() << QStringList{"ERR: bad thing", "**ERROR: worse", "ERR: e1"} << 0;
}

void TestShellProcess::fileMode() {
    QFETCH(QString, script);
    QFETCH(bool, filter);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    QFETCH(int, code);

    const QString outFile = m_dir.filePath(QStringLiteral("out.txt"));
    const QString errFile = m_dir.filePath(QStringLiteral("err.txt"));
    // Stale content must not leak into the next run.
    QFile stale(outFile);
    // In the row "prints nothing" the expected output is empty, so a run that appended to the file
    // or left it alone would return "stale line" and fail.
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("stale line\n");
    stale.close();

    ShellProcess p(QStringLiteral("/bin/sh"), sh(script), ShellProcess::CatchToFiles, outFile,
                   errFile);
    // Set before the start, so that it holds for the whole run.
    p.setNeedFilterError(filter);
    runToEnd(p);
    QCOMPARE(p.procStdOutput(), out);
    QCOMPARE(p.procStdError(), err);
    QCOMPARE(p.processReturnValue(), code);
    // The caller removes the capture files.
    QVERIFY(QFile::exists(outFile));
    QVERIFY(QFile::exists(errFile));
}

void TestShellProcess::signalMode_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("filter");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("err");
    QTest::addColumn<int>("code");

    QTest::newRow("prints nothing") << "exit 0" << false << QStringList() << QStringList() << 0;
    QTest::newRow("no final line feed")
        << "printf 'a\\nb'" << false << QStringList{"a", "b"} << QStringList() << 0;
    // Lines are trimmed, so blank ones vanish.
    QTest::newRow("blank lines dropped") << "printf '  x  \\n\\n   \\n\\ty\\r\\n'" << false
                                         << QStringList{"x", "y"} << QStringList() << 0;
    // Trimming applies to the error channel as well: " bad " arrives as "bad".
    QTest::newRow("error text with exit 0")
        << "echo ' bad ' >&2" << false << QStringList() << QStringList{"bad"} << 0;
    QTest::newRow("exit code passed on")
        << "echo x; exit 42" << false << QStringList{"x"} << QStringList() << 42;
    // An output line with ERR: is kept as output and picked as error; text before
    // the asterisks is cut off.
    QTest::newRow("filter on output")
        << "printf 'ERR: first\\nplain\\nbefore **ERROR: second\\n'" << true
        << QStringList{"ERR: first", "plain", "before **ERROR: second"}
        << QStringList{"ERR: first", "**ERROR: second"} << 0;
    // With the filter on, "noise" is not reported as an error, and "at " before the pattern is cut
    // off, which leaves "ERR: e1".
    QTest::newRow("filter on error channel") << "printf 'noise\\nat ERR: e1\\n' >&2" << true
                                             << QStringList() << QStringList{"ERR: e1"} << 0;
}

void TestShellProcess::signalMode() {
    QFETCH(QString, script);
    QFETCH(bool, filter);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    QFETCH(int, code);

    ShellProcess p(QStringLiteral("/bin/sh"), sh(script), ShellProcess::CatchBySignals);
    p.setNeedFilterError(filter);
    runToEnd(p);
    QCOMPARE(p.procStdOutput(), out);
    QCOMPARE(p.procStdError(), err);
    QCOMPARE(p.processReturnValue(), code);
}

void TestShellProcess::missingProgram_data() {
    // The mode travels as an int, which a test column takes without registering a type;
    // missingProgram casts it back.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("err");
    const QString prog = QStringLiteral("/nonexistent/bin/prog");
    QTest::newRow("file mode") << int(ShellProcess::CatchToFiles)
                               << QStringList{QStringLiteral("CAN NOT RUN ") + prog};
    QTest::newRow("signal mode") << int(ShellProcess::CatchBySignals)
                                 << QStringList{"Failed to start process: \"" + prog + "\"",
                                                QStringLiteral("CAN NOT RUN ") + prog};
}

void TestShellProcess::missingProgram() {
    QFETCH(int, mode);
    QFETCH(QStringList, err);
    ShellProcess p(QStringLiteral("/nonexistent/bin/prog"), {QStringLiteral("x")},
                   ShellProcess::CatchMode(mode), m_dir.filePath(QStringLiteral("o.txt")),
                   m_dir.filePath(QStringLiteral("e.txt")));
    runToEnd(p);
    // Both modes report -2 when the program can not be started, a value outside the 0 to 255 of a
    // normal exit.
    QCOMPARE(p.processReturnValue(), -2);
    QCOMPARE(p.procStdError(), err);
    QVERIFY(p.procStdOutput().isEmpty());
}

void TestShellProcess::beforeAnyRun() {
    ShellProcess p(QStringLiteral("/bin/true"), {}, ShellProcess::CatchBySignals);
    // 0 is also the value before the first start, so it says nothing about success until a run has
    // ended.
    QCOMPARE(p.processReturnValue(), 0);
    QVERIFY(p.proc() == nullptr);
    p.stop(); // nothing to stop yet
    QVERIFY(p.errors().isEmpty());
    QVERIFY(!p.needFilterError());
}

void TestShellProcess::errorsJoinWithCrLf() {
    ShellProcess p(QStringLiteral("/bin/sh"), sh(QStringLiteral("printf 'A\\nB\\n' >&2")),
                   ShellProcess::CatchBySignals);
    runToEnd(p);
    // The separator stands between lines only; nothing follows the last one.
    QCOMPARE(p.errors(), QStringLiteral("A\r\nB"));
}

void TestShellProcess::crashInSignalMode() {
    // $$ is the process number of the shell itself, so the script ends by a signal and not by an
    // exit.
    ShellProcess p(QStringLiteral("/bin/sh"), sh(QStringLiteral("kill -9 $$")),
                   ShellProcess::CatchBySignals);
    runToEnd(p);
    QVERIFY(p.procStdError().contains(QStringLiteral("Process crashed: \"/bin/sh\"")));
    QVERIFY(p.processReturnValue() != 0);
}

void TestShellProcess::rerunDoesNotDoubleLines() {
    ShellProcess p(QStringLiteral("/bin/sh"), sh(QStringLiteral("echo one; echo two >&2")),
                   ShellProcess::CatchBySignals);
    runToEnd(p);
    QProcess* first = p.proc();
    runToEnd(p);
    // The second run reuses the QProcess of the first. Lines left from the first run, or a signal
    // connected twice, would show as "one" listed twice.
    QCOMPARE(p.proc(), first);
    QCOMPARE(p.procStdOutput(), QStringList{"one"});
    QCOMPARE(p.procStdError(), QStringList{"two"});
}

void TestShellProcess::stopKillsTheProgram() {
    const QString marker = m_dir.filePath(QStringLiteral("started"));
    // exec puts sleep in the place of the shell, so the kill hits the sleeping process itself and
    // no child is left behind.
    ShellProcess p(QStringLiteral("/bin/sh"),
                   sh(QStringLiteral("touch '%1'; exec sleep 30").arg(marker)),
                   ShellProcess::CatchBySignals);
    QElapsedTimer timer;
    timer.start();
    p.start();
    // Kill once the program is up.
    while (!p.isFinished() && !QFile::exists(marker))
        QThread::msleep(10);
    p.stop();
    // The script would sleep for 30 s, so an end within 10 s can only come from the stop.
    QVERIFY(p.wait(10000));
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY(p.processReturnValue() != 0);
}

void TestShellProcess::matchStringSkipsEmptyCaptures() {
    QStringList list{QStringLiteral("kept")};
    // The matches are "a;", "  ;", " b ;", ";" and "c". The first group is trimmed and added
    // unless it is then empty; the separator in the second group is not added, and "kept" shows
    // that the list is appended to.
    MatchString(QStringLiteral("a;  ; b ;;c"), QRegExp(QStringLiteral("([^;]*)(;|$)")), list);
    QCOMPARE(list, (QStringList{"kept", "a", "b", "c"}));
}

QTEST_GUILESS_MAIN(TestShellProcess)
#include "tst_shellprocess.moc"
