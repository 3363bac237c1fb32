/*
 * Runs one clip-information job, either directly in the caller or on a QThread whose run() calls
 * the same function and keeps the result in members to be read after the thread has ended.
 */
#include <bdforge/clpimaker/clpimaker.h>

#include <bdforge/clpimaker/mkclpi.h>

int make_clpi_file(const QString& m2ts_name, const QString& clpi_name, ProgressCallback callback,
                   void* context, int weight, QString& error) {
    ClpiFile clpi(callback, context, weight);
    if (clpi.create_clpi_file(m2ts_name, clpi_name) != 0) {
        // Only a failure touches the caller's text, so run() clears m_error itself beforehand.
        error.clear();
        error += clpi.error_string();
        return -1;
    }
    return 0;
}

ClpiMaker::ClpiMaker(QObject* parent, const QString& m2ts_name, const QString& clpi_name,
                     void* context, ProgressCallback callback, int weight)
    : QThread(parent), m_m2tsName(m2ts_name), m_clpiName(clpi_name), m_context(context),
      m_callback(callback), m_weight(weight) {}

// A thread destroyed while running would abort the process; let it finish first.
ClpiMaker::~ClpiMaker() {
    wait();
}

void ClpiMaker::run() {
    m_exitCode = 0;
    m_error.clear();
    m_exitCode = make_clpi_file(m_m2tsName, m_clpiName, m_callback, m_context, m_weight, m_error);
}
