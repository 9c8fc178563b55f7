#include "collation.h"

#include <QCollator>
#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

namespace {

// Compares names by index through keys made once per name. A collator's compare collates both names
// afresh at each call, and sorting twenty thousand names calls it some three hundred thousand times:
// that alone made a big folder's listing several times slower than `ls`.
class Order {
public:
    explicit Order(const QStringList& names) : names_(names) {
        collator_.setCaseSensitivity(Qt::CaseInsensitive);
        // Sort keys order names as the collator does only where the collator is the locale's (ICU);
        // in the C locale Qt compares the strings themselves while its keys would keep case apart.
        if (collator_.locale().language() != QLocale::C && keysAgree()) {
            keys_.reserve(std::size_t(names.size()));
            for (const QString& name : names)
                keys_.push_back(collator_.sortKey(name));
        }
    }
    int compare(qsizetype a, qsizetype b) const {
        if (!keys_.empty()) return keys_[std::size_t(a)].compare(keys_[std::size_t(b)]);
        return collator_.compare(names_[a], names_[b]);
    }
    bool less(qsizetype a, qsizetype b) const { return compare(a, b) < 0; }

private:
    bool keysAgree() const {
        const QString probes[] = {QStringLiteral("a"),   QStringLiteral("B"),  QStringLiteral("b"),
                                  QStringLiteral("a10"), QStringLiteral("a9"), QStringLiteral("\u00e9")};
        for (const QString& x : probes)
            for (const QString& y : probes) {
                const int byCollator = collator_.compare(x, y);
                const int byKeys = collator_.sortKey(x).compare(collator_.sortKey(y));
                if ((byCollator < 0) != (byKeys < 0) || (byCollator == 0) != (byKeys == 0)) return false;
            }
        return true;
    }

    const QStringList& names_;
    QCollator collator_;
    std::vector<QCollatorSortKey> keys_;
};

} // namespace

void SortForUser(QStringList& names) {
    const Order order(names);
    std::vector<qsizetype> index(std::size_t(names.size()));
    std::iota(index.begin(), index.end(), 0);
    std::stable_sort(index.begin(), index.end(), [&](qsizetype a, qsizetype b) { return order.less(a, b); });
    QStringList sorted;
    sorted.reserve(names.size());
    for (const qsizetype i : index)
        sorted.append(names[i]);
    names = std::move(sorted);
}

QStringList MergeForUser(const QList<QStringList>& batches) {
    QStringList all;
    for (const QStringList& batch : batches)
        all += batch;
    const Order order(all);
    std::vector<qsizetype> merged;
    qsizetype start = 0;
    for (const QStringList& batch : batches) {
        std::vector<qsizetype> found(std::size_t(batch.size()));
        std::iota(found.begin(), found.end(), start);
        start += batch.size();
        std::stable_sort(found.begin(), found.end(),
                         [&](qsizetype a, qsizetype b) { return order.less(a, b); });
        found.erase(std::unique(found.begin(), found.end(),
                                [&](qsizetype a, qsizetype b) { return order.compare(a, b) == 0; }),
                    found.end());
        std::vector<qsizetype> next;
        next.reserve(merged.size() + found.size());
        std::size_t i = 0, j = 0;
        while (i < merged.size() || j < found.size()) {
            if (j == found.size()) {
                next.push_back(merged[i++]);
            } else if (i == merged.size()) {
                next.push_back(found[j++]);
            } else {
                const int c = order.compare(merged[i], found[j]);
                if (c <= 0) next.push_back(merged[i++]);
                if (c == 0) ++j; // already listed
                if (c > 0) next.push_back(found[j++]);
            }
        }
        merged = std::move(next);
    }
    QStringList names;
    names.reserve(qsizetype(merged.size()));
    for (const qsizetype k : merged)
        names.append(all[k]);
    return names;
}
