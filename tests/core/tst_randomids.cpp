// SPDX-License-Identifier: GPL-3.0-or-later
// Ids of caught items, read from the kernel a few kilobytes at a time by each thread: random
// version 4 ids, none repeated across the reads of one thread or between threads.
#include "platform/randomids.h"

#include <QSet>
#include <QtTest>

#include <mutex>
#include <thread>
#include <vector>

class TestRandomIds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void idsAreRandomVersion4AndNeverRepeat()
    {
        // Each thread reads its pool many times over.
        constexpr int threads = 4;
        constexpr int perThread = 5000;
        std::mutex lock;
        QSet<QUuid> seen;
        int notRandom = 0;
        std::vector<std::thread> takers;
        for (int t = 0; t < threads; ++t) {
            takers.emplace_back([&] {
                std::vector<QUuid> mine;
                for (int i = 0; i < perThread; ++i)
                    mine.push_back(RandomIds::next());
                std::lock_guard guard(lock);
                for (const QUuid &id : mine) {
                    seen.insert(id);
                    if (id.version() != QUuid::Random || id.variant() != QUuid::DCE)
                        ++notRandom;
                }
            });
        }
        for (std::thread &taker : takers)
            taker.join();
        QCOMPARE(notRandom, 0);
        QCOMPARE(seen.size(), qsizetype(threads * perThread));
        QVERIFY(!seen.contains(QUuid()));
    }
};

QTEST_GUILESS_MAIN(TestRandomIds)
#include "tst_randomids.moc"
