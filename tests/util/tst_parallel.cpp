// Work spread over threads: every index exactly once, whatever the width.

#include <bdforge/util/parallel.h>

#include <QTest>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class TestParallel : public QObject {
    Q_OBJECT
private slots:
    void everyIndexOnce_data();
    void everyIndexOnce();
    void widthOneRunsInOrderHere();
};

void TestParallel::everyIndexOnce_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("width");
    QTest::newRow("nothing to do") << 0 << 4;
    QTest::newRow("one index, many threads") << 1 << 8;
    QTest::newRow("more threads than work") << 3 << 8;
    QTest::newRow("more work than threads") << 200 << 4;
    // With a width of 0 the thread check in the test falls back to qMax(1, 0), so at most one
    // thread may be seen.
    QTest::newRow("a width below one") << 5 << 0;
}

void TestParallel::everyIndexOnce() {
    QFETCH(int, count);
    QFETCH(int, width);
    // A count of 0 gives an empty vector, so even one stray call would index out of range.
    std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
    for (auto& r : runs)
        r = 0;
    std::mutex lock;
    std::set<std::thread::id> threads;
    bdforge::forEachIndex(count, width, [&](int i) {
        ++runs[size_t(i)];
        // The counters are atomic and need no lock; the mutex guards the set alone.
        std::lock_guard<std::mutex> locked(lock);
        threads.insert(std::this_thread::get_id());
    });
    for (int i = 0; i < count; ++i)
        QCOMPARE(runs[size_t(i)].load(), 1);
    // This can only be an upper bound: with 3 indices and a width of 8, one thread may have done
    // all the work.
    QVERIFY(int(threads.size()) <= qMax(1, width));
}

void TestParallel::widthOneRunsInOrderHere() {
    std::vector<int> order;
    const std::thread::id caller = std::this_thread::get_id();
    bool elsewhere = false;
    bdforge::forEachIndex(6, 1, [&](int i) {
        // The vector takes no lock because a width of one must keep the calls on the calling
        // thread.
        order.push_back(i);
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
    });
    QCOMPARE(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    QVERIFY(!elsewhere);
}

QTEST_APPLESS_MAIN(TestParallel)
#include "tst_parallel.moc"
