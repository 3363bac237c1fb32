/*
 * Runs a piece of work in a forked child and gathers what it reports through a pipe. The child's
 * notes and its result go out as frames; each note first flushes new text and progress, so that
 * what was known before a read is in the pipe even if that read kills the child. The parent reads
 * the pipe to its end, reaps the child and only then decodes the frames. The file-wide variables
 * are set in the child alone; in the parent the channel stays -1, which turns the notes into
 * no-ops.
 */
#include "isolate_p.h"

#include <QDataStream>
#include <QIODevice>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bdforge {
namespace discview {

namespace {

// Frames from the child: a type byte, a 32-bit length, the bytes.
enum Frame : char { Reading = 'R', Step = 'S', Output = 'O', Progress = 'P', Result = 'D' };

int g_channel = -1;                     // the child's end of the pipe, -1 outside a child
QString* g_output = nullptr;            // the work's text output
int g_outputSent = 0;                   // characters of it already sent
std::function<QByteArray()> g_progress; // what the work found so far

// A pipe may take fewer bytes than asked, so each round goes on from where the last write stopped;
// a signal that interrupts a write is no failure.
bool writeAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

void send(Frame type, const QByteArray& bytes) {
    if (g_channel < 0)
        return;
    char head[5];
    head[0] = type;
    // Most significant byte first, as runIsolated puts it together again: 300 bytes give 00 00 01
    // 2C.
    const uint32_t n = uint32_t(bytes.size());
    for (int i = 0; i < 4; ++i)
        head[1 + i] = char(n >> (24 - 8 * i));
    writeAll(g_channel, head, sizeof head);
    writeAll(g_channel, bytes.constData(), size_t(bytes.size()));
}

void sendOutput() {
    // Only the tail goes out: with 10 characters sent and 14 now held, the last 4. The work must
    // therefore only append to its output.
    if (g_output && g_output->size() > g_outputSent) {
        send(Output, g_output->mid(g_outputSent).toUtf8());
        g_outputSent = g_output->size();
    }
    if (g_progress)
        send(Progress, g_progress());
}

} // namespace

// The function is called once more after the work has returned, so what it captures must outlive
// the work.
void setProgress(const std::function<QByteArray()>& progress) {
    if (g_channel >= 0)
        g_progress = progress;
}

void noteReading(const QString& reader, const QString& what) {
    if (g_channel < 0)
        return;
    sendOutput();
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    s << reader << what;
    send(Reading, bytes);
}

void noteStep(const QString& step) {
    if (g_channel < 0)
        return;
    sendOutput();
    send(Step, step.toUtf8());
}

Isolated runIsolated(const std::function<QByteArray()>& work, QString* output) {
    Isolated run;
    int fds[2];
    if (::pipe(fds) != 0) {
        run.result = work();
        run.finished = true;
        return run;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        run.result = work();
        run.finished = true;
        return run;
    }
    if (child == 0) {
        ::close(fds[0]);
        // A crash ends the child as the signal says; handlers the parent set up
        // (a sanitizer's, a fuzzer's) would treat it as the parent's own.
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            std::signal(sig, SIG_DFL);
        g_channel = fds[1];
        g_output = output;
        g_outputSent = output ? output->size() : 0;
        const QByteArray result = work();
        sendOutput();
        send(Result, result);
        ::close(fds[1]);
        // Nothing of the parent's state is to be torn down twice.
        ::_exit(0);
    }

    ::close(fds[1]);
    // The parent's own write end is closed by now, or read would never see the end of the pipe.
    // Reading comes before waitpid because a child blocked on a full pipe would never exit.
    QByteArray all;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        all.append(buffer, int(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    bool gotResult = false;
    qint64 at = 0;
    QByteArray text;
    while (at + 5 <= all.size()) {
        const char type = all[int(at)];
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
            n = (n << 8) | uint8_t(all[int(at + 1 + i)]);
        // A child killed in the middle of a write leaves a cut frame, which is dropped.
        if (at + 5 + qint64(n) > all.size())
            break;
        const QByteArray bytes = all.mid(int(at + 5), int(n));
        at += 5 + n;
        if (type == Reading) {
            QDataStream s(bytes);
            s >> run.reader >> run.reading;
        } else if (type == Step) {
            // A new step ends the read noted before it, so a later crash is not blamed on that
            // read.
            run.step = QString::fromUtf8(bytes);
            run.reader.clear();
            run.reading.clear();
        } else if (type == Progress) {
            run.progress = bytes;
        } else if (type == Output) {
            text += bytes;
        } else if (type == Result) {
            run.result = bytes;
            gotResult = true;
        }
    }
    run.output = QString::fromUtf8(text);
    // A result alone is not enough: the child may still die between sending it and its exit.
    run.finished = gotResult && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (output)
        output->append(run.output);
    return run;
}

QString crashMessage(const Isolated& run) {
    const QString reader = run.reader.isEmpty() ? QStringLiteral("libbluray") : run.reader;
    QString m = run.reading.isEmpty()
                    ? QStringLiteral("%1 crashed").arg(reader)
                    : QStringLiteral("%1 crashed reading %2").arg(reader, run.reading);
    if (!run.step.isEmpty())
        m += QStringLiteral(" (%1)").arg(run.step);
    return m;
}

} // namespace discview
} // namespace bdforge
