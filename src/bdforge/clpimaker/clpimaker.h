#ifndef BDFORGE_CLPIMAKER_H
#define BDFORGE_CLPIMAKER_H

/// \file
/// The clip-information maker: a CLPI file from an M2TS stream.

#include <bdforge/util/bdforge_global.h>
#include <bdforge/util/progress.h>

#include <QString>
#include <QThread>

/// Makes the clip information `clpi_name` of the stream `m2ts_name`. 0 on success;
/// -1 on failure, with `error` set to every message of the run, in order.
/// `callback` receives progress from 0 up to `weight`.
BDFORGE_EXPORT int make_clpi_file(const QString& m2ts_name, const QString& clpi_name,
                                  ProgressCallback callback, void* context, int weight,
                                  QString& error);

/// Runs make_clpi_file on a worker thread; the progress callback is called on that
/// thread. Used once: start it, wait until isRunning() is false, then read
/// exitCode() and errorString().
class BDFORGE_EXPORT ClpiMaker : public QThread {
    Q_OBJECT
public:
    ClpiMaker(QObject* parent, const QString& m2ts_name, const QString& clpi_name, void* context,
              ProgressCallback callback, int weight);
    ~ClpiMaker() override;

    int exitCode() const { return m_exitCode; }
    QString errorString() const { return m_error; }

protected:
    void run() override;

private:
    QString m_m2tsName;
    QString m_clpiName;
    void* m_context;
    ProgressCallback m_callback;
    int m_weight;
    int m_exitCode = 0;
    QString m_error;
};

#endif
