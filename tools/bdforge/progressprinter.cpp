/*
 * Prints a running percentage to a C stream, redrawing a bar on a terminal and writing separate
 * lines elsewhere. show prints when the displayed number changes; m_open records that the bar's
 * line is unfinished, and finish, which note calls first, ends it. The quiet choice is copied at
 * construction, so it has to be set before a printer is made.
 */
#include "progressprinter.h"

#include <algorithm>
#include <cmath>

namespace bdcli {

namespace {
bool quietProgress = false; // -q: the command line's choice, for the whole run
} // namespace

void ProgressPrinter::setQuiet(bool quiet) {
    quietProgress = quiet;
}

ProgressPrinter::ProgressPrinter(FILE* out, bool terminal, QObject* parent)
    : QObject(parent), m_out(out), m_terminal(terminal), m_quiet(quietProgress) {}

void ProgressPrinter::show(double percent) {
    // Dropped before the clamp, which would show plus infinity as 100%.
    if (m_quiet || !std::isfinite(percent))
        return;
    percent = std::max(0.0, std::min(100.0, percent));
    if (!m_terminal) {
        const int whole = static_cast<int>(percent);
        if (whole == m_shown)
            return;
        m_shown = whole;
        std::fprintf(m_out, "%d%%\n", whole);
        std::fflush(m_out);
        return;
    }
    // At 12.34 this is 123, shown as 12.3%, with 4 of the 40 cells filled.
    const int tenths = static_cast<int>(percent * 10);
    if (tenths == m_shown)
        return;
    m_shown = tenths;
    constexpr int Width = 40;
    const int filled = static_cast<int>(percent / 100.0 * Width);
    char bar[Width + 1];
    for (int i = 0; i < Width; ++i)
        bar[i] = i < filled ? '#' : '-';
    bar[Width] = '\0';
    if (m_detail.isEmpty())
        std::fprintf(m_out, "\r[%s] %5.1f%%", bar, tenths / 10.0);
    else
        std::fprintf(m_out, "\r[%s] %5.1f%%  %s   ", bar, tenths / 10.0,
                     m_detail.toLocal8Bit().constData());
    std::fflush(m_out);
    m_open = true;
}

void ProgressPrinter::note(const QString& text) {
    if (m_quiet)
        return;
    finish();
    std::fprintf(m_out, "%s\n", text.toLocal8Bit().constData());
    std::fflush(m_out);
    // The bar starts again on the next line.
    if (m_terminal)
        m_shown = -1;
}

void ProgressPrinter::finish() {
    if (m_open) {
        std::fputc('\n', m_out);
        std::fflush(m_out);
        m_open = false;
    }
}

} // namespace bdcli
