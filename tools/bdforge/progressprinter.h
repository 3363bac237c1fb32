#ifndef BDFORGE_CLI_PROGRESSPRINTER_H
#define BDFORGE_CLI_PROGRESSPRINTER_H

#include <QObject>

#include <cstdio>

namespace bdcli {

// Shows a build's overall percentage: a bar redrawn in place on a terminal,
// one "NN%" line per whole percent otherwise (logs, pipes).
class ProgressPrinter : public QObject {
    Q_OBJECT
public:
    ProgressPrinter(FILE* out, bool terminal, QObject* parent = nullptr);

public slots:
    void show(double percent);
    // Ends the bar's line; call before printing anything else.
    void finish();

private:
    FILE* m_out;
    bool m_terminal;
    int m_shown = -1; // tenths of a percent on a terminal, whole percents otherwise
    bool m_open = false;
};

} // namespace bdcli

#endif
