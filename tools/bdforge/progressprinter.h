#ifndef BDFORGE_CLI_PROGRESSPRINTER_H
#define BDFORGE_CLI_PROGRESSPRINTER_H

#include <QObject>
#include <QString>

#include <cstdio>

namespace bdcli {

// Shows a build's overall percentage: a bar redrawn in place on a terminal,
// one "NN%" line per whole percent otherwise (logs, pipes).
class ProgressPrinter : public QObject {
    Q_OBJECT
public:
    ProgressPrinter(FILE* out, bool terminal, QObject* parent = nullptr);
    // Printers made from now on print nothing (bdforge -q).
    static void setQuiet(bool quiet);

public slots:
    void show(double percent);
    // Ends the bar's line; call before printing anything else.
    void finish();
    // A line of its own between the percentages (the bar is drawn again after it).
    void note(const QString& text);
    // Text shown after the percentage on a terminal (rate, time left); empty for none.
    void setDetail(const QString& text) { m_detail = text; }

private:
    FILE* m_out;
    bool m_terminal;
    int m_shown = -1; // tenths of a percent on a terminal, whole percents otherwise
    bool m_open = false;
    bool m_quiet = false;
    QString m_detail;
};

} // namespace bdcli

#endif
