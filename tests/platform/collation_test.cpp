// The order of file lists and the masks that pick their names: the keyed merge gives exactly what the
// collator's own compare gives, in the C locale and in languages whose rules differ.
#include "collation.h"
#include "filesearch.h"

#include <QCollator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

namespace {

// The list as the browser first built it: each batch sorted and rid of duplicates through the collator's
// compare, then merged into what came before.
QStringList referenceMerge(const QList<QStringList>& batches) {
    // Case is ignored, so names differing only in case compare equal and count as duplicates
    // below.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QStringList merged;
    // Each batch is taken by value, so sorting and trimming it leaves the caller's batches as they
    // were.
    for (QStringList found : batches) {
        // The stable sort keeps names that compare equal in the order the batch gave them, so the
        // unique step after it keeps the first one written: of "ab" then "AB", "ab" stays.
        std::stable_sort(found.begin(), found.end(),
                         [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
        found.erase(
            std::unique(found.begin(), found.end(),
                        [&](const QString& a, const QString& b) { return collator.compare(a, b) == 0; }),
            found.end());
        QStringList next;
        qsizetype i = 0, j = 0;
        // A two-way merge of sorted lists. On a tie the name already merged is kept and the
        // batch's copy dropped: merged ["a"] and batch ["A", "b"] give ["a", "b"].
        while (i < merged.size() || j < found.size()) {
            if (j == found.size()) {
                next.append(merged[i++]);
            } else if (i == merged.size()) {
                next.append(found[j++]);
            } else {
                const int order = collator.compare(merged[i], found[j]);
                if (order <= 0) next.append(merged[i++]);
                if (order == 0) ++j;
                if (order > 0) next.append(found[j++]);
            }
        }
        merged = next;
    }
    return merged;
}

// Names that collations disagree on: case, accents, Turkish and Scandinavian letters, digits, spaces and
// punctuation, a control character that collations ignore, and names differing only in case.
QList<QStringList> trickyBatches(quint32 seed) {
    // Holds é/É, ä/Ä, å/Å, dotless ı, dotted İ, i/I, o/O, ö and the control character U+0001.
    const QString alphabet =
        QStringLiteral("aAbBzZ019 _-.\u00e9\u00c9\u00e4\u00c4\u00e5\u00c5\u0131\u0130iIoO\u00f6\u0001");
    // Seeded, so each seed gives the same batches on every run and a failing locale can be
    // replayed.
    QRandomGenerator random(seed);
    QList<QStringList> batches(5);
    for (int n = 0; n < 600; ++n) {
        QString name;
        // Names are one to six characters long.
        const int length = 1 + random.bounded(6);
        for (int k = 0; k < length; ++k)
            name += alphabet[random.bounded(int(alphabet.size()))];
        QStringList& batch = batches[random.bounded(5)];
        batch.append(name);
        // Every seventh name is also added upper-cased to the same batch, giving duplicates within
        // a batch.
        if (n % 7 == 0) batch.append(name.toUpper());
        // Every eleventh name is also added lower-cased to a batch picked at random, often another
        // one, giving duplicates across batches.
        if (n % 11 == 0) batches[random.bounded(5)].append(name.toLower());
    }
    return batches;
}

} // namespace

class TestCollation : public QObject {
    Q_OBJECT
private slots:
    // Puts the default locale back after each test function, so a locale set by one data row does
    // not reach later tests.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void mergeMatchesTheCollator_data() {
        QTest::addColumn<QString>("locale");
        for (const char* name : {"C", "en_US", "de_DE", "sv_SE", "tr_TR"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void mergeMatchesTheCollator() {
        QFETCH(QString, locale);
        // Collators built without a locale after this, such as those in referenceMerge and below,
        // take this one.
        QLocale::setDefault(QLocale(locale));
        for (quint32 seed : {1u, 2u, 3u}) {
            const QList<QStringList> batches = trickyBatches(seed);
            // The keyed merge must keep the same names, in the same order, as the compare-based
            // one.
            QCOMPARE(MergeForUser(batches), referenceMerge(batches));

            QStringList all;
            for (const QStringList& batch : batches)
                all += batch;
            // Every name is kept here, duplicates included: the sort must match a stable collator
            // sort, not remove anything.
            QStringList expected = all;
            QCollator collator;
            collator.setCaseSensitivity(Qt::CaseInsensitive);
            std::stable_sort(expected.begin(), expected.end(),
                             [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
            SortForUser(all);
            QCOMPARE(all, expected);
        }
    }

    void masks_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<bool>("matches");
        QTest::newRow("case ignored") << "PHOTO.JPG"
                                      << "*.jpg" << true;
        QTest::newRow("longer extension") << "photo.jpeg"
                                          << "*.jpg" << false;
        QTest::newRow("extension not last") << "a.jpg.txt"
                                            << "*.jpg" << false;
        QTest::newRow("star backtracks") << "a.jpg.jpg"
                                         << "*.jpg" << true;
        QTest::newRow("question mark") << "x"
                                       << "?" << true;
        QTest::newRow("star matches nothing") << ""
                                              << "*" << true;
        QTest::newRow("accents fold") << "\u00c9T\u00c9.JPG"
                                      << "\u00e9t\u00e9.*" << true;
        QTest::newRow("Kelvin sign folds to k") << "\u212a.jpg"
                                                << "k.JPG" << true;
        QTest::newRow("dotless i is not i") << "\u0131.jpg"
                                            << "i.jpg" << false;
    }
    void masks() {
        QFETCH(QString, name);
        QFETCH(QString, mask);
        QFETCH(bool, matches);
        QCOMPARE(MatchesMask(name, mask), matches);
    }

    void oneListingPerMaskInOnePass() {
        QTemporaryDir dir;
        for (const char* name : {"a.JPG", "b.jpg", "c.png", "d.tif", "e.txt", ".hidden.png", "f.gif"})
            QVERIFY(QFile(dir.filePath(QLatin1String(name))).open(QIODevice::WriteOnly));
        // A directory whose name fits a mask is listed like a file.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.jpg")));
        const QStringList masks = {QStringLiteral("*.jpg"), QStringLiteral("*.png"), QStringLiteral("*.bmp")};
        const QList<QStringList> found = FindEntries(dir.path(), masks);
        QCOMPARE(found.size(), masks.size());
        for (qsizetype m = 0; m < masks.size(); ++m)
            QCOMPARE(found[m], FindEntries(dir.path(), masks[m]));
        QStringList jpegs = found[0];
        // Sorted first, because only which names were found is checked here, not their order.
        jpegs.sort();
        QCOMPARE(jpegs, QStringList({"a.JPG", "b.jpg", "folder.jpg"}));
        QVERIFY(found[2].isEmpty());
        // A missing directory still yields one list per mask, each empty.
        QCOMPARE(FindEntries(dir.filePath(QStringLiteral("missing")), masks), QList<QStringList>(3));
    }
};

// Only a core application is made, since nothing here needs widgets.
QTEST_GUILESS_MAIN(TestCollation)
#include "collation_test.moc"
