#ifndef BDFORGE_TESTS_CLIRUN_H
#define BDFORGE_TESTS_CLIRUN_H

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

// The bdforge command line run beside the test, with what it printed.
struct Run {
    int exitCode = -1; // -1 when it did not end normally
    QString out;
    QString err;
};

inline Run runCli(const QStringList& args) {
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bdforge"), args);
    Run r;
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

#endif
