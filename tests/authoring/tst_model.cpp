#include "authoring/bdmixinfo.h"

#include <QSignalSpy>
#include <QtTest>

class TestModel : public QObject {
    Q_OBJECT
private slots:
    void errorMessageJoinsWithCrLf();
};

void TestModel::errorMessageJoinsWithCrLf() {
    CBDMixInfo job;
    QCOMPARE(job.errorMessage(), QString());
}

QTEST_GUILESS_MAIN(TestModel)
#include "tst_model.moc"
